#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

/** Where the plug-in looks for model files first, and writing a set of files there so that
    a reader sees either the old set or the new one. */
namespace modelgen
{
/** A folder or file that cannot be written or removed; what() is one line. */
struct InstallError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** The model file names, in the order the plug-in reads them. */
const std::vector<std::string>& modelFileNames();

/** Quillfen/Ostrel under the per-user application data folder, found as the plug-in's JUCE
    finds it on Linux: an XDG_CONFIG_HOME line in ~/.config/user-dirs.dirs naming an
    existing folder, else ~/.config; ~ is $HOME, else the password database's home. */
std::filesystem::path userModelFolder();

/** Files written beside their targets under temporary names and renamed over them only when
    all are complete; whatever is not committed is deleted, also when the run is interrupted
    by SIGINT, SIGTERM or SIGHUP. Temporaries left by a run killed outright are deleted by the
    next one. One at a time per process. */
class StagedFiles
{
public:
    /** Creates the folder and the empty temporaries; throws InstallError when a target is a
        folder or the folder cannot be written. */
    StagedFiles (const std::filesystem::path& folder, const std::vector<std::string>& names);
    ~StagedFiles();

    StagedFiles (const StagedFiles&) = delete;
    StagedFiles& operator= (const StagedFiles&) = delete;

    std::string temporaryFor (size_t index) const { return temporaries[index].string(); }
    std::filesystem::path target (size_t index) const { return targets[index]; }

    /** Renames every temporary over its target. Returns how many targets existed before.
        Throws InstallError. */
    int commit();

private:
    std::vector<std::filesystem::path> targets, temporaries;
    bool committed = false;
};

/** Removes the model files from the folder, nothing else. Returns the paths removed; throws
    InstallError when one cannot be removed. */
std::vector<std::filesystem::path> removeModelFiles (const std::filesystem::path& folder);
} // namespace modelgen
