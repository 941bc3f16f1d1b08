// lumivox-modelgen: writes the three model files of the plug-in into a folder.
//
//   lumivox-modelgen <output-folder> [--sofa <path>]
//
// The output is deterministic: the same inputs give the same bytes on every run.

#include "DelayModel.h"
#include "EnvironmentModel.h"
#include "Hrtf.h"
#include "ModelData.h"
#include "RuntimeModel.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace
{
constexpr const char* defaultSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

int usage()
{
    std::fprintf (stderr, "usage: lumivox-modelgen <output-folder> [--sofa <path>]\n"
                          "Writes veyra_runtime_v30.bin, veyra_delay_v4.bin and veyra_environment_v2.bin.\n");
    return 2;
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main (int argc, char** argv)
{
    std::string folder;
    std::string sofa = defaultSofa;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return usage();
        if (arg == "--sofa" && i + 1 < argc)
            sofa = argv[++i];
        else if (folder.empty() && arg.rfind ("--", 0) != 0)
            folder = arg;
        else
            return usage();
    }

    if (folder.empty())
        return usage();

    try
    {
        const auto start = std::chrono::steady_clock::now();
        std::filesystem::create_directories (folder);
        const auto path = [&folder] (const char* name) { return (std::filesystem::path (folder) / name).string(); };

        const modelgen::HrtfSet hrtf (sofa);
        const auto runtime = modelgen::buildRuntimeModel (hrtf);
        const auto runtimeBytes = modelgen::writeRuntimeModel (path ("veyra_runtime_v30.bin"), runtime);
        std::printf ("veyra_runtime_v30.bin: %zu bytes (%.1f s)\n", runtimeBytes, secondsSince (start));

        const auto delayBytes = modelgen::writeDelayModel (path ("veyra_delay_v4.bin"), modelgen::buildDelayModel());
        std::printf ("veyra_delay_v4.bin: %zu bytes (%.1f s)\n", delayBytes, secondsSince (start));

        const auto environment = modelgen::buildEnvironmentModel (hrtf, runtime);
        const auto environmentBytes = modelgen::writeEnvironmentModel (path ("veyra_environment_v2.bin"), environment);
        std::printf ("veyra_environment_v2.bin: %zu bytes (%.1f s)\n", environmentBytes, secondsSince (start));
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "lumivox-modelgen: %s\n", e.what());
        return 1;
    }
}
