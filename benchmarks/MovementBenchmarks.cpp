// The cost of single processBlock calls while a source moves: every 50 ms of audio a move of
// Pan and Depth, the delay time every 100 ms, and in the "focal" cases the focal mode every
// 200 ms too (the Courtyard, echo and send on); the same calls with the source still show what
// the partition schedule costs by itself.
//
// Two ways: "schedule" plays three identical runs back to back with each block's kernels built
// right after it, and takes each call's least cost, so what the machine adds now and then drops
// out; "paced" plays in real time on a thread of its own while the message thread builds the
// kernels, as a host does. Beside each processBlock call, on the same thread, a reference that
// does the same work on every call (uniformly partitioned convolution, juce::dsp::Convolution)
// is timed: its spread is the share of the figures that the machine, not the plug-in, puts there.
//
// Costs are the audio thread's CPU time per call. Figures, with the goals beside them.

#include "ProcessCpuRatios.h"
#include "RenderRig.h"
#include "shared/ParameterIds.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Case
{
    double sampleRate;
    int block;
    bool moving;
    bool focalMoves = false;
};

double secondsPerCase = 10.0;

/** Slowest 0.1 % (the mean of the slowest thousandth of the calls), mean and slowest. */
struct Spread
{
    double averageUs = 0.0, slowestThousandthUs = 0.0, slowestUs = 0.0;

    static Spread of (std::vector<double> seconds)
    {
        Spread s;
        if (seconds.empty())
            return s;
        std::sort (seconds.begin(), seconds.end());
        double sum = 0.0;
        for (const double t : seconds)
            sum += t;
        s.averageUs = 1.0e6 * sum / (double) seconds.size();
        const auto tail = std::max<size_t> (1, seconds.size() / 1000);
        double tailSum = 0.0;
        for (size_t i = seconds.size() - tail; i < seconds.size(); ++i)
            tailSum += seconds[i];
        s.slowestThousandthUs = 1.0e6 * tailSum / (double) tail;
        s.slowestUs = 1.0e6 * seconds.back();
        return s;
    }

    double tailOverAverage() const { return averageUs > 0.0 ? slowestThousandthUs / averageUs : 0.0; }
};

struct Result
{
    Spread processor, reference;
    int moves = 0;
    long lateBlocks = 0; // blocks that started after their real-time deadline
};

std::map<std::string, Result> results;

