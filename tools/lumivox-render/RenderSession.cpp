/*
 * Feeds mono input through the plug-in block by block and hands on the output without its pre-roll
 * and latency. One position, counted in input samples and starting below zero, decides for each
 * block which automation applies, which input is fetched and which output is heard. Tail length
 * and peak level together end the loop. In real time the same loop runs on a paced worker, and the
 * caller dispatches messages until that worker stops it.
 */
#include "RenderSession.h"

#include <exception>
#include <thread>

namespace
{
// Kernel changes crossfade in over tens of milliseconds after a few blocks of warm-up; the
// pre-roll lets those set before the first heard sample, and the tail margin lets a change in
// the last block finish fading in before its impulse is left to ring out.
constexpr double settleSeconds = 0.1;
constexpr int settleBlocks = 8;
constexpr double longestExtraTailSeconds = 30.0;
} // namespace

RenderSession::RenderSession (juce::AudioPluginInstance& p, const Settings& s,
                              const std::vector<std::unique_ptr<AutomationLane>>& l)
    : plugin (p), settings (s), lanes (l)
{
}

juce::int64 RenderSession::minimumTailSamples() const
{
    auto tail = plugin.getTailLengthSeconds();
    // An infinite, undefined or negative tail becomes 30 seconds, so the conversion to samples
    // below stays finite.
    if (! std::isfinite (tail) || tail < 0.0)
        tail = longestExtraTailSeconds;
    // At 48 kHz with blocks of 512 this is 0.1 + 4096 / 48000, about 0.185 s or 8896 samples, the
    // same span as the pre-roll.
    const auto settle = settleSeconds + settleBlocks * settings.blockSize / settings.sampleRate;
    return (juce::int64) std::ceil ((tail + settle) * settings.sampleRate);
}

void RenderSession::applyAutomation (double seconds)
{
    for (const auto& lane : lanes)
    {
        auto* parameter = lane->getEntry().parameter;
        const auto value = lane->valueAt (juce::jmax (0.0, seconds));
        if (parameter->getValue() != value)
            parameter->setValue (value);
    }
}

void RenderSession::paceTo (juce::int64 samplesProcessed)
{
    if (! settings.realtime)
        return;

    // Due times count from the start of the render, not from the previous block, so a late wake-up
    // does not push back later blocks.
    const auto due = startTimeMs + 1000.0 * (double) samplesProcessed / settings.sampleRate;
    // Sleeps at most 5 ms at a time; under 1 ms the cast gives 0, so the loop polls until the time
    // is reached.
    for (auto now = juce::Time::getMillisecondCounterHiRes(); now < due; now = juce::Time::getMillisecondCounterHiRes())
        juce::Thread::sleep (juce::jmax (0, juce::jmin (5, (int) (due - now))));
}

juce::int64 RenderSession::renderAll (juce::int64 inputLength, const Source& source, const Sink& sink, const Progress& progress)
{
    const int blockSize = settings.blockSize;
    const auto latency = (juce::int64) juce::jmax (0, plugin.getLatencySamples());
    const auto preRoll = (juce::int64) std::ceil (settleSeconds * settings.sampleRate) + settleBlocks * blockSize;
    const auto minimumTail = minimumTailSamples();
    const auto maximumTail = minimumTail + (juce::int64) (longestExtraTailSeconds * settings.sampleRate);

    // At least one channel, because the source writes into channel 0 whatever the output count.
    juce::AudioBuffer<float> block (juce::jmax (settings.outputChannels, 1), blockSize);
    juce::AudioBuffer<float> heard (settings.outputChannels, blockSize);
    juce::MidiBuffer midi;

    // Positions count input samples: the pre-roll runs before zero, latency shifts what is heard.
    juce::int64 position = -preRoll;
    juce::int64 written = 0;
    juce::int64 processed = 0;
    startTimeMs = juce::Time::getMillisecondCounterHiRes();

    for (;;)
    {
        const auto heardFrom = position - latency; // the input sample this block's output belongs to
        const auto tailSoFar = heardFrom - inputLength;

        applyAutomation ((double) juce::jmax ((juce::int64) 0, position) / settings.sampleRate);

        block.clear();
        const auto from = juce::jlimit (position, position + blockSize, (juce::int64) 0);
        // Both ends are clamped to the block. With position -192 and blocks of 512, a long input
        // gives from 0 and to 320, written at offset 192; after the input, both equal position and
        // the block stays silent.
        const auto to = juce::jlimit (position, position + blockSize, inputLength);
        if (to > from)
            source (block.getWritePointer (0, (int) (from - position)), (int) (to - from));

        paceTo (processed);
        plugin.processBlock (block, midi);
        processed += blockSize;
        position += blockSize;

        // Hand on the part of the block that lies at or after input sample zero.
        const auto first = (int) juce::jlimit ((juce::int64) 0, (juce::int64) blockSize, -heardFrom);
        const int count = blockSize - first;
        if (count > 0)
        {
            for (int c = 0; c < settings.outputChannels; ++c)
                heard.copyFrom (c, 0, block, c, first, count);
            sink (heard, count);
            written += count;
        }

        float peak = 0.0f;
        for (int c = 0; c < settings.outputChannels; ++c)
            peak = juce::jmax (peak, block.getMagnitude (c, 0, blockSize));

        const auto tailNow = tailSoFar + blockSize;
        // The minimum tail comes first, so a quiet passage in the input cannot end the render; the
        // maximum stops a plug-in that never falls silent.
        if (tailNow >= minimumTail && (peak < settings.silence || tailNow >= maximumTail))
            break;

        // A tail that rings past the minimum takes written beyond the expected length.
        if (progress != nullptr)
            progress (written, inputLength + minimumTail);
    }

    return written;
}

juce::int64 RenderSession::run (juce::int64 inputLength, const Source& source, const Sink& sink, const Progress& progress)
{
    if (! settings.realtime)
        return renderAll (inputLength, source, sink, progress);

    juce::int64 written = 0;
    std::exception_ptr failure;
    auto* messageManager = juce::MessageManager::getInstance();

    std::thread audioThread ([&] {
        try
        {
            written = renderAll (inputLength, source, sink, progress);
        }
        catch (...)
        {
            // An exception leaving the thread function would terminate the program, so it is
            // carried over to the caller.
            failure = std::current_exception();
        }
        // Reached after success and failure alike; without it the caller would stay in its
        // dispatch loop.
        messageManager->stopDispatchLoop();
    });

    messageManager->runDispatchLoop();
    // The join must come before written and failure are read, as the worker sets both.
    audioThread.join();

    if (failure != nullptr)
        std::rethrow_exception (failure);
    return written;
}
