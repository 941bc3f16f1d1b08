#include "InMemoryModels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace InMemoryModels;

struct Rendered
{
    juce::AudioBuffer<float> main { 2, 0 };
    juce::AudioBuffer<float> send { 2, 0 };
};

class RenderFixture : public ::testing::Test
{
protected:
    InMemoryModelProcessor processor;

    void prepare (double rate, int block, bool withSend, bool offline = true)
    {
        blockSize = block;
        auto layout = processor.getBusesLayout();
        layout.outputBuses.getReference (1) = withSend ? juce::AudioChannelSet::stereo()
                                                       : juce::AudioChannelSet::disabled();
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.setNonRealtime (offline);
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
    }

    void set (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** Renders input through the processor in blocks of hostBlock samples (default: prepared). */
    Rendered render (const std::vector<float>& input, int hostBlock = 0)
    {
        hostBlock = hostBlock > 0 ? hostBlock : blockSize;
        const int total = (int) input.size();
        const int channels = processor.getTotalNumOutputChannels();
        Rendered out;
        out.main.setSize (2, total);
        out.send.setSize (2, total);
        out.send.clear();

        juce::AudioBuffer<float> buffer (juce::jmax (channels, 1), hostBlock);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += hostBlock)
        {
            const int n = juce::jmin (hostBlock, total - start);
            buffer.setSize (buffer.getNumChannels(), n, false, false, true);
            buffer.clear();
            buffer.copyFrom (0, 0, input.data() + start, n);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
            {
                out.main.copyFrom (c, start, buffer, c, 0, n);
                if (channels >= 4)
                    out.send.copyFrom (c, start, buffer, 2 + c, 0, n);
            }
        }
        return out;
    }

    static std::vector<float> constant (int samples, float value = 1.0f) { return std::vector<float> ((size_t) samples, value); }

    static std::vector<float> noise (int samples, int seed = 1)
    {
        juce::Random random (seed);
        std::vector<float> v ((size_t) samples);
        for (auto& x : v)
            x = random.nextFloat() - 0.5f;
        return v;
    }

    /** First sample index from which channel c stays within tolerance of value. */
    static int settlesAt (const juce::AudioBuffer<float>& b, int c, float value, float tolerance = 1e-4f)
    {
        for (int i = b.getNumSamples() - 1; i >= 0; --i)
            if (std::abs (b.getSample (c, i) - value) > tolerance)
                return i + 1;
        return 0;
    }

    /** First sample index at which channel c leaves value. */
    static int leavesAt (const juce::AudioBuffer<float>& b, int c, float value, float tolerance = 1e-4f)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (c, i) - value) > tolerance)
                return i;
        return b.getNumSamples();
    }

    int blockSize = 256;
};
} // namespace

TEST_F (RenderFixture, DryPathPassesTheInputTimesTheOutputGain)
{
    struct DryCase
    {
        const char* name;
        bool bypass, runtime, delay, environment;
    };
    const DryCase cases[] = {
        { "soft bypass", true, true, true, true },
        { "runtime model missing", false, false, true, true },
        { "delay model missing", false, true, false, true },
        { "environment model missing", false, true, true, false },
    };

    for (const auto& c : cases)
    {
        InMemoryModelProcessor p;
        p.runtimeLoads = c.runtime;
        p.delayLoads = c.delay;
        p.environmentLoads = c.environment;
        auto layout = p.getBusesLayout();
        layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (p.setBusesLayout (layout));
        const auto setParameter = [&p] (const char* id, float v) { auto* q = p.parameters.getParameter (id); q->setValueNotifyingHost (q->convertTo0to1 (v)); };
        setParameter (ParameterIds::softBypass, c.bypass ? 1.0f : 0.0f);
        setParameter (ParameterIds::inputGain, -12.0f);
        setParameter (ParameterIds::outputGain, -6.0f);
        setParameter (ParameterIds::sendToReverb, 1.0f);
        setParameter (ParameterIds::environment, 4.0f);
        p.prepareToPlay (48000.0, 128);

        juce::AudioBuffer<float> buffer (4, 128);
        juce::MidiBuffer midi;
        for (int i = 0; i < 128; ++i)
            for (int ch = 0; ch < 4; ++ch)
                buffer.setSample (ch, i, ch == 0 ? std::sin (0.1f * (float) i) : 0.7f);
        const auto expectedGain = std::pow (10.0f, -6.0f / 20.0f);

        p.processBlock (buffer, midi);
        for (int i = 0; i < 128; ++i)
        {
            const float expected = std::sin (0.1f * (float) i) * expectedGain;
            ASSERT_NEAR (buffer.getSample (0, i), expected, 1e-6f) << c.name;
            ASSERT_NEAR (buffer.getSample (1, i), expected, 1e-6f) << c.name;
        }
        EXPECT_EQ (buffer.getMagnitude (2, 0, 128), 0.0f) << c.name;
        EXPECT_EQ (buffer.getMagnitude (3, 0, 128), 0.0f) << c.name;
    }
}

