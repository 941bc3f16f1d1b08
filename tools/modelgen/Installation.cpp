/*
 * Finds the per-user model folder and replaces or removes the model files in it. StagedFiles
 * creates one empty temporary beside each target; the caller fills them through temporaryFor and
 * then calls commit, which renames them over the targets. Without a commit the destructor deletes
 * them. A process-wide list of the same paths lets a signal handler do so on interruption, which
 * is why only one StagedFiles may exist at a time.
 */
#include "Installation.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace modelgen
{
namespace
{
// An empty HOME counts as unset, so the password database is asked next. Without either, the run
// stops rather than writing to a relative path.
fs::path homeFolder()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && *home != 0)
        return home;
    if (const auto* entry = ::getpwuid (::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    throw InstallError ("cannot find the home folder: HOME is not set");
}

std::string trimmed (const std::string& s)
{
    const auto first = s.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr (first, s.find_last_not_of (" \t\r\n") - first + 1);
}

// Strips one quote from each end independently, so a value with a quote at just one end is cleaned
// as well.
std::string unquoted (std::string s)
{
    if (! s.empty() && (s.front() == '"' || s.front() == '\''))
        s.erase (0, 1);
    if (! s.empty() && (s.back() == '"' || s.back() == '\''))
        s.pop_back();
    return s;
}

// Temporaries to delete when the run is interrupted (Ctrl-C, kill, a closed terminal): plain
// arrays, since a signal handler may only call async-signal-safe functions such as unlink.
constexpr int maxInterruptible = 8;
// Fixed storage, because the handler must not allocate memory or touch a std::string that may be
// half changed.
char interruptible[maxInterruptible][4096];
volatile std::sig_atomic_t interruptibleCount = 0;

extern "C" void removeTemporariesAndStop (int signalNumber)
{
    for (int i = 0; i < interruptibleCount; ++i)
        ::unlink (interruptible[i]);
    // Restoring the default action and raising the signal again ends the process as killed by that
    // signal, so a calling shell sees the interruption and not a normal exit.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

void removeOnInterruption (const fs::path& temporary)
{
    // A path that does not fit, counting its terminating zero, or a ninth file is not registered;
    // its removal is then left to the destructor or to a later run.
    if (interruptibleCount >= maxInterruptible || temporary.string().size() >= sizeof interruptible[0])
        return;
    // The path is copied before the count is raised, so a signal arriving in between never makes
    // the handler read an unfinished entry.
    std::strcpy (interruptible[interruptibleCount], temporary.c_str());
    interruptibleCount = interruptibleCount + 1;
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, removeTemporariesAndStop);
}

/** Temporaries of earlier runs that were killed outright: ".<model file>.<pid>.tmp" of a
    process that no longer exists. */
void removeAbandonedTemporaries (const fs::path& folder, const std::vector<std::string>& names)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator (folder, ec))
    {
        const auto file = entry.path().filename().string();
        for (const auto& name : names)
        {
            const auto prefix = "." + name + ".";
            // For ".veyra_delay_v4.bin.4321.tmp" the prefix ends after "bin." and the last four
            // characters are cut off, leaving "4321". The length test guarantees at least one
            // character between them.
            if (file.rfind (prefix, 0) != 0 || file.size() <= prefix.size() + 4 || file.substr (file.size() - 4) != ".tmp")
                continue;
            const auto pid = file.substr (prefix.size(), file.size() - prefix.size() - 4);
            // Nine digits at most keep the number within an int, so stoi cannot throw.
            if (pid.empty() || pid.find_first_not_of ("0123456789") != std::string::npos || pid.size() > 9)
                continue;
            // Signal 0 delivers nothing and only tests whether the process exists. Just ESRCH
            // proves it is gone; a permission error means it is running under another user, so its
            // file stays.
            if (::kill ((pid_t) std::stoi (pid), 0) != 0 && errno == ESRCH)
                fs::remove (entry.path(), ec);
        }
    }
}

// A rename changes the folder, so the folder itself is synced to make the new names survive a
// power loss. This is best effort: a failure is ignored, as the files are already in place.
void syncFolder (const fs::path& folder)
{
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}
} // namespace

const std::vector<std::string>& modelFileNames()
{
    static const std::vector<std::string> names { "veyra_runtime_v30.bin", "veyra_delay_v4.bin", "veyra_environment_v2.bin" };
    return names;
}

