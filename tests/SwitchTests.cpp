#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

// What a mixing engineer flips while a tone plays: the bypasses, the send and the room. A
// switch may change the sound, but never with a step larger than the steady signal's own, a
// swell in level, or audio from before a bypass.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

struct Rendered
{
    juce::AudioBuffer<float> main, send;
};

class Switches : public ::testing::Test
{
public:
    OstrelAudioProcessor processor;
    long phase = 0;
    bool hostBypassed = false;

    void SetUp() override
    {
        phase = 0;
        hostBypassed = false;
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

        auto layout = processor.getBusesLayout();
        layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.setNonRealtime (true);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        set (ParameterIds::focal, 1.0f);
        set (ParameterIds::pan, 0.3f);
        set (ParameterIds::depth, 0.3f);
        set (ParameterIds::delayTime, 0.3f);
        processor.prepareToPlay (sampleRate, blockSize);
        ASSERT_TRUE (processor.isRuntimeModelLoaded() && processor.isDelayModelLoaded() && processor.isEnvironmentModelLoaded())
            << processor.getStatusText();
    }

    void set (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    float tone (long n) const
    {
        return 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 500.0 * (double) n / sampleRate);
    }

    /** Renders blocks of input (the tone unless given); perBlock runs before each block. */
    Rendered render (int blocks, const std::function<void (int)>& perBlock = {},
                     const std::function<float (long)>& input = {})
    {
        Rendered out { juce::AudioBuffer<float> (2, blocks * blockSize), juce::AudioBuffer<float> (2, blocks * blockSize) };
        juce::AudioBuffer<float> buffer (4, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            if (perBlock)
                perBlock (b);
            buffer.clear();
            for (int i = 0; i < blockSize; ++i, ++phase)
                buffer.setSample (0, i, input ? input (phase) : tone (phase));
            if (hostBypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
            {
                out.main.copyFrom (c, b * blockSize, buffer, c, 0, blockSize);
                out.send.copyFrom (c, b * blockSize, buffer, 2 + c, 0, blockSize);
            }
        }
        return out;
    }

    /** White noise for blocks blocks, as render's input. */
    static std::function<float (long)> noise (int blocks, int seed)
    {
        auto samples = std::make_shared<std::vector<float>> ((size_t) (blocks * blockSize));
        juce::Random random (seed);
        for (auto& x : *samples)
            x = 0.5f * (random.nextFloat() - 0.5f);
        return [samples] (long n) { return (*samples)[(size_t) n]; };
    }

    static float largestStep (const juce::AudioBuffer<float>& b, int from, int to)
    {
        float largest = 0.0f;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = juce::jmax (1, from); i < to; ++i)
                largest = juce::jmax (largest, std::abs (b.getSample (c, i) - b.getSample (c, i - 1)));
        return largest;
    }

    /** Level in dB of both channels over [from, to). */
    static double levelDb (const juce::AudioBuffer<float>& b, int from, int to)
    {
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = from; i < to; ++i)
                sum += (double) b.getSample (c, i) * b.getSample (c, i);
        return 10.0 * std::log10 (sum / (double) (to - from) + 1e-30);
    }
};

struct SwitchCase
{
    const char* name;
    std::function<void (Switches&)> before; // settings the tone starts with
    std::function<void (Switches&)> flip;   // the switch, between two blocks
    bool onSend;                            // judged on the send pair rather than the main pair
};

