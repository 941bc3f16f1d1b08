// Impulse synthesis timed against the floor of copying the same number of floats into a
// freshly allocated buffer. Prints, after the usual table, each case's ratio to its floor.

#include "models/VeyraDelayModel.h"
#include "models/VeyraEnvironmentModel.h"
#include "models/VeyraFocalModel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
/** Deterministic values in [-1, 1). */
struct Noise
{
    // The fixed start value gives the same sequence on each run. Every new Noise begins again from
    // it, so the order of the draws inside a model decides its contents.
    uint32_t state = 0x2545F491u;

    float next() noexcept
    {
        // The top 24 bits divided by 2^23 lie in [0, 2), and subtracting 1 centres them: a state
        // of 0 gives -1.
        state = state * 1664525u + 1013904223u;
        return (float) (state >> 8) / (float) (1u << 23) - 1.0f;
    }

    std::vector<float> values (size_t count)
    {
        std::vector<float> v (count);
        for (auto& x : v)
            x = next();
        return v;
    }
};

// Includes both end points, so count must be at least 2 or the division is by zero. Nine values
// from 0 to 1 lie 0.125 apart.
std::vector<float> evenlySpaced (int count, float first, float last)
{
    std::vector<float> v ((size_t) count);
    for (int i = 0; i < count; ++i)
        v[(size_t) i] = first + (last - first) * (float) i / (float) (count - 1);
    return v;
}

VeyraFocalModel::Family family (Noise& noise, const char* name, int positions, int length, bool upperPanSide, float last)
{
    VeyraFocalModel::Family f;
    f.name = name;
    f.coordinates = evenlySpaced (positions, 0.0f, last);
    f.length = length;
    f.upperPanSide = upperPanSide;
    // Two impulses of the given length for each position: 193 positions of 2067 samples take
    // 797,862 floats. The first factor is cast so that the product is computed in size_t.
    f.impulses = noise.values ((size_t) positions * 2 * (size_t) length);
    return f;
}

/** The dimensions of the runtime model file. */
const VeyraFocalModel& focalModel()
{
    // Built by the first call and kept for the whole process, so the benchmark lambdas can call
    // this accessor in each iteration without building the model again.
    static const VeyraFocalModel model = [] {
        Noise noise;
        VeyraFocalModel m;
        m.families[0] = family (noise, "medium", 193, 2067, false, 0.5f);
        m.families[1] = family (noise, "tight", 194, 1197, true, 0.5f);
        m.families[2] = family (noise, "close", 193, 256, false, 0.5f);
        m.depthZeroFamilies[0] = family (noise, "tight", 2, 24000, false, 0.25f);
        m.depthZeroFamilies[1] = family (noise, "close", 2, 24000, false, 0.25f);
        m.widePanCoordinates = evenlySpaced (9, 0.0f, 1.0f);
        m.wideDepthCoordinates = evenlySpaced (9, 0.0f, 1.0f);
        m.wideLength = 24000;
        // A grid of 9 by 9 positions with two channels each, 3,888,000 floats, must match the two
        // coordinate lists and wideLength above.
        m.wideImpulses = noise.values (9 * 9 * 2 * 24000);
        m.phaseCoordinates = evenlySpaced (119, 0.0f, 0.5f);
        m.phaseLength = 1024;
        m.phaseImpulses = noise.values (119 * 1024);
        m.phaseCentreDepth = 0.46875f;
        m.ready = true;
        return m;
    }();
    return model;
}

