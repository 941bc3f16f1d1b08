#include "InMemoryModels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <chrono>
#include <cstring>
#include <vector>

// The host's thread prepares and renders while another thread plays the message thread's
// part (the wake timer and handleAsyncUpdate), as in a real VST3 host on Linux.
namespace
{
void setParameter (OstrelAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Runs handleAsyncUpdate in a loop on its own thread until destroyed. */
class MessageThreadBuilder
{
public:
    explicit MessageThreadBuilder (OstrelAudioProcessor& p)
        : thread ([this, &p] {
              while (! stop.load())
              {
                  p.handleAsyncUpdate();
                  std::this_thread::yield();
              }
          })
    {
    }

    ~MessageThreadBuilder()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

/** Bit for bit, channel by channel. */
::testing::AssertionResult identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return ::testing::AssertionFailure() << "channel " << c << " differs";
    return ::testing::AssertionSuccess();
}

/** Renders blocks of a constant 1 and returns the last left and right samples. */
std::pair<float, float> renderConstant (OstrelAudioProcessor& p, int blockSize, int blocks)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 1.0f, blockSize);
        p.processBlock (buffer, midi);
    }
    return { buffer.getSample (0, blockSize - 1), buffer.getSample (1, blockSize - 1) };
}
} // namespace

TEST (PreparationAndBuilds, ChurnOfPreparationsAgainstARunningBuilderNeverFaults)
{
    struct Setting
    {
        double rate;
        int block;
    };
    const Setting settings[] = { { 48000.0, 256 }, { 96000.0, 512 }, { 44100.0, 128 }, { 48000.0, 32 }, { 88200.0, 1024 }, { 48000.0, 4096 }, { 44100.0, 64 }, { 192000.0, 2048 } };

    juce::Random random (7);
    for (int instance = 0; instance < 3; ++instance)
    {
        InMemoryModelProcessor processor;
        processor.setNonRealtime (false);
        const MessageThreadBuilder builder (processor);

        for (int round = 0; round < 120; ++round)
        {
            const auto& s = settings[(size_t) random.nextInt ((int) std::size (settings))];
            SCOPED_TRACE (testing::Message() << "instance " << instance << ", round " << round
                                             << ", " << s.rate << " Hz, block " << s.block);

            // Shaping parameters move before preparing, so builds are requested at once.
            setParameter (processor, ParameterIds::pan, random.nextFloat());
            setParameter (processor, ParameterIds::depth, random.nextFloat());
            setParameter (processor, ParameterIds::delayTime, random.nextFloat());
            setParameter (processor, ParameterIds::focal, (float) random.nextInt (4));
            setParameter (processor, ParameterIds::environment, (float) random.nextInt (16));
            processor.prepareToPlay (s.rate, s.block);

            juce::AudioBuffer<float> buffer (2, s.block);
            juce::MidiBuffer midi;
            for (int b = 0; b < 6; ++b)
            {
                setParameter (processor, ParameterIds::pan, random.nextFloat());
                buffer.clear();
                juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, s.block);
                processor.processBlock (buffer, midi);
                ASSERT_TRUE (allFinite (buffer));
            }

            // Half the rounds release first; the others prepare again straight away.
            if (random.nextBool())
                processor.releaseResources();
        }
    }
}

TEST (PreparationAndBuilds, PreparationInstallsTheKernelsOfThatMomentInBothSlots)
{
    // Released, Pan moved, prepared at once: the first blocks already play the new place.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        SCOPED_TRACE (attempt);
        InMemoryModelProcessor processor;
        processor.setNonRealtime (false);
        setParameter (processor, ParameterIds::pan, 0.25f);
        processor.prepareToPlay (48000.0, 256);
        EXPECT_NEAR (renderConstant (processor, 256, 4).first, 0.25f, 1e-4f);

        processor.releaseResources();
        setParameter (processor, ParameterIds::pan, 0.875f);
        processor.prepareToPlay (48000.0, 256);
        for (int block = 0; block < 10; ++block)
            ASSERT_NEAR (renderConstant (processor, 256, 1).first, 0.875f, 1e-4f) << "block " << block;

        // A later move still builds and lands in the other slot.
        setParameter (processor, ParameterIds::pan, 0.5f);
        renderConstant (processor, 256, 1);
        processor.handleAsyncUpdate();
        EXPECT_NEAR (renderConstant (processor, 256, 40).first, 0.5f, 1e-4f);
    }
}

