#pragma once

// What the benchmarks that compare against zita-convolver share: our defaults before the
// command line, a console reporter that keeps the fastest repetition of every benchmark and
// prints pairs of them as ratios, and the profile of single blocks' costs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace ProcessCpuRatios
{
/** Interleaved repetitions, our defaults, placed before the command line so that its own
    flags win. False when the command line holds a flag the library does not know. */
inline bool initialise (int argc, char** argv)
{
    static std::vector<std::string> arguments;
    arguments = { argv[0], "--benchmark_repetitions=3", "--benchmark_enable_random_interleaving=true" };
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back (argv[i]);
    static std::vector<char*> pointers;
    pointers.clear();
    for (auto& a : arguments)
        pointers.push_back (a.data());
    int count = (int) pointers.size();
    benchmark::Initialize (&count, pointers.data());
    return ! benchmark::ReportUnrecognizedArguments (count, pointers.data());
}

struct Comparison
{
    std::string label, caseName, referenceName;
    double target = 0.0; // largest acceptable ratio, 0 for none
};

/** Shows the median of repeated benchmarks and remembers the fastest repetition of each. */
class Reporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const auto& run : runs)
        {
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred && run.iterations > 0)
            {
                const double seconds = run.cpu_accumulated_time / (double) run.iterations;
                const auto& base = run.run_name.function_name;
                auto found = fastest.find (base);
                if (found == fastest.end() || seconds < found->second)
                    fastest[base] = seconds;
            }
            if (run.repetitions <= 1 || run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
                shown.push_back (run);
        }
        if (! shown.empty())
            ConsoleReporter::ReportRuns (shown);
    }

    void printRatios (const char* heading, const std::vector<Comparison>& comparisons) const
    {
        std::printf ("\n%s\n", heading);
        for (const auto& c : comparisons)
        {
            const auto a = fastest.find (c.caseName), b = fastest.find (c.referenceName);
            if (a == fastest.end() || b == fastest.end())
                continue;
            const double ratio = a->second / b->second;
            std::printf ("  %-62s %10.3f ms  vs %10.3f ms   ratio %6.3f", c.label.c_str(), a->second * 1.0e3,
                         b->second * 1.0e3, ratio);
            if (c.target > 0.0)
                std::printf ("  %s", ratio <= c.target ? "(within target)" : "(OVER TARGET)");
            std::printf ("\n");
        }
    }

private:
    std::map<std::string, double> fastest;
};

inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** The CPU time of every block over many periods of the longest partition. A block's cost is
    the least it took at its place in the period, so that cache misses and preemption that
    other work on the machine causes are not counted; the raw ratio beside it is the single
    slowest block against the mean, disturbances included. */
class BlockCostProfile
{
public:
    explicit BlockCostProfile (int period) : least ((size_t) std::max (1, period), 1.0e9) {}

    template <typename RenderOneBlock>
    void time (RenderOneBlock&& render)
    {
        const double before = threadSeconds();
        render();
        const double spent = threadSeconds() - before;
        auto& slot = least[(size_t) (blocks % (long) least.size())];
        slot = std::min (slot, spent);
        worstRaw = std::max (worstRaw, spent);
        total += spent;
        ++blocks;
    }

    void report (benchmark::State& state) const
    {
        double sum = 0.0, worst = 0.0;
        for (const double t : least)
        {
            sum += t;
            worst = std::max (worst, t);
        }
        const double average = sum / (double) least.size();
        state.counters["worst_us"] = worst * 1.0e6;
        state.counters["average_us"] = average * 1.0e6;
        state.counters["worst_over_average"] = worst / average;
        state.counters["raw_worst_over_mean"] = blocks > 0 ? worstRaw / (total / (double) blocks) : 0.0;
    }

private:
    std::vector<double> least;
    double worstRaw = 0.0, total = 0.0;
    long blocks = 0;
};
} // namespace ProcessCpuRatios