/** The dimensions of the delay model file: 29 anchors over eight branches. */
const VeyraDelayModel& delayModel()
{
    static const VeyraDelayModel model = [] {
        Noise noise;
        VeyraDelayModel m;
        // Seven ascending thresholds separate eight branches, numbered 0 to 7.
        m.branchThresholds = { 20.0f, 45.0f, 80.0f, 125.0f, 180.0f, 245.0f, 320.0f };
        m.tapKernel = noise.values (67);
        float sum = 0.0f;
        for (float v : m.tapKernel)
            sum += v;
        // Subtracts the mean, so the 67 taps add up to zero apart from rounding. The sum has to be
        // complete before the first tap changes.
        for (auto& v : m.tapKernel)
            v -= sum / 67.0f;
        m.impulseLength = 17800;
        m.tapOffset = 0;
        m.kernelCentre = 3;
        m.thirdEventFadeStart = 0.4f;

        for (int i = 0; i < 29; ++i)
        {
            VeyraDelayModel::Anchor a;
            a.coordinate = (float) (i + 1) / 29.0f;
            // The square packs the anchors more densely at short times: the first lies at about
            // 0.6 ms, the tenth at 59.5 ms and the last at 500 ms.
            a.timeMs = 500.0f * a.coordinate * a.coordinate;
            a.branch = 0;
            // The branch is the number of thresholds at or below the time. For 59.5 ms these are
            // 20 and 45, so the branch is 2.
            for (float threshold : m.branchThresholds)
                if (threshold <= a.timeMs)
                    ++a.branch;
            a.eventCount = 2 + (i % 2);
            // 48 samples per millisecond. The cap at 360 ms gives at most 17280, so the largest
            // position below is 17280 * 0.9 + 160 = 15712, still inside the impulse length of
            // 17800.
            const float echo = std::min (a.timeMs, 360.0f) * 48.0f;
            for (auto& c : a.channels)
            {
                c.energy = 0.5f + 0.25f * (noise.next() + 1.0f);
                for (int k = 0; k < 3; ++k)
                    c.events[k] = { echo * (float) (k + 1) * 0.3f + 100.0f, 0.6f - 0.1f * (float) k,
                                    echo * (float) (k + 1) * 0.3f + 160.0f, 0.3f + 0.05f * noise.next() };
            }
            m.anchors.push_back (a);
        }
        m.ready = true;
        return m;
    }();
    return model;
}

/** The dimensions of the environment model file, sixteen states per bank. */
const VeyraEnvironmentModel& environmentModel()
{
    static const VeyraEnvironmentModel model = [] {
        Noise noise;
        VeyraEnvironmentModel m;
        m.depthAnchors = { 0.25f, 0.5f, 0.75f };
        m.residualAnchors = { 0.0f, 0.25f, 0.375f, 0.5f };
        m.impulseLength = 4096;
        for (auto& bank : m.banks)
        {
            bank.uniqueCount = 16;
            // Each slot is labelled with its own index, so all sixteen states are distinct and
            // none shares a payload.
            for (int slot = 0; slot < 16; ++slot)
                bank.labels[(size_t) slot] = slot;
            // The first factor follows uniqueCount and the last impulseLength; changing either
            // means changing this product too.
            bank.payload = noise.values (16 * 6 * 4096);
        }
        m.ready = true;
        return m;
    }();
    return model;
}

//==============================================================================
const char* floorPrefix = "copy floor/";

// The source is made once outside the loop, while the output buffer is allocated and freed in each
// iteration. That matches the synthesis cases, which also return a new buffer every time.
void copyFloor (benchmark::State& state, int samplesPerChannel)
{
    Noise noise;
    const auto source = noise.values (2 * (size_t) samplesPerChannel);

    for (auto _ : state)
    {
        juce::AudioBuffer<float> out (2, samplesPerChannel);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (out.getWritePointer (ch), source.data() + (size_t) ch * (size_t) samplesPerChannel,
                                               samplesPerChannel);
        // Exposing the pointer and then clobbering memory makes the compiler treat the samples as
        // used, so the copy cannot be optimised away.
        benchmark::DoNotOptimize (out.getWritePointer (0));
        benchmark::ClobberMemory();
    }
}

// Times whatever callable it is given; the result must offer getWritePointer, as an audio buffer
// does. Releasing the buffer falls inside the timed loop, as it does in copyFloor.
template <typename Synthesis>
void synthesis (benchmark::State& state, Synthesis make)
{
    for (auto _ : state)
    {
        auto out = make();
        benchmark::DoNotOptimize (out.getWritePointer (0));
        benchmark::ClobberMemory();
    }
}

struct Case
{
    std::string name;
    int samplesPerChannel;
};