TEST (PreparationAndBuilds, NonFiniteInputNeverPoisonsTheOutput)
{
    constexpr int blockSize = 256;
    constexpr int total = blockSize * 188;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                          -1.0e-40f };

    juce::Random random (3);
    std::vector<float> clean ((size_t) total);
    for (auto& x : clean)
        x = random.nextFloat() - 0.5f;

    // Bad samples scattered over the first quarter second only.
    auto poisoned = clean;
    int lastBad = 0;
    for (int k = 0; k < 80; ++k)
    {
        const int at = random.nextInt (12000);
        poisoned[(size_t) at] = bad[k % (int) std::size (bad)];
        lastBad = juce::jmax (lastBad, at);
    }

    const auto render = [&] (const std::vector<float>& input) {
        InMemoryModelProcessor processor;
        processor.setNonRealtime (true);
        setParameter (processor, ParameterIds::pan, 0.3f);
        setParameter (processor, ParameterIds::delayTime, 0.5f);
        setParameter (processor, ParameterIds::environment, 4.0f);
        processor.prepareToPlay (48000.0, blockSize);

        juce::AudioBuffer<float> out (2, total);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += blockSize)
        {
            buffer.clear();
            buffer.copyFrom (0, 0, input.data() + start, blockSize);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, buffer, c, 0, blockSize);
        }
        return out;
    };

    const auto withBadSamples = render (poisoned);
    const auto reference = render (clean);
    ASSERT_TRUE (allFinite (withBadSamples));

    // Once the longest kernel has heard only clean input, nothing of the bad samples remains.
    const int from = lastBad + 1 + InMemoryModels::delayModel().impulseLength + blockSize;
    ASSERT_LT (from, total);
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < total; ++i)
            ASSERT_NEAR (withBadSamples.getSample (c, i), reference.getSample (c, i), 1e-5f)
                << "channel " << c << ", sample " << i;
}

TEST (PreparationAndBuilds, OfflineRenderIsTheSameWhileTheMessageThreadRuns)
{
    constexpr int blockSize = 128;
    constexpr int blocks = 600;

    const auto render = [] {
        InMemoryModelProcessor processor;
        processor.setNonRealtime (true);
        processor.prepareToPlay (48000.0, blockSize);
        const MessageThreadBuilder builder (processor);

        juce::AudioBuffer<float> out (2, blockSize * blocks);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            // Automation moves every few blocks, as a bounce of a written lane does.
            if (b % 5 == 0)
            {
                setParameter (processor, ParameterIds::pan, 0.5f + 0.45f * std::sin ((float) b * 0.03f));
                setParameter (processor, ParameterIds::delayTime, 0.3f + 0.2f * std::cos ((float) b * 0.02f));
            }
            buffer.clear();
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, blockSize);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, b * blockSize, buffer, c, 0, blockSize);
        }
        return out;
    };

    const auto first = render();
    for (int run = 0; run < 3; ++run)
    {
        ASSERT_TRUE (identical (first, render())) << "run " << run;
    }
}

