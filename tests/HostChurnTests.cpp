/*
 * Loads the built bundle as a host does and repeatedly prepares, plays and releases it at changing
 * rates and block sizes. Noise enters one channel, and the output levels of both sides show
 * whether the pan set before a preparation is already heard in the first blocks.
 */
#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cmath>

// Through the bundle the plug-in runs its own message thread, which builds kernels while
// this thread prepares, renders and releases, as a Linux VST3 host's thread does.
namespace
{
// Parameters are found by display name; a missing one gives nullptr, which the test asserts
// against before use.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

// The levels describe the last block rendered, while `finite` covers every sample of the run.
struct Levels
{
    double left = 0.0, right = 0.0;
    bool finite = true;
};

Levels renderNoise (juce::AudioPluginInstance& plugin, int blockSize, int blocks, juce::Random& random,
                    const std::function<void()>& perBlock = {})
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    Levels levels;
    for (int b = 0; b < blocks; ++b)
    {
        if (perBlock)
            perBlock();
        // The buffer still holds the last output. Clearing it leaves the right input silent, so
        // sound on the right has to come from the processing.
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (0, i, random.nextFloat() - 0.5f);
        plugin.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                levels.finite = levels.finite && std::isfinite (buffer.getSample (c, i));
        levels.left = buffer.getRMSLevel (0, 0, blockSize);
        levels.right = buffer.getRMSLevel (1, 0, blockSize);
    }
    return levels;
}
} // namespace

TEST (HostChurn, PreparationsAgainstThePluginsOwnBuilderNeverFaultOrGoStale)
{
    struct Setting
    {
        double rate;
        int block;
    };
    const Setting settings[] = { { 48000.0, 256 }, { 96000.0, 512 }, { 44100.0, 128 }, { 48000.0, 1024 } };
    // The fixed seed makes noise and choices come from the same sequence on every run.
    juce::Random random (5);

    for (int instance = 0; instance < 3; ++instance)
    {
        juce::String error;
        auto plugin = HostSupport::loadPlugin (HostSupport::builtBundle(), 48000.0, 256, error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->setNonRealtime (false);
        auto* pan = parameterNamed (*plugin, "Pan");
        auto* depth = parameterNamed (*plugin, "Depth");
        ASSERT_TRUE (pan != nullptr && depth != nullptr);

        for (int round = 0; round < 8; ++round)
        {
            // Eight rounds go through the four settings twice, so each preparation changes the
            // rate, the block size or both.
            const auto& s = settings[(size_t) round % std::size (settings)];
            SCOPED_TRACE (testing::Message() << "instance " << instance << ", round " << round << ", "
                                             << s.rate << " Hz, block " << s.block);

            // Released, moved to one side, prepared at once: the first blocks play that side.
            const bool left = random.nextBool();
            // Set before prepareToPlay, so kernels left from the previous round's position would
            // put the sound on the wrong side. Pan 1 is left.
            pan->setValueNotifyingHost (left ? 1.0f : 0.0f);
            depth->setValueNotifyingHost (0.0f);
            plugin->prepareToPlay (s.rate, s.block);
            const auto first = renderNoise (*plugin, s.block, 2, random);
            ASSERT_TRUE (first.finite);
            // Ties the check to the chosen side: it must be at least half as loud again as the
            // other.
            EXPECT_GT (left ? first.left : first.right, 1.5 * (left ? first.right : first.left));

            // Moving while the plug-in's message thread builds, then prepared again with or
            // without a release in between.
            const auto moving = renderNoise (*plugin, s.block, 12, random,
                                             [&] { pan->setValueNotifyingHost (random.nextFloat()); });
            ASSERT_TRUE (moving.finite);
            // When the release is skipped, the next round prepares a plug-in that is still
            // prepared.
            if (random.nextBool())
                plugin->releaseResources();
        }
        plugin->releaseResources();
    }
}
