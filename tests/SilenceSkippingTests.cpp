#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

// A silent track skips its engines once everything has rung out; what it plays must stay what
// the full render plays, however the silence falls and whatever moves during it.
namespace
{
struct SkippingCase
{
    const char* name;
    double rate;
    int blockSize;
    bool withSend;
};

class SilenceSkipping : public ::testing::TestWithParam<SkippingCase>
{
protected:
    static void set (OstrelAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** Bursts of noise and of a tone with silences between them, some far longer than any
        kernel; parameters move during the silences and during the sound. */
    static juce::AudioBuffer<float> render (bool skipping)
    {
        const auto& c = GetParam();
        OstrelAudioProcessor processor;
        processor.setSilenceSkipping (skipping);
        auto layout = processor.getBusesLayout();
        layout.outputBuses.getReference (1) = c.withSend ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
        EXPECT_TRUE (processor.setBusesLayout (layout));
        processor.setNonRealtime (true);
        processor.setRateAndBufferSizeDetails (c.rate, c.blockSize);
        set (processor, ParameterIds::environment, 5.0f);
        set (processor, ParameterIds::sendToReverb, 1.0f);
        set (processor, ParameterIds::delayTime, 0.5f);
        set (processor, ParameterIds::focal, 1.0f);
        processor.prepareToPlay (c.rate, c.blockSize);
        EXPECT_TRUE (processor.isRuntimeModelLoaded()) << processor.getStatusText();

        const int second = (int) c.rate;
        // (start, length) of sound, in samples; the rest is exact silence.
        const std::pair<int, int> sounds[] = { { 0, second / 2 }, { second * 2 + 17, second / 3 }, { second * 3, 999 }, { second * 5 + 3, second / 2 } };
        const int total = second * 7;
        juce::Random random (5);
        std::vector<float> input ((size_t) total, 0.0f);
        for (const auto& [start, length] : sounds)
            for (int i = start; i < start + length; ++i)
                input[(size_t) i] = (i / 4000) % 2 == 0 ? random.nextFloat() - 0.5f
                                                        : 0.3f * (float) std::sin (0.05 * i);

        const int channels = processor.getTotalNumOutputChannels();
        juce::AudioBuffer<float> out (channels, total), buffer (channels, c.blockSize);
        juce::MidiBuffer midi;
        for (int start = 0, block = 0; start < total; start += c.blockSize, ++block)
        {
            const int at = start;
            // Moves while silent (the source must sound at its new place when sound comes back)
            // and while playing.
            if (at >= second * 1 && at < second * 1 + c.blockSize)
            {
                set (processor, ParameterIds::pan, 0.1f);
                set (processor, ParameterIds::focal, 3.0f);
            }
            if (at >= second * 4 && at < second * 4 + c.blockSize)
            {
                set (processor, ParameterIds::environment, 9.0f);
                set (processor, ParameterIds::delayTime, 0.2f);
                set (processor, ParameterIds::wetSend, 1.0f);
            }
            if (at >= second * 5 + second / 4 && at < second * 5 + second / 4 + c.blockSize)
                set (processor, ParameterIds::pan, 0.8f);
            if (at >= second * 3 - c.blockSize * 2 && at < second * 3)
                set (processor, ParameterIds::depth, 0.6f); // just before a burst, at once

            const int n = juce::jmin (c.blockSize, total - start);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();
            buffer.copyFrom (0, 0, input.data() + start, n);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < channels; ++ch)
                out.copyFrom (ch, start, buffer, ch, 0, n);
        }
        return out;
    }
};

TEST_P (SilenceSkipping, OutputEqualsTheFullRender)
{
    const auto full = render (false);
    const auto skipped = render (true);
    ASSERT_EQ (full.getNumChannels(), skipped.getNumChannels());

    for (int ch = 0; ch < full.getNumChannels(); ++ch)
    {
        const float peak = full.getMagnitude (ch, 0, full.getNumSamples());
        ASSERT_GT (peak, 0.0f) << "channel " << ch;
        float largest = 0.0f;
        int at = 0;
        for (int i = 0; i < full.getNumSamples(); ++i)
        {
            const float d = std::abs (full.getSample (ch, i) - skipped.getSample (ch, i));
            if (d > largest)
            {
                largest = d;
                at = i;
            }
        }
        EXPECT_LE (largest, 1e-6f * peak) << "channel " << ch << ": difference " << largest / peak
                                          << " of the peak at sample " << at;
    }
}

INSTANTIATE_TEST_SUITE_P (Renders, SilenceSkipping,
                          ::testing::Values (SkippingCase { "block64", 48000.0, 64, true },
                                             SkippingCase { "block256", 44100.0, 256, false },
                                             SkippingCase { "block1000", 96000.0, 1000, true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
