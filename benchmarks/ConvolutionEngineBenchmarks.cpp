// The partitioned convolution engine doing the plug-in's work (one mono input, three stereo
// kernels of 24000, 17800 and 4096 samples: six outputs) against zita-convolver and against
// three juce::dsp::Convolution engines doing the same, at host blocks of 64, 256 and 1024;
// the cost of its single worst block against its average; the cost of making a focal and an
// environment kernel against one 8192-point FFT; and the two FFT libraries it could use.
//
// Times are the process's CPU time (zita-convolver computes its longer partitions on threads
// of its own), fastest of the repetitions, which are interleaved. Ratios follow the table.

#include "ProcessCpuRatios.h"
#include "dsp/PartitionedConvolver.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include <zita-convolver.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace
{
constexpr int sampleRate = 48000;
constexpr int kernelLengths[] = { 24000, 17800, 4096 }; // focal Wide, echo, environment
constexpr int engineBlocks[] = { 64, 256, 1024 };

std::vector<float> noise (size_t count, uint32_t seed, float scale = 0.5f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-scale, scale);
    std::vector<float> values (count);
    for (auto& v : values)
        v = distribution (generator);
    return values;
}

/** Decaying noise, not zero at its end, so that no engine can trim it. */
std::vector<float> kernelChannel (int length, uint32_t seed)
{
    auto values = noise ((size_t) length, seed, 1.0f);
    for (int i = 0; i < length; ++i)
        values[(size_t) i] *= std::exp (-6.9f * (float) i / (float) length);
    values.back() = 0.001f;
    return values;
}

struct StereoKernels
{
    // [kernel][channel]
    std::vector<float> channels[3][2];

    StereoKernels()
    {
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 2; ++c)
                channels[k][c] = kernelChannel (kernelLengths[k], (uint32_t) (10 * k + c + 1));
    }
};

const StereoKernels& kernels()
{
    static const StereoKernels set;
    return set;
}

const std::vector<float>& audioSecond()
{
    static const auto input = noise ((size_t) sampleRate, 99);
    return input;
}

//============================================================================== the three engines
/** Ours as the plug-in will run it: six slots (three pairs), the three active ones heard. */
struct OursRig
{
    PartitionedConvolver engine;
    std::vector<std::vector<float>> outputs;
    std::vector<float*> pointers;

    explicit OursRig (int block)
        : outputs (12, std::vector<float> ((size_t) block)), pointers (12, nullptr)
    {
        engine.prepare (6, 24000, PartitionedConvolver::headSizeFor (block));
        for (int k = 0; k < 3; ++k)
        {
            const float* channels[] = { kernels().channels[k][0].data(), kernels().channels[k][1].data() };
            for (int slot : { 2 * k, 2 * k + 1 })
                engine.install (slot, engine.makeKernel (channels, 2, kernelLengths[k]));
            pointers[(size_t) (4 * k)] = outputs[(size_t) (4 * k)].data();
            pointers[(size_t) (4 * k + 1)] = outputs[(size_t) (4 * k + 1)].data();
        }
    }

    void process (const float* input, int n) { engine.process (input, pointers.data(), n); }
    const float* output (int kernel, int channel) const { return outputs[(size_t) (4 * kernel + channel)].data(); }

    /** Runs the pending slot of the focal (0) and environment (2) pairs too, or stops them. */
    void runPending (bool run)
    {
        for (int k : { 0, 2 })
            for (int c = 0; c < 2; ++c)
                pointers[(size_t) (4 * k + 2 + c)] = run ? outputs[(size_t) (4 * k + 2 + c)].data() : nullptr;
    }
};

/** zita-convolver: one input, six outputs, smallest partition equal to the block. */
struct ZitaRig
{
    Convproc convolver;
    int block;
    long lateCycles = 0; // cycles whose longer partitions were not ready: their work was skipped
    std::vector<std::vector<float>> outputs;

    explicit ZitaRig (int blockSize) : block (blockSize), outputs (6, std::vector<float> ((size_t) blockSize))
    {
        convolver.set_options (Convproc::OPT_FFTW_MEASURE);
        if (convolver.configure (1, 6, 24000, (uint32_t) block, (uint32_t) block, Convproc::MAXPART, 0.0f) != 0)
            throw std::runtime_error ("zita-convolver refused the configuration");
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 2; ++c)
                convolver.impdata_create (0, (uint32_t) (2 * k + c), 1,
                                          const_cast<float*> (kernels().channels[k][c].data()), 0, kernelLengths[k]);
        convolver.start_process (0, SCHED_OTHER);
    }

    ~ZitaRig()
    {
        convolver.stop_process();
        while (! convolver.check_stop())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        convolver.cleanup();
    }

    void process (const float* input, int n)
    {
        std::copy (input, input + n, convolver.inpdata (0));
        if ((convolver.process (true) & Convproc::FL_LATE) != 0)
            ++lateCycles;
        for (int o = 0; o < 6; ++o)
            std::copy (convolver.outdata ((uint32_t) o), convolver.outdata ((uint32_t) o) + n, outputs[(size_t) o].data());
    }

    const float* output (int kernel, int channel) const { return outputs[(size_t) (2 * kernel + channel)].data(); }
};

