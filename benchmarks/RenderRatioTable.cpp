/*
 * Turns benchmark times into ratios between paired cases. Pairs of names collect in one shared
 * list, while the reporter receives finished runs, keeps the smallest CPU time per iteration under
 * each name and passes a thinned selection on to the console. The table then looks up both names
 * of a pair in those times, so it has to be printed after the benchmarks have run.
 */
#include "RenderRatioTable.h"

#include <algorithm>
#include <cstdio>

namespace RenderRatioTable
{
std::vector<Comparison>& comparisons()
{
    static std::vector<Comparison> list;
    return list;
}

void Reporter::ReportRuns (const std::vector<Run>& runs)
{
    std::vector<Run> shown;

    for (const auto& run : runs)
    {
        // Aggregates are statistics over repetitions, not measurements, so they are left out. The
        // iteration check also guards the division: 0.5 s over 1000 iterations is kept as 0.0005
        // s.
        if (run.run_type == Run::RT_Iteration && ! run.error_occurred && run.iterations > 0)
        {
            const auto seconds = run.cpu_accumulated_time / (double) run.iterations;
            // The function name leaves out suffixes such as the minimum time, so it matches the
            // name given at registration.
            const auto& name = run.run_name.function_name;
            const auto found = fastestSeconds.find (name);
            if (found == fastestSeconds.end() || seconds < found->second)
                fastestSeconds[name] = seconds;
        }

        // Repeated benchmarks would print every repetition and four aggregates: the median says it.
        const bool repeated = run.repetitions > 1;
        // Failed runs pass even when repeated, so that their error message still reaches the
        // console.
        if (! repeated || run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
            shown.push_back (run);
    }

    if (! shown.empty())
        ConsoleReporter::ReportRuns (shown);
}

namespace
{
std::string formatSeconds (double seconds)
{
    char text[32];
    if (seconds >= 1.0)
        std::snprintf (text, sizeof (text), "%.3f s", seconds);
    else if (seconds >= 1.0e-3)
        std::snprintf (text, sizeof (text), "%.3f ms", seconds * 1.0e3);
    else
        std::snprintf (text, sizeof (text), "%.2f us", seconds * 1.0e6);
    return text;
}

// CPU milliseconds spent per second of audio: 20 us for a block lasting 2 ms gives 10.00 ms/s.
std::string formatLoad (double seconds, double audioSeconds)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f ms/s", seconds / audioSeconds * 1.0e3);
    return text;
}
} // namespace

bool Reporter::printTable() const
{
    bool complete = true;
    std::string section;

    std::printf ("\nRatios of CPU time on the measuring thread (fastest repetition of each side)\n");

    for (const auto& c : comparisons())
    {
        const auto caseTime = fastestSeconds.find (c.caseName);
        const auto referenceTime = fastestSeconds.find (c.referenceName);
        // A pair lacking either time is left out of the table and makes the result false, but the
        // other pairs are still printed.
        if (caseTime == fastestSeconds.end() || referenceTime == fastestSeconds.end())
        {
            complete = false;
            continue;
        }

        // The heading is printed when the section changes, so comparisons of one section must be
        // adjacent in the list to share it.
        if (c.section != section)
        {
            section = c.section;
            std::printf ("\n%s\n", section.c_str());
        }

        const double ratio = caseTime->second / referenceTime->second;
        const bool perAudio = c.audioSecondsPerIteration > 0.0;
        const auto shownCase = perAudio ? formatLoad (caseTime->second, c.audioSecondsPerIteration)
                                        : formatSeconds (caseTime->second);
        const auto shownReference = perAudio ? formatLoad (referenceTime->second, c.audioSecondsPerIteration)
                                             : formatSeconds (referenceTime->second);

        std::printf ("  %-44s %12s  reference %12s  ratio %8.3f", c.label.c_str(), shownCase.c_str(),
                     shownReference.c_str(), ratio);
        // A ratio of 1.05 reads as an overhead of +5.0 %.
        if (perAudio)
            std::printf ("  overhead %+6.1f %%", (ratio - 1.0) * 100.0);
        if (c.targetRatio > 0.0)
            std::printf ("  %s", ratio <= c.targetRatio ? "(within target)" : "(OVER TARGET)");
        std::printf ("\n");
    }

    std::fflush (stdout);
    return complete;
}
} // namespace RenderRatioTable
