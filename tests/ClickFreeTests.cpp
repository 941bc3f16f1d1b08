#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

// Kernel changes must never click: a sine swept across the pad (and through the echo and the
// environments) keeps the smoothness of a steady render. A click is a jump in value or slope,
// so the measure is the largest second difference of the output (the fades' own kinks stay
// far below it).
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

struct SweepCase
{
    const char* name;
    bool offline;
    const char* id; // the parameter swept every block
    float from, to;
    int builderLagBlocks; // realtime: blocks between a request and the message thread's build
};

class ClickFree : public ::testing::TestWithParam<SweepCase>
{
protected:
    OstrelAudioProcessor processor;
    long phase = 0;

    void SetUp() override
    {
        processor.setNonRealtime (GetParam().offline);
        processor.prepareToPlay (sampleRate, blockSize);
        ASSERT_TRUE (processor.isRuntimeModelLoaded() && processor.isDelayModelLoaded() && processor.isEnvironmentModelLoaded())
            << processor.getStatusText();
        set (ParameterIds::depth, 0.3f);
        set (ParameterIds::delayTime, 0.3f);
    }

    void set (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    /** Renders blocks of a 500 Hz sine; perBlock moves parameters before each block. */
    juce::AudioBuffer<float> render (int blocks, const std::function<void (int)>& perBlock = {})
    {
        juce::AudioBuffer<float> out (2, blocks * blockSize), buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            if (perBlock)
                perBlock (b);
            buffer.clear();
            for (int i = 0; i < blockSize; ++i, ++phase)
                buffer.setSample (0, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 500.0 * (double) phase / sampleRate));
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, b * blockSize, buffer, c, 0, blockSize);

            // The message thread builds what the blocks asked for, a little later.
            if (! GetParam().offline && GetParam().builderLagBlocks > 0 && b % GetParam().builderLagBlocks == 0)
                processor.handleAsyncUpdate();
        }
        return out;
    }

    static float largestSecondDifference (const juce::AudioBuffer<float>& b, int from)
    {
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            const auto* x = b.getReadPointer (c);
            for (int i = juce::jmax (2, from); i < b.getNumSamples(); ++i)
                largest = juce::jmax (largest, std::abs (x[i] - 2.0f * x[i - 1] + x[i - 2]));
        }
        return largest;
    }
};
} // namespace

TEST_P (ClickFree, SweepIsAsSmoothAsSteadyRenders)
{
    const auto& c = GetParam();

    // Steady renders along the sweep bound what a smooth output looks like.
    float steady = 0.0f;
    for (int i = 0; i <= 10; ++i)
    {
        set (c.id, c.from + (c.to - c.from) * (float) i / 10.0f);
        steady = juce::jmax (steady, largestSecondDifference (render (200), 120 * blockSize));
    }

    set (c.id, c.from);
    render (200);
    const int blocks = 600;
    const auto swept = render (blocks, [&] (int b) {
        set (c.id, c.from + (c.to - c.from) * (float) b / (float) (blocks - 1));
    });

    const float largest = largestSecondDifference (swept, 2);
    std::cout << "[ figures  ] " << c.name << ": largest second difference " << largest << " (steady " << steady << ")\n";
    // Two kernels' outputs of the same tone may add up to a little more than either in a fade.
    EXPECT_LE (largest, 1.5f * steady);
}

INSTANTIATE_TEST_SUITE_P (Sweeps, ClickFree, ::testing::Values (SweepCase { "pan, offline", true, ParameterIds::pan, 0.0f, 1.0f, 0 }, SweepCase { "pan, realtime", false, ParameterIds::pan, 1.0f, 0.0f, 2 }, SweepCase { "depth, realtime", false, ParameterIds::depth, 0.0f, 1.0f, 3 }, SweepCase { "delay time, realtime", false, ParameterIds::delayTime, 0.1f, 0.6f, 2 }, SweepCase { "output gain, realtime", false, ParameterIds::outputGain, -24.0f, 12.0f, 2 }, SweepCase { "input gain, offline", true, ParameterIds::inputGain, 12.0f, -24.0f, 0 }, SweepCase { "echo level, realtime", false, ParameterIds::delayLevel, 0.0f, 1.0f, 2 }),
                          [] (const auto& testInfo) {
                              std::string name = testInfo.param.name;
                              for (auto& ch : name)
                                  if (! std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return name;
                          });
