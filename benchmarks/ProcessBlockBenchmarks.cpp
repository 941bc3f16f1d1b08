// The whole processBlock (focal Wide, echo at 45 ms, the send on; in the Courtyard, where Wide
// renders the room's own wide impulse, and with no environment, where it renders the
// 24000-sample free-field kernel) against zita-convolver doing the same convolutions (one input, six outputs, the processor's own
// kernels, smallest partition equal to the host block) and against the three JUCE engines
// the render path used before, per second of 48 kHz audio at blocks of 64, 256 and 1024;
// then processBlock's worst single block against its average, and the cost of a block of silent
// input long after the tail has died away against a playing one.
//
// Times are the process's CPU time (zita-convolver computes its longer partitions on threads
// of its own), fastest of the interleaved repetitions. Ratios follow the table.

#include "ProcessCpuRatios.h"
#include "RenderRig.h"
#include "dsp/PartitionedConvolver.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <zita-convolver.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int blockSizes[] = { 64, 256, 1024 };
constexpr int sampleRate = (int) RenderRig::sampleRate;

constexpr int environments[] = { 3, 0 }; // Courtyard, Off

RenderRig::Settings benchmarkSettings (int environment)
{
    RenderRig::Settings settings;
    settings.focal = 0; // Wide
    settings.environment = environment;
    settings.delayTime = 0.3f; // 45 ms
    settings.wetSend = true;
    settings.sendToReverb = true;
    return settings;
}

using RigKey = std::pair<int, int>; // environment, block size

/** Rigs are made once per case and kept: each pre-rolls for seconds. */
template <typename Rig, typename Make>
Rig& cachedRig (RigKey key, Make&& make)
{
    static std::map<RigKey, std::unique_ptr<Rig>> rigs;
    auto& rig = rigs[key];
    if (rig == nullptr)
        rig = make();
    return *rig;
}

RenderRig::Rig& processorRig (RigKey key)
{
    return cachedRig<RenderRig::Rig> (key, [key] { return std::make_unique<RenderRig::Rig> (benchmarkSettings (key.first), key.second); });
}

/** zita-convolver with the kernels the processor convolves with for the same settings. */
class ZitaRig
{
public:
    explicit ZitaRig (RigKey key) : block (key.second), input (RenderRig::noise ((size_t) sampleRate, 7))
    {
        const auto settings = benchmarkSettings (key.first);
        const auto processor = RenderRig::makePreparedProcessor (settings, block);
        kernels = RenderRig::kernelsFor (*processor, settings);

        int longest = 0;
        for (const auto& k : kernels.buffers)
            longest = std::max (longest, k.getNumSamples());

        convolver.set_options (Convproc::OPT_FFTW_MEASURE);
        if (convolver.configure (1, 6, (uint32_t) longest, (uint32_t) block, (uint32_t) block, Convproc::MAXPART, 0.0f) != 0)
            throw std::runtime_error ("zita-convolver refused the configuration");
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < kernels.buffers[(size_t) k].getNumChannels(); ++c)
                convolver.impdata_create (0, (uint32_t) (2 * k + c), 1, kernels.buffers[(size_t) k].getWritePointer (c), 0,
                                          kernels.buffers[(size_t) k].getNumSamples());
        convolver.start_process (0, SCHED_OTHER);

        // Past the longest kernel, as the processor's rig is.
        for (int i = 0; i < 3 * sampleRate / block; ++i)
            renderBlock();
    }

    ~ZitaRig()
    {
        convolver.stop_process();
        while (! convolver.check_stop())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        convolver.cleanup();
    }

    void renderBlock()
    {
        std::copy (input.data() + position, input.data() + position + block, convolver.inpdata (0));
        position = position + 2 * block <= sampleRate ? position + block : 0;
        if ((convolver.process (true) & Convproc::FL_LATE) != 0)
            ++lateCycles;
        benchmark::DoNotOptimize (convolver.outdata (0));
    }

    std::string describe() const
    {
        char text[200];
        std::snprintf (text, sizeof (text), "  zita-convolver, block %d: kernels %d / %d / %d samples, %ld late cycles\n", block,
                       kernels.buffers[0].getNumSamples(), kernels.buffers[1].getNumSamples(),
                       kernels.buffers[2].getNumSamples(), lateCycles);
        return text;
    }

private:
    int block;
    RenderRig::Kernels kernels;
    Convproc convolver;
    std::vector<float> input;
    int position = 0;
    long lateCycles = 0;
};

ZitaRig& zitaRig (RigKey key)
{
    return cachedRig<ZitaRig> (key, [key] { return std::make_unique<ZitaRig> (key); });
}

template <typename RenderOneBlock>
void renderOneSecond (benchmark::State& state, int block, RenderOneBlock&& renderOneBlock)
{
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
        for (int i = 0; i < sampleRate / block; ++i)
            renderOneBlock();
}

void processBlockSecond (benchmark::State& state, RigKey key)
{
    auto& rig = processorRig (key);
    // Without an environment the send is silent by design.
    if (const auto problem = rig.problem(); ! problem.empty() && key.first != 0)
        state.SkipWithError (problem.c_str());
    renderOneSecond (state, key.second, [&rig] { rig.renderProcessorBlock(); });
}

