// lumivox-modelgen: writes the three model files of the plug-in from a measured HRIR set.
//
//   lumivox-modelgen <output-folder> [--sofa <path>]
//   lumivox-modelgen --install [--sofa <path>]
//   lumivox-modelgen --uninstall
//
// The output is deterministic: the same inputs give the same bytes on every run.

#include "DelayModel.h"
#include "EnvironmentModel.h"
#include "Hrtf.h"
#include "Installation.h"
#include "ModelData.h"
#include "RuntimeModel.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
constexpr const char* defaultSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
constexpr const char* programName = "lumivox-modelgen";

// Scripts see these numbers, and helpText lists them, so a change here has to be made there too.
enum ExitCode
{
    done = 0,
    failed = 1, // the SOFA file cannot be used, or the files cannot be written or removed
    usageError = 2
};

// The file names are spelled out here, while generate takes them from modelFileNames(); keep the
// two in step.
const char* helpText =
    "usage: lumivox-modelgen <output-folder> [--sofa <path>]\n"
    "       lumivox-modelgen --install [--sofa <path>]\n"
    "       lumivox-modelgen --uninstall\n"
    "\n"
    "Writes the plug-in's model files (veyra_runtime_v30.bin, veyra_delay_v4.bin,\n"
    "veyra_environment_v2.bin) from a SimpleFreeFieldHRIR SOFA file (default: the MIT KEMAR set).\n"
    "\n"
    "  --sofa <path>   the measured head-related impulse responses to use; any sample rate,\n"
    "                  response length and measurement grid\n"
    "  --install       writes the files into the folder the plug-in reads first,\n"
    "                  ~/.config/Quillfen/Ostrel, replacing a set there only once the new\n"
    "                  one is complete\n"
    "  --uninstall     removes those three files from that folder, and nothing else\n"
    "\n"
    "Exit codes: 0 done, 1 the SOFA file cannot be used or the files cannot be written,\n"
    "2 usage.\n";

// Returns the exit code so that main can report and leave in one statement. The message goes to
// stderr, apart from the progress lines on stdout.
int usage (const std::string& problem)
{
    std::fprintf (stderr, "%s: %s (see --help)\n", programName, problem.c_str());
    return usageError;
}

// The steady clock does not jump when the system time is set, so the durations stay meaningful.
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Finding nothing to remove is still a success, so running it twice gives exit code 0 both times.
// The hint about the bundle appears only when something was removed.
int uninstall()
{
    const auto folder = modelgen::userModelFolder();
    const auto removed = modelgen::removeModelFiles (folder);
    if (removed.empty())
        std::printf ("no model files to remove in %s\n", folder.c_str());
    for (const auto& file : removed)
        std::printf ("removed %s\n", file.c_str());
    if (! removed.empty())
        std::printf ("the plug-in reads the set in its bundle the next time a host prepares it\n");
    return done;
}