/** Three juce::dsp::Convolution engines as the render path runs them today. */
struct JuceRig
{
    std::array<juce::dsp::Convolution, 3> engines { juce::dsp::Convolution { juce::dsp::Convolution::NonUniform { 256 } },
                                                    juce::dsp::Convolution { juce::dsp::Convolution::NonUniform { 256 } },
                                                    juce::dsp::Convolution { juce::dsp::Convolution::NonUniform { 256 } } };
    std::array<juce::AudioBuffer<float>, 3> buffers;

    explicit JuceRig (int block)
    {
        const juce::dsp::ProcessSpec spec { (double) sampleRate, (juce::uint32) block, 2 };
        for (int k = 0; k < 3; ++k)
        {
            buffers[(size_t) k].setSize (2, block);
            engines[(size_t) k].prepare (spec);
            juce::AudioBuffer<float> kernel (2, kernelLengths[k]);
            for (int c = 0; c < 2; ++c)
                kernel.copyFrom (c, 0, kernels().channels[k][c].data(), kernelLengths[k]);
            engines[(size_t) k].loadImpulseResponse (std::move (kernel), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        }

        // The kernels are installed by the engines' loader thread, then swapped in by process.
        std::vector<float> silence ((size_t) block, 0.0f);
        for (int attempt = 0; attempt < 2000 && ! loaded(); ++attempt)
        {
            process (silence.data(), block);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    bool loaded() const
    {
        for (int k = 0; k < 3; ++k)
            if (engines[(size_t) k].getCurrentIRSize() != kernelLengths[k])
                return false;
        return true;
    }

    void process (const float* input, int n)
    {
        for (size_t k = 0; k < 3; ++k)
        {
            for (int c = 0; c < 2; ++c)
                buffers[k].copyFrom (c, 0, input, n);
            juce::dsp::AudioBlock<float> block (buffers[k].getArrayOfWritePointers(), 2, (size_t) n);
            engines[k].process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    }

    const float* output (int kernel, int channel) const { return buffers[(size_t) kernel].getReadPointer (channel); }
};

template <typename Rig>
void renderSeconds (benchmark::State& state, int block)
{
    Rig rig (block);
    const auto& input = audioSecond();
    for (auto _ : state)
    {
        for (int start = 0; start + block <= sampleRate; start += block)
            rig.process (input.data() + start, block);
        benchmark::DoNotOptimize (rig.output (0, 0));
    }
    if constexpr (std::is_same_v<Rig, ZitaRig>)
        state.counters["late_cycles"] = (double) rig.lateCycles;
}

//============================================================================== worst block
using ProcessCpuRatios::threadSeconds;

/** Every block's cost over many periods of the largest partition, after a second of warm-up. */
template <typename Rig>
void worstBlock (benchmark::State& state, int block)
{
    Rig rig (block);
    const auto& input = audioSecond();
    ProcessCpuRatios::BlockCostProfile profile (2 * PartitionedConvolver::largestPartition / block);

    // Past the kernels' length first: until then the longer partitions have nothing to do.
    for (int start = 0; start + block <= sampleRate; start += block)
        rig.process (input.data() + start, block);

    for (auto _ : state)
        for (int round = 0; round < 40; ++round)
            for (int start = 0; start + block <= sampleRate; start += block)
                profile.time ([&] { rig.process (input.data() + start, block); });

    profile.report (state);
}

/** The block in which new focal and environment kernels arrive in the pending slots and those
    slots start to run: they are primed from the input history in that block. Its cost is
    reported against the average block with only the active slots running. */
void handOverBlock (benchmark::State& state, int block)
{
    OursRig rig (block);
    const auto& input = audioSecond();
    const float* focal[] = { kernels().channels[0][0].data(), kernels().channels[0][1].data() };
    const float* environment[] = { kernels().channels[2][0].data(), kernels().channels[2][1].data() };

    int start = 0;
    const auto next = [&] {
        const double before = threadSeconds();
        rig.process (input.data() + start, block);
        const double spent = threadSeconds() - before;
        start = start + 2 * block <= sampleRate ? start + block : 0;
        return spent;
    };

    for (int i = 0; i < sampleRate / block; ++i)
        next();

    std::vector<double> handOvers, steady;
    for (auto _ : state)
    {
        for (int trial = 0; trial < 200; ++trial)
        {
            rig.runPending (false);
            for (int i = 0; i < 7; ++i)
                steady.push_back (next());

            rig.engine.install (1, rig.engine.makeKernel (focal, 2, kernelLengths[0]));
            rig.engine.install (5, rig.engine.makeKernel (environment, 2, kernelLengths[2]));
            rig.runPending (true);
            handOvers.push_back (next());
        }
    }

    std::sort (handOvers.begin(), handOvers.end());
    std::sort (steady.begin(), steady.end());
    double mean = 0.0;
    for (const double t : steady)
        mean += t;
    mean /= (double) steady.size();
    state.counters["hand_over_median_us"] = handOvers[handOvers.size() / 2] * 1.0e6;
    state.counters["steady_mean_us"] = mean * 1.0e6;
    state.counters["median_over_mean"] = handOvers[handOvers.size() / 2] / mean;
}

//============================================================================== install and FFTs
void kernelInstall (benchmark::State& state)
{
    PartitionedConvolver engine;
    engine.prepare (6, 24000, 64);
    const float* focal[] = { kernels().channels[0][0].data(), kernels().channels[0][1].data() };
    const float* environment[] = { kernels().channels[2][0].data(), kernels().channels[2][1].data() };
    for (auto _ : state)
    {
        engine.install (3, engine.makeKernel (focal, 2, kernelLengths[0]));
        engine.install (5, engine.makeKernel (environment, 2, kernelLengths[2]));
    }
}

void juceComplexFft8192 (benchmark::State& state)
{
    const juce::dsp::FFT fft (13);
    const auto values = noise (2 * 8192, 3);
    std::vector<std::complex<float>> input (8192), output (8192);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = { values[2 * i], values[2 * i + 1] };
    for (auto _ : state)
    {
        fft.perform (input.data(), output.data(), false);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }
}

/** A forward and an inverse real transform of n points, split spectra as the engine uses. */
void fftwRealPair (benchmark::State& state, int n)
{
    RealFft fft (n);
    AlignedFloats time ((size_t) n), re ((size_t) n / 2 + 1), im ((size_t) n / 2 + 1), work ((size_t) fft.getWorkSize());
    const auto values = noise ((size_t) n, 5);
    std::copy (values.begin(), values.end(), time.data());
    for (auto _ : state)
    {
        fft.forward (time.data(), re.data(), im.data(), work.data());
        fft.inverse (re.data(), im.data(), time.data(), work.data());
        for (int i = 0; i < n; ++i)
            time[(size_t) i] *= 1.0f / (float) n;
        benchmark::DoNotOptimize (time.data());
    }
}

void juceRealPair (benchmark::State& state, int n)
{
    const juce::dsp::FFT fft ((int) std::lround (std::log2 (n)));
    std::vector<float> data ((size_t) (2 * n));
    const auto values = noise ((size_t) n, 5);
    std::copy (values.begin(), values.end(), data.begin());
    for (auto _ : state)
    {
        fft.performRealOnlyForwardTransform (data.data(), true);
        fft.performRealOnlyInverseTransform (data.data());
        benchmark::DoNotOptimize (data.data());
    }
}

void registerRender (const std::string& name, void (*function) (benchmark::State&, int), int block)
{
    benchmark::RegisterBenchmark (name.c_str(), function, block)
        ->MeasureProcessCPUTime()
        ->Unit (benchmark::kMillisecond)
        ->MinTime (0.3);
}

//============================================================================== agreement
/** Both engines' output for the longest kernel against direct convolution, so that both are
    known to do the same work at the same (zero) latency. Compared in the second half-second:
    zita-convolver's first few thousand samples sometimes lack its longer partitions while its
    threads start. */
void printAgreement()
{
    constexpr int block = 256;
    constexpr int length = sampleRate / block * block;
    OursRig ours (block);
    ZitaRig zita (block);
    const auto& input = audioSecond();
    const auto& kernel = kernels().channels[0][0];
    double peak = 0.0, oursError = 0.0, zitaError = 0.0;
    for (int start = 0; start < length; start += block)
    {
        ours.process (input.data() + start, block);
        zita.process (input.data() + start, block);
        for (int i = 0; i < block; ++i)
        {
            const int n = start + i;
            if (n < sampleRate / 2)
                continue;
            double direct = 0.0;
            for (int k = 0; k <= std::min (n, kernelLengths[0] - 1); ++k)
                direct += (double) kernel[(size_t) k] * (double) input[(size_t) (n - k)];
            peak = std::max (peak, std::abs (direct));
            oursError = std::max (oursError, std::abs (ours.output (0, 0)[i] - direct));
            zitaError = std::max (zitaError, std::abs (zita.output (0, 0)[i] - direct));
        }
    }
    std::printf ("Against direct convolution (24000-sample kernel, block 256, second half-second), largest error relative to the peak: "
                 "ours %.2e, zita-convolver %.2e (%ld late cycles)\n\n",
                 oursError / peak, zitaError / peak, zita.lateCycles);
}
} // namespace

int main (int argc, char** argv)
{
    if (! ProcessCpuRatios::initialise (argc, argv))
        return 1;

    printAgreement();

    std::vector<ProcessCpuRatios::Comparison> comparisons;
    for (const int block : engineBlocks)
    {
        const auto suffix = "/" + std::to_string (block);
        registerRender ("render_second/ours" + suffix, renderSeconds<OursRig>, block);
        registerRender ("render_second/zita" + suffix, renderSeconds<ZitaRig>, block);
        registerRender ("render_second/juce" + suffix, renderSeconds<JuceRig>, block);
        comparisons.push_back ({ "one second, block " + std::to_string (block) + ": ours / zita-convolver",
                                 "render_second/ours" + suffix, "render_second/zita" + suffix, 1.0 });
        comparisons.push_back ({ "one second, block " + std::to_string (block) + ": ours / juce::dsp::Convolution",
                                 "render_second/ours" + suffix, "render_second/juce" + suffix, 0.0 });
    }

    // Blocks that do not divide into the head: every block split across calls once.
    for (const int block : { 1, 1000 })
    {
        const auto suffix = "/" + std::to_string (block);
        registerRender ("render_second/ours" + suffix, renderSeconds<OursRig>, block);
        registerRender ("render_second/juce" + suffix, renderSeconds<JuceRig>, block);
        comparisons.push_back ({ "one second, block " + std::to_string (block) + ": ours / juce::dsp::Convolution",
                                 "render_second/ours" + suffix, "render_second/juce" + suffix, 0.0 });
    }

    for (const int block : { 64, 1024 })
    {
        const auto suffix = "/" + std::to_string (block);
        benchmark::RegisterBenchmark (("worst_block/ours" + suffix).c_str(), worstBlock<OursRig>, block)->Iterations (1)->Repetitions (1);
        benchmark::RegisterBenchmark (("worst_block/juce" + suffix).c_str(), worstBlock<JuceRig>, block)->Iterations (1)->Repetitions (1);
    }

    for (const int block : { 64, 1024 })
        benchmark::RegisterBenchmark (("hand_over_block/ours/" + std::to_string (block)).c_str(), handOverBlock, block)
            ->Iterations (1)
            ->Repetitions (1);

    benchmark::RegisterBenchmark ("install/focal_and_environment", kernelInstall)->Unit (benchmark::kMicrosecond)->MinTime (0.2);
    benchmark::RegisterBenchmark ("fft/juce_complex_8192", juceComplexFft8192)->Unit (benchmark::kMicrosecond)->MinTime (0.2);
    comparisons.push_back ({ "kernel install (focal 24000 + environment 4096, stereo) / one 8192-point FFT",
                             "install/focal_and_environment", "fft/juce_complex_8192", 0.0 });

    for (const int n : { 128, 512, 2048, 8192 })
    {
        const auto suffix = "/" + std::to_string (n);
        benchmark::RegisterBenchmark (("fft/fftw_real_pair" + suffix).c_str(), fftwRealPair, n)->Unit (benchmark::kMicrosecond)->MinTime (0.1);
        benchmark::RegisterBenchmark (("fft/juce_real_pair" + suffix).c_str(), juceRealPair, n)->Unit (benchmark::kMicrosecond)->MinTime (0.1);
        comparisons.push_back ({ "real FFT forward + inverse, " + std::to_string (n) + " points: FFTW / JUCE",
                                 "fft/fftw_real_pair/" + std::to_string (n), "fft/juce_real_pair/" + std::to_string (n), 0.0 });
    }

    ProcessCpuRatios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios ("Ratios of process CPU time (fastest repetition of each side)", comparisons);
    benchmark::Shutdown();
    return 0;
}