/** A rig whose input has been silent for longer than every tail. */
struct SilentRig
{
    explicit SilentRig (RigKey key) : rig (benchmarkSettings (key.first), key.second)
    {
        for (int i = 0; i < 2 * sampleRate / key.second; ++i)
            rig.renderSilentProcessorBlock();
    }
    RenderRig::Rig rig;
};

void silentProcessBlockSecond (benchmark::State& state, RigKey key)
{
    auto& rig = cachedRig<SilentRig> (key, [key] { return std::make_unique<SilentRig> (key); }).rig;
    renderOneSecond (state, key.second, [&rig] { rig.renderSilentProcessorBlock(); });
}

void juceEnginesSecond (benchmark::State& state, RigKey key)
{
    auto& rig = processorRig (key);
    renderOneSecond (state, key.second, [&rig] { rig.renderReferenceBlock(); });
}

void zitaSecond (benchmark::State& state, RigKey key)
{
    auto& rig = zitaRig (key);
    renderOneSecond (state, key.second, [&rig] { rig.renderBlock(); });
}

/** Every processBlock's cost over 40 seconds, in the period of the engine's partition schedule. */
void worstBlock (benchmark::State& state, RigKey key)
{
    auto& rig = processorRig (key);
    ProcessCpuRatios::BlockCostProfile profile (2 * PartitionedConvolver::largestPartition / key.second);

    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
        for (int round = 0; round < 40; ++round)
            for (int i = 0; i < sampleRate / key.second; ++i)
                profile.time ([&rig] { rig.renderProcessorBlock(); });

    profile.report (state);
}
} // namespace

int main (int argc, char** argv)
{
    // The processor needs JUCE's message manager; no message loop runs, so kernels are built
    // only in prepareToPlay.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (! ProcessCpuRatios::initialise (argc, argv))
        return 1;

    {
        const auto probe = RenderRig::makePreparedProcessor (benchmarkSettings (3), 256);
        if (const auto problem = RenderRig::modelProblem (*probe); ! problem.empty())
        {
            std::fprintf (stderr, "The model files did not load (%s): build the LumivoxModelData target first.\n", problem.c_str());
            return 1;
        }
    }

    std::vector<ProcessCpuRatios::Comparison> comparisons;
    for (const int environment : environments)
        for (const int block : blockSizes)
        {
            const RigKey key { environment, block };
            const auto suffix = std::string (environment == 0 ? "/no_environment/" : "/courtyard/") + std::to_string (block);
            for (const auto& [name, function] : { std::pair { "processBlock", processBlockSecond },
                                                  std::pair { "zita", zitaSecond },
                                                  std::pair { "juce_engines", juceEnginesSecond } })
                benchmark::RegisterBenchmark ((std::string ("second/") + name + suffix).c_str(), function, key)
                    ->MeasureProcessCPUTime()
                    ->Unit (benchmark::kMillisecond)
                    ->MinTime (0.3);
            // Silent against playing on the calling thread's own CPU time: the rigs' reference
            // engines keep threads of their own, whose wake-ups would swamp a silent block.
            benchmark::RegisterBenchmark ((std::string ("thread_second/processBlock") + suffix).c_str(), processBlockSecond, key)
                ->Unit (benchmark::kMillisecond)
                ->MinTime (0.3);
            benchmark::RegisterBenchmark ((std::string ("thread_second/processBlock_silent") + suffix).c_str(), silentProcessBlockSecond, key)
                ->Unit (benchmark::kMillisecond)
                ->MinTime (0.3);
            const auto label = (environment == 0 ? "no environment, block " : "Courtyard, block ") + std::to_string (block);
            comparisons.push_back ({ label + ": silent input (after the tail) / playing", "thread_second/processBlock_silent" + suffix,
                                     "thread_second/processBlock" + suffix, 0.05 });
            comparisons.push_back ({ label + ": processBlock / zita-convolver", "second/processBlock" + suffix, "second/zita" + suffix, 1.0 });
            comparisons.push_back ({ label + ": processBlock / the old JUCE engines", "second/processBlock" + suffix,
                                     "second/juce_engines" + suffix, 0.0 });
        }
    for (const int environment : environments)
        for (const int block : { 64, 1024 })
            benchmark::RegisterBenchmark ((std::string ("worst_block/processBlock") + (environment == 0 ? "/no_environment/" : "/courtyard/")
                                           + std::to_string (block))
                                              .c_str(),
                                          worstBlock, RigKey { environment, block })
                ->Iterations (1)
                ->Repetitions (1);

    ProcessCpuRatios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios ("Ratios of process CPU time per second of 48 kHz audio (fastest repetition of each side)", comparisons);

    std::printf ("\nWhat the rigs found (Courtyard, then no environment; pan 0.35, depth 0.3, echo 45 ms, wet send on)\n");
    for (const int environment : environments)
        for (const int block : blockSizes)
            std::printf ("%s%s", processorRig ({ environment, block }).describe().c_str(),
                         zitaRig ({ environment, block }).describe().c_str());
    benchmark::Shutdown();
    return 0;
}