TEST_F (RenderFixture, WideKernelPlacesTheSourceAndGainsApply)
{
    set (ParameterIds::pan, 0.75f);
    set (ParameterIds::inputGain, 6.0f);
    set (ParameterIds::outputGain, -3.0f);
    prepare (48000.0, 256, false);

    const auto out = render (constant (2048));
    const float gain = std::pow (10.0f, 3.0f / 20.0f);
    EXPECT_NEAR (out.main.getSample (0, 1000), 0.75f * gain, 1e-4f);
    EXPECT_NEAR (out.main.getSample (1, 1000), 0.25f * gain, 1e-4f);
}

TEST_F (RenderFixture, SendCarriesOnlyReflectionsAndOnlyWhenAskedFor)
{
    set (ParameterIds::environment, 6.0f);
    set (ParameterIds::outputGain, -12.0f);
    set (ParameterIds::focal, 1.0f);
    set (ParameterIds::depth, 0.5f);

    struct SendCase
    {
        const char* name;
        bool busEnabled, sendOn, wet;
        float expected;
    };
    const SendCase cases[] = {
        { "send on, wet off", true, true, false, 0.25f },
        { "send on, wet on", true, true, true, 0.5f },
        { "send switch off", true, false, false, 0.0f },
        { "bus disabled", false, true, false, 0.0f },
    };

    for (const auto& c : cases)
    {
        set (ParameterIds::sendToReverb, c.sendOn ? 1.0f : 0.0f);
        set (ParameterIds::wetSend, c.wet ? 1.0f : 0.0f);
        prepare (48000.0, 256, c.busEnabled);

        auto input = constant (4096, 0.0f);
        input[1024] = 1.0f;
        const auto out = render (input);
        // A single impulse in: the send holds the environment tap, unscaled by the output gain.
        EXPECT_NEAR (out.send.getSample (0, 1024 + environmentTapSample), c.expected, 1e-4f) << c.name;
        EXPECT_NEAR (out.send.getSample (1, 1024 + environmentTapSample), c.expected, 1e-4f) << c.name;
        EXPECT_NEAR (out.send.getMagnitude (0, 0, 1024 + environmentTapSample), 0.0f, 1e-6f) << c.name;
        // The main output is the focal kernel only.
        EXPECT_NEAR (out.main.getSample (0, 1024), 0.25f * std::pow (10.0f, -12.0f / 20.0f), 1e-4f) << c.name;
    }
}

TEST_F (RenderFixture, EchoLevelTimeAndOrientation)
{
    auto impulseAt1000 = constant (12000, 0.0f);
    impulseAt1000[1000] = 1.0f;
    const int echoAt = 1000 + echoSample;

    const auto echoEnergy = [] (const juce::AudioBuffer<float>& b, int channel, int from) {
        double e = 0.0;
        for (int i = from; i < from + 64; ++i)
            e += (double) b.getSample (channel, i) * b.getSample (channel, i);
        return e;
    };

    // Delay time 0: no echo at all, whatever the level.
    set (ParameterIds::delayLevel, 1.0f);
    prepare (48000.0, 256, false);
    auto out = render (impulseAt1000);
    EXPECT_EQ (echoEnergy (out.main, 0, echoAt - 8) + echoEnergy (out.main, 1, echoAt - 8), 0.0);

    // The louder echo channel follows the side of the source: crossed right of centre.
    struct OrientationCase
    {
        float pan;
        int louder;
    };
    for (const auto& c : { OrientationCase { 0.5f, 0 }, OrientationCase { 0.9f, 0 }, OrientationCase { 0.2f, 1 } })
    {
        set (ParameterIds::delayTime, 0.5f);
        set (ParameterIds::pan, c.pan);
        prepare (48000.0, 256, false);
        out = render (impulseAt1000);
        const auto e0 = echoEnergy (out.main, 0, echoAt - 8);
        const auto e1 = echoEnergy (out.main, 1, echoAt - 8);
        EXPECT_GT (c.louder == 0 ? e0 : e1, 3.0 * (c.louder == 0 ? e1 : e0)) << "pan " << c.pan;
    }

    // Echo gain law: level 0.5 is a quarter of level 1 in amplitude.
    set (ParameterIds::pan, 0.5f);
    set (ParameterIds::delayLevel, 1.0f);
    prepare (48000.0, 256, false);
    const auto full = echoEnergy (render (impulseAt1000).main, 0, echoAt - 8);
    set (ParameterIds::delayLevel, 0.5f);
    prepare (48000.0, 256, false);
    const auto quarter = echoEnergy (render (impulseAt1000).main, 0, echoAt - 8);
    ASSERT_GT (full, 0.0);
    EXPECT_NEAR (quarter / full, 0.0625, 1e-4);
}

