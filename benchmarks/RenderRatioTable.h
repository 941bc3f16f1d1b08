#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

/** Pairs of benchmarks, a measured case and the reference it is judged against, and the
    console reporter that remembers their times and prints the pairs as ratios afterwards.

    Every time used is the CPU time of the measuring thread in the fastest repetition of a
    benchmark (seconds per iteration): wall time swings with whatever else the machine runs,
    and what a case costs the thread that calls it is what is being judged (work the
    convolution engines hand to their loader thread is left out on purpose). Main thread only.
*/
namespace RenderRatioTable
{
struct Comparison
{
    std::string section;
    std::string label;
    std::string caseName;
    std::string referenceName;
    /** Seconds of audio one iteration renders; 0 when the case is not a render. */
    double audioSecondsPerIteration = 0.0;
    /** Largest acceptable ratio, printed beside it; 0 for none. */
    double targetRatio = 0.0;
};

/** Comparisons in the order they are printed. */
std::vector<Comparison>& comparisons();

/** Forwards to the console only what a reader wants to see (the median when a benchmark is
    repeated) and keeps the fastest repetition of every benchmark for the table. */
class Reporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override;

    /** Prints the table of comparisons; returns false when a case or reference did not run
        or a ratio exceeds its target. */
    bool printTable() const;

private:
    std::map<std::string, double> fastestSeconds;
};
} // namespace RenderRatioTable