TEST_F (Switches, NoSwitchStepsBeyondTheSteadySignal)
{
    const auto soft = [] (bool on) { return [on] (Switches& s) { s.set (ParameterIds::softBypass, on ? 1.0f : 0.0f); }; };
    const auto host = [] (bool on) { return [on] (Switches& s) { s.hostBypassed = on; }; };
    const auto send = [] (bool on) { return [on] (Switches& s) { s.set (ParameterIds::sendToReverb, on ? 1.0f : 0.0f); }; };
    const auto none = [] (Switches&) {};

    const SwitchCase cases[] = {
        { "soft bypass on", none, soft (true), false },
        { "soft bypass off", soft (true), soft (false), false },
        { "host bypass on", none, host (true), false },
        { "host bypass off", host (true), host (false), false },
        { "send on", none, send (true), true },
        { "send off", send (true), send (false), true },
        { "wet send", send (true), [] (Switches& s) { s.set (ParameterIds::wetSend, 1.0f); }, false },
        { "environment", none, [] (Switches& s) { s.set (ParameterIds::environment, 9.0f); }, false },
    };

    for (const auto& c : cases)
    {
        SetUp();
        set (ParameterIds::environment, 5.0f); // reflections on the send
        c.before (*this);
        constexpr int settleBlocks = 150, switchBlock = 200, blocks = 400;
        const auto out = render (blocks, [&] (int b) { if (b == switchBlock) c.flip (*this); });
        const auto& judged = c.onSend ? out.send : out.main;

        const int switchAt = switchBlock * blockSize;
        // Steady before the switch, and well after its fades (warm-ups included).
        const float steady = juce::jmax (largestStep (judged, settleBlocks * blockSize, switchAt),
                                         largestStep (judged, (blocks - 40) * blockSize, blocks * blockSize));
        const float atSwitch = largestStep (judged, switchAt, (blocks - 40) * blockSize);
        ASSERT_GT (steady, 1e-4f) << c.name;
        std::cout << "[ figures  ] " << c.name << ": largest step at the switch " << atSwitch / steady << "x the steady one\n";
        EXPECT_LE (atSwitch, 1.25f * steady) << c.name << ": step " << atSwitch / steady << "x the steady one";
    }
}

TEST_F (Switches, MainLevelHoldsThroughASendOrRoomChange)
{
    struct LevelCase
    {
        const char* name;
        std::function<void (Switches&)> flip;
        double allowedRiseDb;
    };
    const LevelCase cases[] = {
        // The main kernel does not change at all: its level must not either.
        { "wet send", [] (Switches& s) { s.set (ParameterIds::wetSend, 1.0f); }, 0.5 },
        { "environment", [] (Switches& s) { s.set (ParameterIds::environment, 5.0f); }, 1.0 },
        { "environment to another", [] (Switches& s) { s.set (ParameterIds::environment, 9.0f); }, 1.0 },
    };

    for (const auto& c : cases)
    {
        SetUp();
        if (std::string (c.name) == "environment to another")
            set (ParameterIds::environment, 2.0f);
        constexpr int switchBlock = 200, blocks = 400;
        const auto out = render (blocks, [&] (int b) { if (b == switchBlock) c.flip (*this); });

        // 10 ms windows (five periods of the tone) over the whole change.
        constexpr int window = 480;
        const double before = levelDb (out.main, switchBlock * blockSize - 20 * window, switchBlock * blockSize);
        const double after = levelDb (out.main, blocks * blockSize - 20 * window, blocks * blockSize);
        double highest = -1000.0;
        for (int start = switchBlock * blockSize; start + window <= blocks * blockSize; start += window / 4)
            highest = juce::jmax (highest, levelDb (out.main, start, start + window));

        std::cout << "[ figures  ] " << c.name << ": main level before " << before << " dB, after " << after
                  << " dB, highest 10 ms window " << highest << " dB\n";
        EXPECT_LE (highest, juce::jmax (before, after) + c.allowedRiseDb)
            << c.name << ": before " << before << " dB, after " << after << " dB, highest " << highest << " dB";
    }
}

TEST_F (Switches, HostBypassPassesTheSourceOnBothChannels)
{
    set (ParameterIds::outputGain, -6.0f);
    hostBypassed = true;
    juce::Random random (3);
    const auto out = render (100, {}, [&] (long) { return random.nextFloat() - 0.5f; });

    // After the fade, left and right both carry the input times the output gain.
    const float gain = std::pow (10.0f, -6.0f / 20.0f);
    juce::Random again (3);
    for (int i = 0; i < out.main.getNumSamples(); ++i)
    {
        const float expected = (again.nextFloat() - 0.5f) * gain;
        if (i < 20 * blockSize)
            continue;
        ASSERT_NEAR (out.main.getSample (0, i), expected, 1e-6f) << "sample " << i;
        ASSERT_NEAR (out.main.getSample (1, i), expected, 1e-6f) << "sample " << i;
        ASSERT_EQ (out.send.getSample (0, i), 0.0f);
    }
}