TEST_F (RenderFixture, TransitionWarmUpsAndFadesByKind)
{
    // Constant input through single-tap kernels: the output is the kernel gain, so the start
    // and end of each crossfade can be read off the rendered samples.
    struct TransitionCase
    {
        const char* name;
        double rate;
        int block;
        const char* id;
        float from, to;
        float before, after; // left-channel levels
        int warmUp, fade;
    };

    const TransitionCase cases[] = {
        { "pan nudge, 48 kHz", 48000.0, 256, ParameterIds::pan, 0.5f, 0.75f, 0.5f, 0.75f, 4 * 256, 1920 },
        { "pan nudge, 44.1 kHz", 44100.0, 512, ParameterIds::pan, 0.5f, 0.25f, 0.5f, 0.25f, 4 * 512, 1764 },
        { "environment change, 48 kHz", 48000.0, 256, ParameterIds::environment, 0.0f, 3.0f, 0.5f, 1.0f, 4800, 2400 },
        { "environment change, 96 kHz", 96000.0, 480, ParameterIds::environment, 0.0f, 3.0f, 0.5f, 1.0f, 9600, 4800 },
    };

    for (const auto& c : cases)
    {
        set (ParameterIds::pan, 0.5f);
        set (ParameterIds::environment, 0.0f);
        set (c.id, c.from);
        prepare (c.rate, c.block, false);
        render (constant (c.block * 8)); // settle

        set (c.id, c.to);
        const auto out = render (constant (c.warmUp + c.fade + c.block * 8));
        // The engines resample single-tap kernels at other rates, which scales both levels
        // alike: read them off the render and check their ratio.
        const float before = out.main.getSample (0, 0);
        const float after = out.main.getSample (0, out.main.getNumSamples() - 1);
        EXPECT_NEAR (after / before, c.after / c.before, 0.05f * c.after / c.before);
        // Kernels that differ only in gain join without a bump, so the curve starts and ends
        // flat: read its ends closely.
        const float tolerance = 0.001f * std::abs (after - before);
        const int started = leavesAt (out.main, 0, before, tolerance);
        const int ended = settlesAt (out.main, 0, after, tolerance);
        SCOPED_TRACE (c.name);
        // The change lands in the first block (offline builds inline); the warm-up counts down
        // in whole blocks and the fade starts with the block that finishes it.
        const int fadeStartsAt = ((c.warmUp + c.block - 1) / c.block - 1) * c.block;
        EXPECT_NEAR (started, fadeStartsAt, 0.02 * c.fade + 2);
        EXPECT_NEAR (ended - started, c.fade, 0.05 * c.fade + 2);
        set (c.id, c.from);
    }
}

TEST_F (RenderFixture, FocalChangeCrossfadesAtOnceWithItsOwnDuration)
{
    set (ParameterIds::depth, 0.5f);
    set (ParameterIds::pan, 0.5f);
    prepare (48000.0, 256, false);
    render (constant (2048));

    set (ParameterIds::focal, 1.0f); // Wide to Medium: 880 ms smoothstep, no warm-up
    const auto out = render (constant (48000));
    // Smoothstep from the first sample of the change: no warm-up delays it.
    const auto expectedAt = [] (int sample) {
        const double u = juce::jmin (1.0, sample / 42240.0);
        return (float) (0.5 - 0.25 * u * u * (3.0 - 2.0 * u));
    };
    for (int sample : { 4224, 10560, 21120, 31680, 42240, 47000 })
        EXPECT_NEAR (out.main.getSample (0, sample), expectedAt (sample), 1e-3f) << sample;
}

