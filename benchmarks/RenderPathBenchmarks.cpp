// Steady-state cost of processBlock with three convolutions running (echo, focal and
// environment into a stereo send), against the same three convolutions on bare engines.

#include "RenderBenchmarks.h"
#include "RenderRatioTable.h"
#include "RenderRig.h"

#include <cstdio>
#include <map>
#include <memory>

namespace
{
constexpr int blockSizes[] = { 64, 256, 1024 };
// Each value is also an index into focalNames, so it must stay within 0 to 3. Two modes times
// three block sizes make six rigs.
constexpr int focalModes[] = { 0, 1 };
const char* const focalNames[] = { "Wide", "Medium", "Tight", "Close-Up" };

using RigKey = std::pair<int, int>; // focal mode, block size

std::map<RigKey, std::unique_ptr<RenderRig::Rig>>& rigs()
{
    static std::map<RigKey, std::unique_ptr<RenderRig::Rig>> made;
    return made;
}

/** One rig per focal mode and block size, made on first use and kept: a rig pre-rolls for
    seconds, and the benchmark library calls each case several times. */
RenderRig::Rig& rigFor (int focal, int blockSize)
{
    // Indexing the map inserts a null pointer for a new key, and the null test below then builds
    // the rig in place.
    auto& rig = rigs()[{ focal, blockSize }];
    if (rig == nullptr)
    {
        RenderRig::Settings settings;
        settings.focal = focal;
        rig = std::make_unique<RenderRig::Rig> (settings, blockSize);
    }
    return *rig;
}
} // namespace

// Only registers: the lambdas run later, so they capture the loop values by copy. For each mode
// and size it adds two benchmarks and the comparison that pairs them by name.
void registerRenderPathBenchmarks (double minimumSeconds)
{
    for (const int focal : focalModes)
    {
        for (const int blockSize : blockSizes)
        {
            const std::string suffix = std::string (focalNames[focal]) + "/block:" + std::to_string (blockSize);
            const std::string caseName = "processBlock/" + suffix;
            const std::string referenceName = "bareConvolutions/" + suffix;

            benchmark::RegisterBenchmark (caseName.c_str(), [focal, blockSize] (benchmark::State& state) {
                // The first call builds and pre-rolls the rig. It sits before the state loop,
                // where the timer starts, so those seconds are not measured.
                auto& rig = rigFor (focal, blockSize);
                const auto problem = rig.problem();
                // After SkipWithError the state loop runs no iteration, and the reporter keeps no
                // time for this name.
                if (! problem.empty())
                    state.SkipWithError (problem.c_str());

                for (auto _ : state)
                    rig.renderProcessorBlock();
            })->MinTime (minimumSeconds);

            benchmark::RegisterBenchmark (referenceName.c_str(), [focal, blockSize] (benchmark::State& state) {
                auto& rig = rigFor (focal, blockSize);
                const auto problem = rig.problem();
                if (! problem.empty())
                    state.SkipWithError (problem.c_str());

                // renderReferenceBlock does not switch denormals off itself, so it is done once
                // here, outside the timed loop.
                const juce::ScopedNoDenormals noDenormals;

                for (auto _ : state)
                    rig.renderReferenceBlock();
            })->MinTime (minimumSeconds);

            // Both names must equal the registered ones, as the table looks times up by them. A
            // block of 1024 lasts 1024 / 48000 = 0.0213 s of audio.
            RenderRatioTable::comparisons().push_back (
                { "Render path, CPU time per second of 48 kHz audio; reference: the same three convolutions on bare engines",
                  std::string ("processBlock ") + focalNames[focal] + ", block " + std::to_string (blockSize),
                  caseName, referenceName, blockSize / RenderRig::sampleRate, 1.10 });
        }
    }
}

void printRenderPathFindings()
{
    // Rigs exist only once a benchmark has asked for one, so a run that used none prints nothing.
    if (rigs().empty())
        return;

    std::printf ("\nWhat the pre-roll of each render rig found (Courtyard, pan 0.35, depth 0.3, echo 45 ms, wet send on)\n");
    for (const auto& [key, rig] : rigs())
        std::printf ("%s", rig->describe().c_str());
    std::fflush (stdout);
}