TEST_F (Switches, NothingFromBeforeABypassPlaysAfterIt)
{
    struct BypassCase
    {
        const char* name;
        std::function<void (Switches&, bool)> bypass;
    };
    const BypassCase cases[] = {
        { "soft", [] (Switches& s, bool on) { s.set (ParameterIds::softBypass, on ? 1.0f : 0.0f); } },
        { "host", [] (Switches& s, bool on) { s.hostBypassed = on; } },
    };

    for (const auto& c : cases)
    {
        SetUp();
        set (ParameterIds::environment, 5.0f);
        set (ParameterIds::sendToReverb, 1.0f);
        set (ParameterIds::delayTime, 0.6f); // an echo that rings long after the bypass starts

        // Noise, bypassed while it plays, silence from then on, the bypass ended in the silence.
        constexpr int noiseBlocks = 200, bypassOn = 195, bypassOff = 220, blocks = 600;
        juce::Random random (7);
        const auto out = render (
            blocks,
            [&] (int b) {
                if (b == bypassOn)
                    c.bypass (*this, true);
                if (b == bypassOff)
                    c.bypass (*this, false);
            },
            [&] (long n) { return n < (long) noiseBlocks * blockSize ? random.nextFloat() - 0.5f : 0.0f; });

        float afterBypass = 0.0f, sendAfterBypass = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = bypassOff * blockSize; i < blocks * blockSize; ++i)
            {
                afterBypass = juce::jmax (afterBypass, std::abs (out.main.getSample (ch, i)));
                sendAfterBypass = juce::jmax (sendAfterBypass, std::abs (out.send.getSample (ch, i)));
            }
        EXPECT_LT (afterBypass, 1e-6f) << c.name;
        EXPECT_LT (sendAfterBypass, 1e-6f) << c.name;
    }
}
} // namespace

// While the send is off its slot rests; switched on, it must play what it would have played
// had it run all along: the same fade-in weight on both channels, then the same samples.
TEST_F (Switches, SendSwitchedOnPlaysAsIfItsSlotHadRunAllAlong)
{
    constexpr int blocks = 600, fadeBlocks = 8;
    const auto input = noise (blocks, 11);

    // Switched on off the period boundaries of every partition size: once the room's kernel
    // has arrived, and again after resting for longer than the longest kernel.
    struct OnCase
    {
        const char* name;
        int offBlock, onBlock;
    };
    const OnCase cases[] = { { "first on", -1, 3 }, { "on again", 100, 403 } };

    const auto renderSwitched = [&] (int offBlock, int onBlock) {
        SetUp();
        set (ParameterIds::environment, 3.0f);
        return render (
            blocks, [&] (int b) {
                if (b == 0 || b == onBlock)
                    set (ParameterIds::sendToReverb, b == onBlock || offBlock >= 0 ? 1.0f : 0.0f);
                if (b == offBlock)
                    set (ParameterIds::sendToReverb, 0.0f);
            },
            input);
    };
    const auto allAlong = renderSwitched (-1, 0);

    for (const auto& c : cases)
    {
        const auto late = renderSwitched (c.offBlock, c.onBlock);
        const int start = c.onBlock * blockSize, settled = (c.onBlock + fadeBlocks) * blockSize;
        float peak = 0.0f, worst = 0.0f, worstRatio = 0.0f;
        for (int i = settled; i < blocks * blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                peak = juce::jmax (peak, std::abs (allAlong.send.getSample (ch, i)));
                worst = juce::jmax (worst, std::abs (late.send.getSample (ch, i) - allAlong.send.getSample (ch, i)));
            }
        ASSERT_GT (peak, 1e-3f) << c.name;
        EXPECT_LE (worst, 1e-5f * peak) << c.name << ": the send differs by " << worst / peak << " of its peak";

        for (int i = c.offBlock < 0 ? 0 : (c.offBlock + fadeBlocks) * blockSize; i < start; ++i)
            ASSERT_EQ (late.send.getSample (0, i), 0.0f) << c.name << ": sample " << i;

        // During the fade-in each sample is the settled one times one weight, the same on both
        // channels and between 0 and 1.
        for (int i = start; i < settled; ++i)
        {
            const float b0 = allAlong.send.getSample (0, i), b1 = allAlong.send.getSample (1, i);
            if (std::abs (b0) < 0.05f * peak || std::abs (b1) < 0.05f * peak)
                continue;
            const float w0 = late.send.getSample (0, i) / b0, w1 = late.send.getSample (1, i) / b1;
            EXPECT_GE (w0, -1e-4f) << c.name << ": sample " << i;
            EXPECT_LE (w0, 1.0f + 1e-4f) << c.name << ": sample " << i;
            worstRatio = juce::jmax (worstRatio, std::abs (w0 - w1));
        }
        EXPECT_LE (worstRatio, 1e-3f) << c.name << ": the two channels' fade-in weights differ by " << worstRatio;

        for (int i = 0; i < blocks * blockSize; ++i)
            ASSERT_EQ (late.main.getSample (0, i), allAlong.main.getSample (0, i)) << c.name << ": main, sample " << i;
    }
}