TEST_F (RenderFixture, MovesThatKeepTheRoomLeaveTheSendUntouched)
{
    // The room's kernel does not follow Pan or the focal mode: while they move, the send
    // plays on from the same kernel, with no crossfade that could colour or bump it.
    set (ParameterIds::environment, 3.0f);
    set (ParameterIds::sendToReverb, 1.0f);
    set (ParameterIds::depth, 0.4f);
    const auto input = noise (256 * 200, 7);
    const auto part = [&] (int from, int to) { return std::vector<float> (input.begin() + from, input.begin() + to); };

    const auto play = [&] (bool moving) {
        set (ParameterIds::pan, 0.3f);
        set (ParameterIds::focal, 1.0f);
        prepare (48000.0, 256, true);
        Rendered whole;
        whole.send.setSize (2, (int) input.size());
        const int cuts[] = { 0, 256 * 40, 256 * 60, 256 * 90, 256 * 200 };
        for (int i = 0; i + 1 < (int) std::size (cuts); ++i)
        {
            if (moving && i == 1)
                set (ParameterIds::pan, 0.8f);
            if (moving && i == 2)
                set (ParameterIds::focal, 3.0f);
            if (moving && i == 3)
                set (ParameterIds::pan, 0.1f);
            const auto out = render (part (cuts[i], cuts[i + 1]));
            for (int c = 0; c < 2; ++c)
                whole.send.copyFrom (c, cuts[i], out.send, c, 0, out.send.getNumSamples());
        }
        return whole;
    };

    const auto still = play (false);
    const auto moved = play (true);
    ASSERT_GT (still.send.getMagnitude (0, (int) input.size()), 0.01f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) input.size(); ++i)
            ASSERT_EQ (moved.send.getSample (c, i), still.send.getSample (c, i)) << "channel " << c << ", sample " << i;
}

TEST_F (RenderFixture, ReservedEnvironmentSoundsAsOff)
{
    const auto input = noise (8192, 3);
    set (ParameterIds::environment, 0.0f);
    set (ParameterIds::sendToReverb, 1.0f);
    prepare (48000.0, 256, true);
    const auto off = render (input);

    set (ParameterIds::environment, 15.0f);
    prepare (48000.0, 256, true);
    const auto reserved = render (input);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) input.size(); ++i)
        {
            ASSERT_EQ (off.main.getSample (c, i), reserved.main.getSample (c, i));
            ASSERT_EQ (off.send.getSample (c, i), reserved.send.getSample (c, i));
        }
}

TEST_F (RenderFixture, LargerHostBlockEqualsTheChunkedResult)
{
    const auto input = noise (6000, 5);
    set (ParameterIds::delayTime, 0.4f);
    set (ParameterIds::environment, 8.0f);
    set (ParameterIds::sendToReverb, 1.0f);
    set (ParameterIds::pan, 0.3f);
    prepare (48000.0, 256, true);
    const auto large = render (input, 900); // more than announced, not a multiple

    // The same stream sent as the chunks the processor cuts a 900-sample block into.
    prepare (48000.0, 256, true);
    Rendered chunked;
    chunked.main.setSize (2, (int) input.size());
    chunked.send.setSize (2, (int) input.size());
    {
        juce::AudioBuffer<float> buffer (4, 256);
        juce::MidiBuffer midi;
        int start = 0;
        for (int chunk = 0; start < (int) input.size(); ++chunk)
        {
            const int inHostBlock = start % 900;
            const int n = std::min ({ 256, 900 - inHostBlock, (int) input.size() - start });
            buffer.setSize (4, n, false, false, true);
            buffer.clear();
            buffer.copyFrom (0, 0, input.data() + start, n);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
            {
                chunked.main.copyFrom (c, start, buffer, c, 0, n);
                chunked.send.copyFrom (c, start, buffer, 2 + c, 0, n);
            }
            start += n;
        }
    }

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) input.size(); ++i)
        {
            ASSERT_EQ (chunked.main.getSample (c, i), large.main.getSample (c, i)) << i;
            ASSERT_EQ (chunked.send.getSample (c, i), large.send.getSample (c, i)) << i;
        }
}

TEST_F (RenderFixture, DivergenceFactorsAreCappedAtTwelveDecibels)
{
    const float nearRightAngle = 0.02f * juce::MathConstants<float>::halfPi;
    struct DivergenceCase
    {
        float pan;
        bool manual;
        float left, right;
    };
    const DivergenceCase cases[] = {
        { 0.5f, true, 0.5f, 0.5f },                                                     // both factors are 1 at the centre
        { 0.3f, false, 0.3f, 0.7f },                                                    // automatic mode leaves the output alone
        { 0.02f, true, 0.02f * 4.0f, 0.98f * 0.70710677f / std::cos (nearRightAngle) }, // left capped at 4
    };

    for (const auto& c : cases)
    {
        set (ParameterIds::pan, c.pan);
        set (ParameterIds::divergence, 1.0f);
        set (ParameterIds::divergenceManual, c.manual ? 1.0f : 0.0f);
        prepare (48000.0, 256, false);
        const auto out = render (constant (1024));
        EXPECT_NEAR (out.main.getSample (0, 900), c.left, 1e-3f) << c.pan;
        EXPECT_NEAR (out.main.getSample (1, 900), c.right, 1e-3f) << c.pan;
    }
}
