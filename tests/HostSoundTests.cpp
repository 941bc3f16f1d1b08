/*
 * Renders test signals through the hosted plug-in and measures the output for channel balance,
 * clicks and leftover sound. The fixture loads a fresh instance for each test; a test moves
 * parameters, sends a mono signal through render and examines the stereo buffer it returns. The
 * plug-in runs on from one render call to the next within a test, so measurements of a settled
 * state skip the first samples of a render. The fixture starts in non-realtime mode, which the
 * last test switches off to play at real speed.
 */
#include "HostSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

// The built bundle with its generated models, driven through JUCE's VST3 hosting.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// Returns the first match in host order, or nullptr for an unknown name, so the result needs a
// check before use.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

class HostedSound : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which is
    // why TearDown checks for null.
    void SetUp() override
    {
        juce::String error;
        plugin = HostSupport::loadPlugin (HostSupport::builtBundle(), sampleRate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->setNonRealtime (true);
        plugin->prepareToPlay (sampleRate, blockSize);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    // ASSERT_NE leaves only this helper: after an unknown name the failure is recorded, but the
    // calling test goes on with nothing moved.
    void setNormalised (const char* name, float value)
    {
        auto* p = parameterNamed (*plugin, name);
        ASSERT_NE (p, nullptr) << name;
        p->setValueNotifyingHost (value);
    }

    /** Renders input block by block; before each block, perBlock (block index) may move parameters. */
    juce::AudioBuffer<float> render (const std::vector<float>& input, const std::function<void (int)>& perBlock = {})
    {
        juce::AudioBuffer<float> out (2, (int) input.size());
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // The last block may be short: 24000 samples give 93 blocks of 256 and one of 192, so
        // perBlock runs 94 times.
        for (int start = 0, block = 0; start < (int) input.size(); start += blockSize, ++block)
        {
            if (perBlock)
                perBlock (block);
            const int n = juce::jmin (blockSize, (int) input.size() - start);
            buffer.setSize (2, n, false, false, true);
            // processBlock works in place, so without clearing, channel 1 would go back in holding
            // the previous block's output.
            buffer.clear();
            buffer.copyFrom (0, 0, input.data() + start, n);
            plugin->processBlock (buffer, midi);
            out.copyFrom (0, start, buffer, 0, 0, n);
            out.copyFrom (1, start, buffer, 1, 0, n);
        }
        return out;
    }

    // The fixed seed makes each call start with the same sequence, so pan positions are compared
    // on identical input. Values lie between -0.25 and 0.25.
    static std::vector<float> whiteNoise (int samples)
    {
        juce::Random random (42);
        std::vector<float> v ((size_t) samples);
        for (auto& x : v)
            x = (random.nextFloat() - 0.5f) * 0.5f;
        return v;
    }

    // The phase starts at zero on each call. At 500 Hz a period is 96 samples, so a length of
    // 24000 holds exactly 250 periods and a following render continues the tone without a jump.
    static std::vector<float> sine (int samples, double hz)
    {
        std::vector<float> v ((size_t) samples);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) i / sampleRate);
        return v;
    }

    // Energy ratio of left to right from sample from onwards: positive means left is louder, and
    // twice the amplitude gives about +6 dB. The tiny offsets avoid a division by zero and a
    // logarithm of zero, so two silent channels read 0 dB.
    static double levelDifferenceDb (const juce::AudioBuffer<float>& b, int from)
    {
        double left = 0.0, right = 0.0;
        for (int i = from; i < b.getNumSamples(); ++i)
        {
            left += (double) b.getSample (0, i) * b.getSample (0, i);
            right += (double) b.getSample (1, i) * b.getSample (1, i);
        }
        return 10.0 * std::log10 ((left + 1e-30) / (right + 1e-30));
    }

    /** Largest change of slope from one sample to the next: a click is a jump in the value
        or the slope, which a band-limited steady signal never makes. */
    static float largestStep (const juce::AudioBuffer<float>& b, int channel, int from)
    {
        float largest = 0.0f;
        const auto* x = b.getReadPointer (channel);
        // The second difference needs two earlier samples, so the start is never below 2. A 500 Hz
        // sine of amplitude 0.25 peaks near 0.001 here, while a jump of 0.01 in the value shows up
        // as about 0.01.
        for (int i = juce::jmax (2, from); i < b.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (x[i] - 2.0f * x[i - 1] + x[i - 2]));
        return largest;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST_F (HostedSound, WhiteNoiseLandsRightCentreAndLeft)
{
    struct PanCase
    {
        float pan;
        int side;
    }; // side: -1 right, 0 centre, +1 left
    for (const auto& c : { PanCase { 0.0f, -1 }, PanCase { 0.5f, 0 }, PanCase { 1.0f, 1 } })
    {
        setNormalised ("Pan", c.pan);
        const auto out = render (whiteNoise (48000));
        // The first 12000 samples, a quarter of a second, are left out so that the move from the
        // previous pan position does not count.
        const double ild = levelDifferenceDb (out, 12000);
        SCOPED_TRACE (testing::Message() << "pan " << c.pan << ": ILD " << ild << " dB");
        std::cout << "[ figures  ] pan " << c.pan << ": ILD " << ild << " dB\n";
        // Multiplying by side lets one limit serve both directions: at pan 0 an ILD of -8 dB times
        // -1 gives 8, which passes.
        if (c.side == 0)
            EXPECT_LT (std::abs (ild), 0.5);
        else
            EXPECT_GT (ild * c.side, 6.0);
    }
}

TEST_F (HostedSound, PanSweepAutomatedEveryBlockDoesNotClick)
{
    const auto input = sine (48000 * 3, 500.0);

    // The steepest a steady output gets anywhere along the sweep bounds what is not a click.
    float steadyStep[2] = { 0.0f, 0.0f };
    double steadyLeftIld = 0.0;
    for (int i = 0; i <= 20; ++i)
    {
        setNormalised ("Pan", (float) i / 20.0f);
        const auto steady = render (sine (24000, 500.0));
        for (int c = 0; c < 2; ++c)
            steadyStep[c] = juce::jmax (steadyStep[c], largestStep (steady, c, 12000));
        // Overwritten on each pass, so after the loop it holds the value for pan 1.0, where the
        // sweep ends.
        steadyLeftIld = levelDifferenceDb (steady, 12000);
    }

    setNormalised ("Pan", 0.0f);
    // The output is thrown away: this render absorbs the jump from pan 1 back to 0, so the sweep
    // starts from a settled state.
    render (sine (24000, 500.0));
    const int blocks = (int) input.size() / blockSize;
    const auto swept = render (input, [&] (int block) {
        // blocks counts whole blocks only, 562 for 144000 samples, but render makes a 563rd call
        // for the remaining 128. There 562 / 561 exceeds 1, and jlimit holds it at 1.
        setNormalised ("Pan", juce::jlimit (0.0f, 1.0f, (float) block / (float) (blocks - 1)));
    });

    for (int c = 0; c < 2; ++c)
    {
        const float step = largestStep (swept, c, 1);
        std::cout << "[ figures  ] channel " << c << ": largest step " << step << " (steady " << steadyStep[c] << ")\n";
        EXPECT_LE (step, 1.1f * steadyStep[c]) << "channel " << c;
    }
    // The sweep really arrived on the left.
    EXPECT_NEAR (levelDifferenceDb (swept, swept.getNumSamples() - 6000), steadyLeftIld, 1.0);
}

TEST_F (HostedSound, HostBypassPassesTheSourceOnBothChannelsAndFades)
{
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // Bypassed noise: the source on both channels once the fade is over.
    bypass->setValueNotifyingHost (1.0f);
    const auto noise = whiteNoise (24000);
    const auto bypassed = render (noise);
    for (int c = 0; c < 2; ++c)
        for (int i = 4800; i < (int) noise.size(); ++i)
            ASSERT_NEAR (bypassed.getSample (c, i), noise[(size_t) i], 1e-6f) << "channel " << c << ", sample " << i;

    // On a tone, neither switch steps beyond the steady signal, and after a bypass that ends in
    // silence nothing from before it plays.
    bypass->setValueNotifyingHost (0.0f);
    setNormalised ("Delay Time", 0.6f);
    const int blocks = 480;
    auto input = sine (blocks * blockSize, 500.0);
    // The tone stops after 76800 samples, exactly 800 periods, so it ends at a zero crossing and
    // the cut adds no jump of its own.
    const int silenceFrom = 300 * blockSize;
    std::fill (input.begin() + silenceFrom, input.end(), 0.0f);
    // Bypass goes on and off during the tone (blocks 150 and 250), then again inside the silence
    // (310 and 330). Block 310 is only about 53 ms after the tone stops, so delayed sound may
    // still be pending when bypass starts.
    const auto out = render (input, [&] (int block) {
        if (block == 150)
            bypass->setValueNotifyingHost (1.0f);
        if (block == 250)
            bypass->setValueNotifyingHost (0.0f);
        if (block == 310)
            bypass->setValueNotifyingHost (1.0f);
        if (block == 330)
            bypass->setValueNotifyingHost (0.0f);
    });

    // Plain difference between neighbouring samples, unlike largestStep. Starting at from + 1
    // keeps both samples of each pair inside the window.
    const auto firstStep = [&] (int from, int to) {
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = from + 1; i < to; ++i)
                largest = juce::jmax (largest, std::abs (out.getSample (c, i) - out.getSample (c, i - 1)));
        return largest;
    };
    // The reference takes the larger of the processed tone (blocks 100 to 150) and the bypassed
    // tone (200 to 250), since their levels may differ. The switching windows start exactly at the
    // two toggles and end before the silence.
    const float steady = juce::jmax (firstStep (100 * blockSize, 150 * blockSize), firstStep (200 * blockSize, 250 * blockSize));
    const float switching = juce::jmax (firstStep (150 * blockSize, 200 * blockSize), firstStep (250 * blockSize, 300 * blockSize));
    std::cout << "[ figures  ] host bypass: largest step at the switches " << switching / steady << "x the steady one\n";
    EXPECT_LE (switching, 1.25f * steady);

    float afterSilentBypass = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 330 * blockSize; i < out.getNumSamples(); ++i)
            afterSilentBypass = juce::jmax (afterSilentBypass, std::abs (out.getSample (c, i)));
    EXPECT_LT (afterSilentBypass, 1e-6f);
}