TEST (PreparationAndBuilds, OfflineRenderWaitsForABuildTheMessageThreadBegan)
{
    // A move requested while the host still played in real time, its build begun on the message
    // thread, then the host bounces: the crossfade must start on the same block as when the
    // render builds the kernel itself.
    constexpr int blockSize = 64;
    constexpr int blocks = 200;

    const auto render = [] (bool messageThreadBuilds) {
        OstrelAudioProcessor processor;
        processor.setNonRealtime (false);
        setParameter (processor, ParameterIds::environment, 5.0f);
        processor.prepareToPlay (48000.0, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto block = [&] {
            buffer.clear();
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, blockSize);
            processor.processBlock (buffer, midi);
        };

        setParameter (processor, ParameterIds::focal, 2.0f);
        setParameter (processor, ParameterIds::pan, 0.1f);
        block(); // raises the request

        std::thread messageThread;
        if (messageThreadBuilds)
        {
            messageThread = std::thread ([&] { processor.handleAsyncUpdate(); });
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }

        processor.setNonRealtime (true);
        juce::AudioBuffer<float> out (2, blockSize * blocks);
        for (int b = 0; b < blocks; ++b)
        {
            block();
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, b * blockSize, buffer, c, 0, blockSize);
        }
        if (messageThread.joinable())
            messageThread.join();
        return out;
    };

    const auto reference = render (false);
    ASSERT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.0f);
    for (int run = 0; run < 5; ++run)
    {
        ASSERT_TRUE (identical (reference, render (true))) << "run " << run;
    }
}

TEST (PreparationAndBuilds, NoBuildLandsInASlotThatIsFadingIn)
{
    // A source jumping every block, at the shortest warm-ups, with the builder running flat out:
    // on a constant input the single-tap kernels make every crossfade a straight line, so a
    // kernel replaced in the middle of one shows as a step no fade makes.
    constexpr double rate = 192000.0;
    constexpr int blockSize = 16;
    InMemoryModelProcessor processor;
    processor.setNonRealtime (false);
    processor.prepareToPlay (rate, blockSize);
    const MessageThreadBuilder builder (processor);

    const float fadeSamples = (float) rate * 0.04f;
    const float largestFadeStep = 1.0f / fadeSamples;
    juce::Random random (11);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    float previous = renderConstant (processor, blockSize, 40).first;
    for (int b = 0; b < 60000; ++b)
    {
        setParameter (processor, ParameterIds::pan, random.nextFloat());
        buffer.clear();
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 1.0f, blockSize);
        processor.processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
        {
            const float now = buffer.getSample (0, i);
            ASSERT_LE (std::abs (now - previous), 1.5f * largestFadeStep) << "block " << b << ", sample " << i;
            previous = now;
        }
    }
}

TEST (PreparationAndBuilds, InstancesPreparingOnSeveralHostThreadsAtOncePlanSafely)
{
    // The plug-in's FFTW is a copy of its own, so only its instances reach that planner (other
    // FFTW users in a host's process are FftwNeighbour's case, through the bundle): instances
    // prepare on two host threads at once while another plays, as when a session opens, and
    // the planner lock must keep the planner and the shared plans whole. ASan and TSan runs
    // watch it.
    InMemoryModelProcessor playing;
    playing.prepareToPlay (48000.0, 256);

    const auto host = [] (int seed) {
        juce::Random random (seed);
        const int blocks[] = { 32, 64, 128, 256, 512, 1024, 2048, 4096 };
        for (int round = 0; round < 40; ++round)
        {
            InMemoryModelProcessor processor;
            processor.prepareToPlay (round % 2 == 0 ? 48000.0 : 96000.0, blocks[random.nextInt (8)]);
            processor.releaseResources();
        }
    };
    std::atomic<int> hostsDone { 0 };
    std::thread firstHost ([&] { host (1); ++hostsDone; });
    std::thread secondHost ([&] { host (2); ++hostsDone; });

    // Meanwhile the first instance plays through the shared plans of the same sizes.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    juce::Random random (3);
    bool finite = true;
    while (hostsDone.load() < 2)
    {
        for (int i = 0; i < 256; ++i)
            buffer.setSample (0, i, random.nextFloat() - 0.5f);
        buffer.clear (1, 0, 256);
        playing.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                finite = finite && std::isfinite (buffer.getSample (c, i));
    }
    firstHost.join();
    secondHost.join();
    EXPECT_TRUE (finite);
}
