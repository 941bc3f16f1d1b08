// Cost of building kernels on the calling thread (which is the message thread in use) against
// one 8192-point complex FFT, and of prepareToPlay against reading the model files.

#include "RenderBenchmarks.h"
#include "RenderRatioTable.h"
#include "RenderRig.h"

#include "models/ModelFileReading.h"

#include <array>
#include <complex>
#include <thread>

namespace
{
// Indexed by the processor's focal setting, so the order is fixed, and the focal loop in
// registerKernelBenchmarks must not run past these four entries.
const char* const focalNames[] = { "Wide", "Medium", "Tight", "Close-Up" };
constexpr int courtyard = 3;

// Focal 1 is Medium; everything else keeps the defaults of RenderRig::Settings. The labels further
// down spell out Medium, Courtyard and 45 ms as plain text, so a change here or to those defaults
// has to be carried over to them by hand.
RenderRig::Settings buildSettings()
{
    RenderRig::Settings settings;
    settings.focal = 1;
    return settings;
}

/** The processor whose builder is timed; prepared once, never rendered. */
OstrelAudioProcessor& builder()
{
    // Made on the first call, which comes from inside a running benchmark, and then shared by the
    // build and prepareToPlay benchmarks. Its preparation can land in the untimed setup of
    // whichever benchmark happens to run first.
    static const auto processor = RenderRig::makePreparedProcessor (buildSettings(), 256);
    return *processor;
}

/** A build against models that did not load returns at once: such a run must not count. */
bool modelsLoaded (benchmark::State& state, const OstrelAudioProcessor& processor)
{
    const auto problem = RenderRig::modelProblem (processor);
    if (problem.empty())
        return true;
    // This only marks the run as failed; it does not leave the benchmark function, so callers that
    // have not yet entered their timing loop return on false.
    state.SkipWithError (("the model files did not load: " + problem).c_str());
    return false;
}

/** loadImpulseResponse only queues a kernel: the engines' loader thread then makes a
    partitioned engine of it. Waiting untimed after each build keeps that work from running
    beside the next build, as it would after a single build on the message thread. */
void letLoaderFinish (benchmark::State& state, std::chrono::milliseconds time)
{
    state.PauseTiming();
    std::this_thread::sleep_for (time);
    state.ResumeTiming();
}

// Both names must be exactly the strings given to RegisterBenchmark, since they are what ties a
// row to its measurements.
void addComparison (const std::string& section, const std::string& label, const std::string& caseName,
                    const std::string& referenceName)
{
    RenderRatioTable::comparisons().push_back ({ section, label, caseName, referenceName, 0.0, 0.0 });
}
} // namespace

// Only registers: the lambdas run later, from RunSpecifiedBenchmarks, when this function has
// returned. They therefore capture the plan, a temporary in the caller, by value.
void registerKernelBenchmarks (const KernelBenchmarkPlan& plan)
{
    const std::string fftName = "fft8192/perform";
    benchmark::RegisterBenchmark (fftName.c_str(), [] (benchmark::State& state) {
        // The argument is the order, not the size: 2^13 = 8192 points.
        const juce::dsp::FFT fft (13);
        const auto values = RenderRig::noise (2 * 8192, 0x9E3779B9u);
        std::vector<std::complex<float>> input (8192), output (8192);
        // Consecutive noise values become the real and imaginary parts, hence 2 * 8192 of them:
        // point 3 takes values 6 and 7.
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = { values[2 * i], values[2 * i + 1] };

        for (auto _ : state)
        {
            // A forward transform into a separate buffer, so the input is the same in every
            // iteration.
            fft.perform (input.data(), output.data(), false);
            benchmark::DoNotOptimize (output.data());
            benchmark::ClobberMemory();
        }
    })->MinTime (plan.fftSeconds);

    const std::string section = "Kernel builds on the calling thread (synthesis, then queued for the engines' loader thread); "
                                "reference: one 8192-point complex FFT";

    for (const int environment : { 0, courtyard })
    {
        for (int focal = 0; focal < 4; ++focal)
        {
            const std::string where = environment == 0 ? "Off" : "Courtyard";
            const std::string name = std::string ("loadEnvironmentKernels/") + focalNames[focal] + "/" + where;

            // The iteration count is fixed because the pauses are not timed: a count chosen from
            // measured time would ignore them and could stretch the run. With the default plan, 20
            // builds add 20 * 3 = 60 ms of waiting per repetition.
            benchmark::RegisterBenchmark (name.c_str(), [focal, environment, plan] (benchmark::State& state) {
                auto& processor = builder();
                const auto settings = buildSettings();
                if (! modelsLoaded (state, processor))
                    return;

                for (auto _ : state)
                {
                    // Focal and environment come from the case being measured, overriding the
                    // Medium of buildSettings; only pan, depth and the wet send are taken from the
                    // settings.
                    processor.loadEnvironmentKernels (1, 1, true, settings.pan, settings.depth, focal, environment, settings.wetSend);
                    letLoaderFinish (state, plan.loaderPause);
                }
            })->Iterations (plan.buildIterations);

            addComparison (section, std::string ("loadEnvironmentKernels ") + focalNames[focal] + ", " + where, name, fftName);
        }
    }

    const std::string echoName = "loadDelayKernel";
    benchmark::RegisterBenchmark (echoName.c_str(), [plan] (benchmark::State& state) {
        auto& processor = builder();
        const auto settings = buildSettings();
        if (! modelsLoaded (state, processor))
            return;

        for (auto _ : state)
        {
            processor.loadDelayKernel (1, settings.delayTime);
            letLoaderFinish (state, plan.loaderPause);
        }
    })->Iterations (plan.buildIterations);
    addComparison (section, "loadDelayKernel (45 ms)", echoName, fftName);

    //==============================================================================
    const std::string prepareName = "prepareToPlay";
    benchmark::RegisterBenchmark (prepareName.c_str(), [plan] (benchmark::State& state) {
        auto& processor = builder();

        for (auto _ : state)
        {
            // Same rate and block size as the builder was first prepared with, so the other
            // benchmarks sharing it find it unchanged, whatever the interleaving.
            processor.prepareToPlay (RenderRig::sampleRate, 256);
            // Preparation builds the whole first set of kernels, so the loader gets four times the
            // pause of a single build, 12 ms by default.
            letLoaderFinish (state, 4 * plan.loaderPause);
        }

        // Checked after the loop because prepareToPlay itself reads the models; a failure here
        // still turns the finished run into an error.
        modelsLoaded (state, processor);
    })->Iterations (plan.prepareIterations);

    const std::string readName = "readModelFiles";
    benchmark::RegisterBenchmark (readName.c_str(), [] (benchmark::State& state) {
        // The files are located before timing starts, so the reference measures reading alone.
        const std::array<juce::File, 3> files { ModelFileReading::findModelFile (VeyraFocalModel::fileName),
                                                ModelFileReading::findModelFile (VeyraDelayModel::fileName),
                                                ModelFileReading::findModelFile (VeyraEnvironmentModel::fileName) };

        for (auto _ : state)
        {
            for (const auto& file : files)
            {
                // A fresh block for each file, so its allocation counts as part of every read.
                juce::MemoryBlock data;
                file.loadFileAsData (data);
                benchmark::DoNotOptimize (data.getData());
            }
        }
    })->Iterations (plan.prepareIterations * 4);

    addComparison ("Playback preparation (three files read and checked, first kernels built, engines prepared); "
                   "reference: reading the same three files into memory",
                   "prepareToPlay (Medium, Courtyard, block 256)", prepareName, readName);
}