TEST_F (HostedSound, AMoveWhilePlayingInRealTimeIsBuiltByThePluginItselfAndHeard)
{
    // Played in real time, nothing here builds kernels: the plug-in's own message thread must
    // notice the request and build the new place while blocks keep coming.
    plugin->releaseResources();
    plugin->setNonRealtime (false);
    setNormalised ("Pan", 0.0f);
    plugin->prepareToPlay (sampleRate, blockSize);

    const auto started = std::chrono::steady_clock::now();
    const auto blockDuration = std::chrono::duration<double> ((double) blockSize / sampleRate);
    // Counts blocks across both renders, because the index passed by render restarts at 0. Each
    // deadline is computed from started, 5.33 ms per block, so sleeping errors do not add up.
    int paced = 0;
    const auto inRealTime = [&] (int) {
        std::this_thread::sleep_until (started + std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration * paced++));
    };

    const auto before = render (whiteNoise (24000), inRealTime);
    EXPECT_LT (levelDifferenceDb (before, 12000), -6.0);

    setNormalised ("Pan", 1.0f);
    const auto after = render (whiteNoise (96000), inRealTime);
    // Only the last 24000 of 96000 samples count, which leaves the plug-in 1.5 s to build and fade
    // to the new position.
    const double ild = levelDifferenceDb (after, 72000);
    std::cout << "[ figures  ] moved left while playing in real time: ILD " << ild << " dB over the last 0.5 s of 2 s\n";
    EXPECT_GT (ild, 6.0);
}