// With no delay time the echo is off and its slot rests; given a delay time again, the echo
// must fade in smoothly, the same on both channels, and then sound as if its slot had run all
// along.
TEST_F (Switches, EchoTurnedOnPlaysAsIfItsSlotHadRunAllAlong)
{
    constexpr int blocks = 700;
    constexpr float delayTime = 0.3f;
    const auto input = noise (blocks, 5);

    // From a session that starts with the echo off (its slot never ran), and turned off and on
    // again after resting for longer than the longest kernel.
    struct OnCase
    {
        const char* name;
        bool offAtStart;
        int offBlock, onBlock;
    };
    const OnCase cases[] = { { "first on", true, -1, 5 }, { "on again", false, 100, 403 } };

    const auto renderSwitched = [&] (const OnCase& c) {
        SetUp();
        if (c.offAtStart)
        {
            set (ParameterIds::delayTime, 0.0f);
            processor.prepareToPlay (sampleRate, blockSize);
        }
        return render (
            blocks, [&] (int b) {
                if (b == c.offBlock)
                    set (ParameterIds::delayTime, 0.0f);
                if (b == c.onBlock)
                    set (ParameterIds::delayTime, delayTime);
            },
            input);
    };
    const auto allAlong = renderSwitched ({ "on all along", false, -1, -1 });
    const auto neverOn = renderSwitched ({ "never on", true, -1, -1 });

    // The delay's warm-up and crossfade (150 ms) and a block for the build.
    const int transition = (int) (0.15 * sampleRate) + 2 * blockSize;
    for (const auto& c : cases)
    {
        const auto late = renderSwitched (c);
        const int start = c.onBlock * blockSize, settled = start + transition;
        float peak = 0.0f, worst = 0.0f;
        for (int i = settled; i < blocks * blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                peak = juce::jmax (peak, std::abs (allAlong.main.getSample (ch, i)));
                worst = juce::jmax (worst, std::abs (late.main.getSample (ch, i) - allAlong.main.getSample (ch, i)));
            }
        ASSERT_GT (peak, 1e-3f) << c.name;
        EXPECT_LE (worst, 1e-5f * peak) << c.name << ": the output differs by " << worst / peak << " of its peak";

        // Meanwhile the echo is the settled one times one weight, the same on both channels,
        // rising from 0 to 1 without a jump.
        float lastWeight = 0.0f, largestJump = 0.0f, worstSpread = 0.0f;
        for (int i = start; i < settled; ++i)
        {
            const float e0 = allAlong.main.getSample (0, i) - neverOn.main.getSample (0, i);
            const float e1 = allAlong.main.getSample (1, i) - neverOn.main.getSample (1, i);
            if (std::abs (e0) < 0.05f * peak || std::abs (e1) < 0.05f * peak)
                continue;
            const float w0 = (late.main.getSample (0, i) - neverOn.main.getSample (0, i)) / e0;
            const float w1 = (late.main.getSample (1, i) - neverOn.main.getSample (1, i)) / e1;
            ASSERT_GE (w0, -1e-3f) << c.name << ": sample " << i;
            ASSERT_LE (w0, 1.0f + 1e-3f) << c.name << ": sample " << i;
            worstSpread = juce::jmax (worstSpread, std::abs (w0 - w1));
            largestJump = juce::jmax (largestJump, std::abs (w0 - lastWeight));
            lastWeight = w0;
        }
        EXPECT_GT (lastWeight, 0.999f) << c.name;
        EXPECT_LE (worstSpread, 1e-3f) << c.name << ": the two channels' weights differ by " << worstSpread;
        EXPECT_LE (largestJump, 0.02f) << c.name << ": the echo's weight jumps by " << largestJump;
    }
}