fs::path userModelFolder()
{
    const auto home = homeFolder();
    fs::path data = home / ".config";

    // If the file is missing, the loop does not run and ~/.config stays in use.
    std::ifstream dirs (home / ".config" / "user-dirs.dirs");
    for (std::string line; std::getline (dirs, line);)
    {
        // A blank line makes the search return npos; min turns that into the line's length, so
        // substr gives an empty string instead of throwing.
        line = line.substr (std::min (line.size(), line.find_first_not_of (" \t")));
        if (line.rfind ("XDG_CONFIG_HOME", 0) != 0)
            continue;
        for (auto at = line.find ("$HOME"); at != std::string::npos; at = line.find ("$HOME", at))
        {
            line.replace (at, 5, home.string());
            // Skips the inserted text, so a home path that itself contains "$HOME" is not expanded
            // again without end.
            at += home.string().size();
        }
        const auto equals = line.find ('=');
        const fs::path named = unquoted (trimmed (equals == std::string::npos ? std::string() : line.substr (equals + 1)));
        std::error_code ec;
        // A relative path or one that is not an existing folder is passed over, and a later line
        // may still supply a usable one.
        if (named.is_absolute() && fs::is_directory (named, ec))
        {
            data = named;
            break;
        }
    }

    return data / "Quillfen" / "Ostrel";
}

StagedFiles::StagedFiles (const fs::path& folder, const std::vector<std::string>& names)
{
    std::error_code ec;
    fs::create_directories (folder, ec);
    // This check decides, not the error code, since the folder may well have existed already; the
    // code only adds detail to the message.
    if (! fs::is_directory (folder))
        throw InstallError ("cannot create the folder " + folder.string() + (ec ? ": " + ec.message() : std::string()));

    for (const auto& name : names)
    {
        const auto target = folder / name;
        // Looks at the link itself, not at what it points to. A symbolic link is accepted as a
        // target, and the rename in commit replaces the link and leaves the file behind it
        // untouched. All targets are checked before any temporary is created.
        const auto status = fs::symlink_status (target);
        if (fs::exists (status) && ! fs::is_regular_file (status) && ! fs::is_symlink (status))
            throw InstallError ("cannot replace " + target.string() + ": it is not a regular file");
        targets.push_back (target);
    }

    removeAbandonedTemporaries (folder, names);

    for (const auto& target : targets)
    {
        // Hidden, and unique to this run, so that two runs never share a temporary.
        const auto temporary = folder / ("." + target.filename().string() + "." + std::to_string (::getpid()) + ".tmp");
        // O_EXCL refuses a name that already exists instead of overwriting it. Creating the files
        // now also shows an unwritable folder before the caller does any work, and keeping them in
        // the target's folder lets rename work within one file system.
        const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            throw InstallError ("cannot write into " + folder.string() + ": " + std::strerror (errno));
        ::close (fd);
        temporaries.push_back (temporary);
        removeOnInterruption (temporary);
    }
}

StagedFiles::~StagedFiles()
{
    // Clears the handler's list for the whole process, so a later signal no longer unlinks these
    // paths.
    interruptibleCount = 0;
    if (committed)
        return;
    std::error_code ec;
    for (const auto& t : temporaries)
        fs::remove (t, ec);
}

int StagedFiles::commit()
{
    // Counted before the renames, since afterwards every target exists.
    int replaced = 0;
    for (const auto& target : targets)
        replaced += fs::exists (target) ? 1 : 0;

    for (size_t i = 0; i < targets.size(); ++i)
        if (std::rename (temporaries[i].c_str(), targets[i].c_str()) != 0)
            throw InstallError ("cannot move " + targets[i].filename().string() + " into place in "
                                + targets[i].parent_path().string() + ": " + std::strerror (errno));

    // Set only after the last rename, so if one throws, the destructor still deletes the
    // temporaries that were not moved. The line below needs at least one target.
    committed = true;
    syncFolder (targets.front().parent_path());
    return replaced;
}

std::vector<fs::path> removeModelFiles (const fs::path& folder)
{
    std::vector<fs::path> removed;
    for (const auto& name : modelFileNames())
    {
        const auto file = folder / name;
        const auto status = fs::symlink_status (file);
        // Skips names that are missing or are something else, such as a folder. For a symbolic
        // link, unlink removes the link and not the file it points to.
        if (! fs::is_regular_file (status) && ! fs::is_symlink (status))
            continue;
        if (::unlink (file.c_str()) != 0)
            throw InstallError ("cannot remove " + file.string() + ": " + std::strerror (errno));
        removed.push_back (file);
    }
    return removed;
}
} // namespace modelgen
