// Render path and kernel building timed against references measured in the same run. After
// the benchmark library's own table it prints each case beside its reference as a ratio.
//
// The repetitions of all benchmarks are interleaved and the fastest repetition of each side
// is compared, so that other work on the machine disturbs the ratios as little as possible.

#include "RenderBenchmarks.h"
#include "RenderRatioTable.h"
#include "RenderRig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
/** Our defaults, placed before the command line so that its own flags win. */
std::vector<std::string> argumentsWithDefaults (int argc, char** argv)
{
    std::vector<std::string> arguments { argv[0], "--benchmark_repetitions=3", "--benchmark_enable_random_interleaving=true" };
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back (argv[i]);
    return arguments;
}
} // namespace

int main (int argc, char** argv)
{
    // The processor needs JUCE's message manager; no message loop runs, so kernel builds
    // happen only where a benchmark calls them.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    auto arguments = argumentsWithDefaults (argc, argv);
    std::vector<char*> pointers;
    for (auto& argument : arguments)
        pointers.push_back (argument.data());
    int count = (int) pointers.size();

    benchmark::Initialize (&count, pointers.data());
    if (benchmark::ReportUnrecognizedArguments (count, pointers.data()))
        return 1;

    {
        const auto probe = RenderRig::makePreparedProcessor ({}, 256);
        const auto problem = RenderRig::modelProblem (*probe);
        if (! problem.empty())
        {
            std::fprintf (stderr, "The model files did not load (%s): build the LumivoxModelData target first.\n",
                          problem.c_str());
            return 1;
        }
    }

    registerRenderPathBenchmarks (0.25);
    registerKernelBenchmarks ({});

    RenderRatioTable::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printTable();
    printRenderPathFindings();
    benchmark::Shutdown();
    return 0;
}