// Registers the synthesis cases first, then one floor for each distinct length, and returns the
// list main uses to pair the two. A name here must stay unique, since medians are stored by name.
std::vector<Case> registerAll()
{
    using F = VeyraFocalModel::Focal;
    std::vector<Case> cases;

    // The generic lambda lets each case pass its own closure type. The closure is captured by copy
    // because the benchmark runs after this function has returned.
    const auto add = [&] (std::string name, int samplesPerChannel, auto make) {
        benchmark::RegisterBenchmark (name.c_str(), [make] (benchmark::State& s) { synthesis (s, make); });
        cases.push_back ({ name, samplesPerChannel });
    };

    // Pans and depths between stored positions, so every case interpolates.
    add ("focal Wide (in correction reach)", 24000, [] { return focalModel().makeImpulse (F::wide, 0.37f, 0.43f); });
    // The wide grid is spaced by 0.125, so pan 0.37 lies between 0.25 and 0.375, and depth 0.2
    // between 0.125 and 0.25.
    add ("makeWideImpulse", 24000, [] { return focalModel().makeWideImpulse (0.37f, 0.2f); });
    add ("focal Medium", 24000, [] { return focalModel().makeImpulse (F::medium, 0.37f, 0.1f); });
    add ("focal Tight", 24000, [] { return focalModel().makeImpulse (F::tight, 0.37f, 0.1f); });
    add ("focal Close-Up", 24000, [] { return focalModel().makeImpulse (F::closeUp, 0.37f, 0.4f); });
    // Uses the medium family's own length of 2067 samples, so it is compared with a much shorter
    // copy than the 24000-sample cases.
    add ("focal Medium (far only)", 2067, [] { return focalModel().makeImpulse (F::medium, 0.37f, 0.6f); });
    add ("echo", 17800, [] { return delayModel().makeImpulse (0.55f); });
    add ("environment", 4096, [] { return environmentModel().makeImpulse (VeyraEnvironmentModel::auxWetOn, 5, 0.4f); });

    // The map serves as a set of lengths: five cases share 24000, so eight cases need only four
    // floors.
    std::map<int, bool> floors;
    for (const auto& c : cases)
        floors[c.samplesPerChannel] = true;
    for (const auto& [samples, unused] : floors)
    {
        juce::ignoreUnused (unused);
        // The init-capture copies the length, because C++17 does not let a lambda capture a
        // structured binding by name.
        benchmark::RegisterBenchmark ((floorPrefix + std::to_string (samples)).c_str(),
                                      [samples = samples] (benchmark::State& s) { copyFloor (s, samples); });
    }

    return cases;
}

/** Keeps the median real time of every benchmark while printing the usual table. */
class MedianCollector : public benchmark::ConsoleReporter
{
public:
    // Medians arrive as aggregate runs, which exist only when a benchmark is repeated. With a
    // single repetition nothing is stored here.
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    std::map<std::string, double> medians;
};
} // namespace

int main (int argc, char** argv)
{
    const auto cases = registerAll();

    // Medians of several repetitions, interleaved so that a case and its floor see the same
    // load on a shared machine. Arguments given on the command line come later and win.
    std::vector<char*> args (argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    // The flags go right after the program name, so "prog --x" becomes "prog", three defaults,
    // "--x", and the later user flag takes precedence. The strings must outlive args, which holds
    // pointers into them.
    args.insert (args.begin() + 1, { repetitions.data(), aggregatesOnly.data(), interleaving.data() });
    int count = (int) args.size();

    benchmark::Initialize (&count, args.data());
    // Initialize removes the flags it knows and lowers count; anything left over ends the program
    // before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments (count, args.data()))
        return 1;

    // Build the models before timing starts.
    focalModel();
    delayModel();
    environmentModel();

    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    std::printf ("\n%-36s %10s %12s %8s\n", "case", "samples", "median", "ratio vs copy floor");
    for (const auto& c : cases)
    {
        const auto found = reporter.medians.find (c.name);
        const auto floor = reporter.medians.find (floorPrefix + std::to_string (c.samplesPerChannel));
        // A case without its median or its floor is skipped, for example when a command-line
        // filter excluded one of them.
        if (found == reporter.medians.end() || floor == reporter.medians.end())
            continue;
        // Times are in nanoseconds, the library's default unit, so dividing by 1000 gives
        // microseconds. The samples column counts both channels: 24000 per channel is shown as
        // 48000.
        std::printf ("%-36s %10d %9.2f us %8.2f\n", c.name.c_str(), 2 * c.samplesPerChannel,
                     found->second / 1000.0, found->second / floor->second);
    }
    return 0;
}