void setParameter (OstrelAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Uniform partitions of the block size over a fixed 4096-sample stereo kernel. */
std::unique_ptr<juce::dsp::Convolution> makeReference (double sampleRate, int block)
{
    auto engine = std::make_unique<juce::dsp::Convolution>();
    juce::AudioBuffer<float> kernel (2, 4096);
    const auto values = RenderRig::noise (2 * 4096, 11);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            kernel.setSample (c, i, values[(size_t) (c * 4096 + i)] * std::exp (-(float) i / 800.0f));
    engine->loadImpulseResponse (std::move (kernel), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                 juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    engine->prepare ({ sampleRate, (juce::uint32) block, 2 });
    engine->reset();
    return engine;
}

/** The costs of every call of one run. */
struct Costs
{
    std::vector<double> processor, reference;
    int moves = 0;
    long lateBlocks = 0;
};

enum class Pacing
{
    realTime,    // blocks at the audio rate; the message thread builds the kernels meanwhile
    inlineBuilds // blocks back to back; the kernels a block requested are built right after it, untimed
};

Costs play (const Case& c, Pacing pacing)
{
    auto processor = std::make_unique<OstrelAudioProcessor>();
    {
        auto layout = processor->getBusesLayout();
        layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        processor->setBusesLayout (layout);
    }
    namespace id = ParameterIds;
    setParameter (*processor, id::focal, 1.0f); // Medium: Pan and Depth change the spatial kernel
    setParameter (*processor, id::environment, 3.0f);
    setParameter (*processor, id::pan, 0.35f);
    setParameter (*processor, id::depth, 0.3f);
    setParameter (*processor, id::delayTime, 0.3f);
    setParameter (*processor, id::wetSend, 1.0f);
    setParameter (*processor, id::sendToReverb, 1.0f);
    processor->setRateAndBufferSizeDetails (c.sampleRate, c.block);
    processor->prepareToPlay (c.sampleRate, c.block);

    auto reference = makeReference (c.sampleRate, c.block);

    const auto input = RenderRig::noise ((size_t) c.sampleRate + (size_t) c.block, 0x9E3779B9u);
    const int blocks = (int) (secondsPerCase * c.sampleRate / c.block);
    const int warmUpBlocks = (int) (2.0 * c.sampleRate / c.block);
    const int blocksPerMove = std::max (1, (int) std::lround (0.05 * c.sampleRate / c.block));

    Costs costs;
    costs.processor.reserve ((size_t) blocks);
    costs.reference.reserve ((size_t) blocks);

    const juce::ScopedNoDenormals noDenormals;
    juce::AudioBuffer<float> buffer (4, c.block), referenceOut (2, c.block);
    juce::MidiBuffer midi;
    juce::Random random (17);
    const auto period = std::chrono::duration<double> (c.block / c.sampleRate);
    auto deadline = std::chrono::steady_clock::now();
    int position = 0;

    for (int b = 0; b < warmUpBlocks + blocks; ++b)
    {
        const bool counted = b >= warmUpBlocks;
        if (c.moving && b % blocksPerMove == 0)
        {
            // As host automation arrives: on the audio thread, before the block.
            const int move = b / blocksPerMove;
            setParameter (*processor, id::pan, random.nextFloat());
            setParameter (*processor, id::depth, random.nextFloat());
            if (move % 2 == 0)
                setParameter (*processor, id::delayTime, random.nextFloat());
            if (c.focalMoves && move % 4 == 0)
                setParameter (*processor, id::focal, (float) (1 + (move / 4) % 3));
            if (counted)
                ++costs.moves;
        }

        const float* source = input.data() + position;
        position = position + 2 * c.block <= (int) c.sampleRate ? position + c.block : 0;
        buffer.clear();
        buffer.copyFrom (0, 0, source, c.block);

        const double before = ProcessCpuRatios::threadSeconds();
        processor->processBlock (buffer, midi);
        const double between = ProcessCpuRatios::threadSeconds();
        {
            const float* channels[2] = { source, source };
            juce::dsp::AudioBlock<const float> in (channels, 2, (size_t) c.block);
            juce::dsp::AudioBlock<float> out (referenceOut);
            reference->process (juce::dsp::ProcessContextNonReplacing<float> (in, out));
        }
        const double after = ProcessCpuRatios::threadSeconds();
        benchmark::DoNotOptimize (referenceOut.getReadPointer (0));

        if (counted)
        {
            costs.processor.push_back (between - before);
            costs.reference.push_back (after - between);
        }

        if (pacing == Pacing::inlineBuilds)
        {
            processor->handleAsyncUpdate();
            continue;
        }

        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
        if (std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_until (deadline);
        else if (counted)
            ++costs.lateBlocks;
    }

    processor->releaseResources();
    return costs;
}

/** Each call's least cost over identical runs: what the machine adds to a call now and then
    (preemption, a neighbour's cache traffic) drops out, what the schedule puts on it stays. */
std::vector<double> leastAtEachCall (const std::vector<std::vector<double>>& runs)
{
    std::vector<double> least = runs.front();
    for (const auto& run : runs)
        for (size_t i = 0; i < std::min (least.size(), run.size()); ++i)
            least[i] = std::min (least[i], run[i]);
    return least;
}

Result resultOf (Costs costs)
{
    Result result;
    result.moves = costs.moves;
    result.lateBlocks = costs.lateBlocks;
    result.processor = Spread::of (std::move (costs.processor));
    result.reference = Spread::of (std::move (costs.reference));
    return result;
}

std::string nameOf (const Case& c)
{
    return std::string (! c.moving ? "still/" : c.focalMoves ? "moving_focal/"
                                                             : "moving/")
         + std::to_string ((int) (c.sampleRate / 1000)) + "k/"
         + std::to_string (c.block);
}

void report (benchmark::State& state, const Result& result)
{
    state.counters["average_us"] = result.processor.averageUs;
    state.counters["slowest_0.1%_us"] = result.processor.slowestThousandthUs;
    state.counters["slowest_us"] = result.processor.slowestUs;
    state.counters["tail_over_average"] = result.processor.tailOverAverage();
    state.counters["reference_tail_over_average"] = result.reference.tailOverAverage();
    state.counters["moves"] = result.moves;
    state.counters["late_blocks"] = (double) result.lateBlocks;
}

/** Real time, as a host plays: the machine's disturbances are in the figures. */
void pacedCase (benchmark::State& state, Case c)
{
    Result result;
    for (auto _ : state)
        result = resultOf (play (c, Pacing::realTime));
    results["paced/" + nameOf (c)] = result;
    report (state, result);
}

/** Three identical runs with the builds inline, each call's least cost: the schedule's share. */
void scheduleCase (benchmark::State& state, Case c)
{
    Result result;
    for (auto _ : state)
    {
        std::vector<std::vector<double>> processorRuns, referenceRuns;
        Costs last;
        for (int run = 0; run < 3; ++run)
        {
            last = play (c, Pacing::inlineBuilds);
            processorRuns.push_back (last.processor);
            referenceRuns.push_back (last.reference);
        }
        last.processor = leastAtEachCall (processorRuns);
        last.reference = leastAtEachCall (referenceRuns);
        result = resultOf (std::move (last));
    }
    results["schedule/" + nameOf (c)] = result;
    report (state, result);
}

void printTable (const char* kind, const char* heading, const std::vector<Case>& cases)
{
    std::printf ("\n%s\n", heading);
    std::printf ("%-16s %9s %11s %9s %9s | %-29s | %s\n", "case", "average", "slowest0.1%", "slowest", "0.1%/avg",
                 "reference avg, 0.1%, 0.1%/avg", "0.1% / block's budget");
    for (const auto& c : cases)
    {
        const auto& r = results[std::string (kind) + "/" + nameOf (c)];
        const double budgetUs = 1.0e6 * c.block / c.sampleRate;
        std::printf ("%-16s %7.1fus %9.1fus %7.1fus %8.2fx | %7.1fus %8.1fus %8.2fx | %.3f\n", nameOf (c).c_str(),
                     r.processor.averageUs, r.processor.slowestThousandthUs, r.processor.slowestUs,
                     r.processor.tailOverAverage(), r.reference.averageUs, r.reference.slowestThousandthUs,
                     r.reference.tailOverAverage(), r.processor.slowestThousandthUs / budgetUs);
        if (r.lateBlocks > 0)
            std::printf ("%-16s %ld blocks started after their real-time deadline\n", "", r.lateBlocks);
    }
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--seconds=", 10) == 0)
            secondsPerCase = std::max (1.0, std::atof (argv[i] + 10));

    benchmark::Initialize (&argc, argv);

    {
        const auto probe = RenderRig::makePreparedProcessor ({}, 256);
        if (const auto problem = RenderRig::modelProblem (*probe); ! problem.empty())
        {
            std::fprintf (stderr, "The model files did not load (%s): build the LumivoxModelData target first.\n", problem.c_str());
            return 1;
        }
    }

    std::vector<Case> cases;
    for (const auto& [rate, block] : { std::pair { 48000.0, 64 }, std::pair { 192000.0, 32 } })
        for (const auto& [moving, focal] : { std::pair { false, false }, std::pair { true, false }, std::pair { true, true } })
            cases.push_back ({ rate, block, moving, focal });
    for (const auto& c : cases)
    {
        benchmark::RegisterBenchmark (("schedule/" + nameOf (c)).c_str(), scheduleCase, c)->Iterations (1)->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("paced/" + nameOf (c)).c_str(), pacedCase, c)->Iterations (1)->Unit (benchmark::kMillisecond);
    }

    // The inline-build runs need no message loop (none runs yet, so nothing else builds).
    // Then this thread becomes the message thread, where the kernels the moves request are
    // built, and the paced runs play on another, as a host's audio thread does.
    benchmark::ConsoleReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter, "schedule/");
    std::thread player ([&reporter] {
        benchmark::RunSpecifiedBenchmarks (&reporter, "paced/");
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    player.join();

    std::printf ("\nprocessBlock per call, %.0f s of audio a case; a move every 50 ms (Pan, Depth; delay time every 100 ms, "
                 "focal every 200 ms)\nor the source still; goals: slowest 0.1 %% (mean of the slowest thousandth) at most "
                 "4x the average, and at 192 kHz / 32 at most 0.25 of the block's budget\n",
                 secondsPerCase);
    printTable ("schedule", "Each call's least CPU time over three identical runs, kernels built right after the block that asked:", cases);
    printTable ("paced", "Played in real time, kernels built on the message thread meanwhile (the machine's share shows in the reference):", cases);
    benchmark::Shutdown();
    return 0;
}