// Reads the measurements, builds and writes the three models under temporary names, and commits
// them together at the end. The install flag changes only what is printed; the folder has already
// been chosen by main.
int generate (const std::filesystem::path& folder, const std::string& sofa, bool install)
{
    const auto start = std::chrono::steady_clock::now();

    // The whole file is checked before anything is created, so that a bad one leaves no trace.
    std::unique_ptr<modelgen::HrtfSet> hrtf;
    // Only an unusable SOFA file is caught here, to put its path in the message. Other exceptions
    // pass on to main. The pointer is declared outside the block because the set is needed long
    // after it.
    try
    {
        hrtf = std::make_unique<modelgen::HrtfSet> (sofa);
    }
    catch (const modelgen::UnusableSofa& e)
    {
        std::fprintf (stderr, "%s: cannot use %s: %s\n", programName, sofa.c_str(), e.what());
        return failed;
    }

    std::printf ("%s\n", sofa.c_str());
    for (const auto& note : hrtf->notes())
        std::printf ("  %s\n", note.c_str());

    const auto& names = modelgen::modelFileNames();
    // The index passed to temporaryFor and target is the position in names: 0 runtime, 1 delay, 2
    // environment. The writes below must keep to that order.
    modelgen::StagedFiles staged (folder, names);
    // Needs one entry per name, as the listing at the end runs over names and reads bytes with the
    // same index.
    size_t bytes[3] {};

    const auto runtime = modelgen::buildRuntimeModel (*hrtf);
    bytes[0] = modelgen::writeRuntimeModel (staged.temporaryFor (0), runtime);
    // Times count from the start of generate, reading the SOFA file included, so they add up from
    // line to line and are not the cost of one model.
    std::printf ("%s: %zu bytes (%.1f s)\n", names[0].c_str(), bytes[0], secondsSince (start));

    bytes[1] = modelgen::writeDelayModel (staged.temporaryFor (1), modelgen::buildDelayModel());
    std::printf ("%s: %zu bytes (%.1f s)\n", names[1].c_str(), bytes[1], secondsSince (start));

    // Built last because it takes the finished runtime model as input along with the measurements.
    const auto environment = modelgen::buildEnvironmentModel (*hrtf, runtime);
    bytes[2] = modelgen::writeEnvironmentModel (staged.temporaryFor (2), environment);
    std::printf ("%s: %zu bytes (%.1f s)\n", names[2].c_str(), bytes[2], secondsSince (start));

    // Must stay after all three writes: an exception in any builder or writer then leaves the
    // function before this point is reached.
    const int replaced = staged.commit();

    if (install)
    {
        std::printf ("installed into %s%s:\n", folder.c_str(), replaced > 0 ? " (replacing the set that was there)" : "");
        for (size_t i = 0; i < names.size(); ++i)
            std::printf ("  %s (%zu bytes)\n", staged.target (i).c_str(), bytes[i]);
        std::printf ("the plug-in reads them the next time a host prepares it for playback; "
                     "'%s --uninstall' goes back to the set in its bundle\n",
                     programName);
    }
    return done;
}
} // namespace

int main (int argc, char** argv)
{
    // Progress lines reach a pipe as they happen; a reader that stops reading (| head) does
    // not stop an install half-way.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    std::signal (SIGPIPE, SIG_IGN);

    std::string folder;
    std::string sofa = defaultSofa;
    bool install = false, remove = false, sofaGiven = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Help ends the run as soon as it is met, before the conflict checks. An error further
        // left still wins: "--bogus --help" gives 2, "--help --bogus" gives 0.
        if (arg == "--help" || arg == "-h")
        {
            std::fputs (helpText, stdout);
            return done;
        }
        if (arg == "--sofa")
        {
            if (i + 1 >= argc)
                return usage ("--sofa needs a file");
            // The next word is taken as it stands, even with a leading dash, and skipped by the
            // loop. If the option is repeated, the last path counts.
            sofa = argv[++i];
            sofaGiven = true;
        }
        else if (arg == "--install")
            install = true;
        else if (arg == "--uninstall")
            remove = true;
        else if (arg.rfind ("-", 0) == 0)
            return usage ("unknown option " + arg);
        else if (folder.empty())
            folder = arg;
        else
            return usage ("one output folder only, got " + arg);
    }

    // Conflicts are checked after the loop, so the order of the arguments does not matter.
    if (install && remove)
        return usage ("--install and --uninstall exclude each other");
    if ((install || remove) && ! folder.empty())
        return usage ("--install and --uninstall use the plug-in's user folder; give no output folder");
    // A separate flag is needed because sofa holds the default path even when the option is
    // absent.
    if (remove && sofaGiven)
        return usage ("--uninstall takes no --sofa");
    if (! install && ! remove && folder.empty())
        return usage ("give an output folder, --install or --uninstall");

    // Turns any remaining standard exception, such as a filesystem error, into one line on stderr
    // and exit code 1 instead of an abort.
    try
    {
        if (remove)
            return uninstall();
        return generate (install ? modelgen::userModelFolder() : std::filesystem::path (folder), sofa, install);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s: %s\n", programName, e.what());
        return failed;
    }
}
