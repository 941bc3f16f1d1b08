#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

/** Typing a value's own text back, run the same way on the processor and on the hosted bundle
    (where it goes through VST3's string-to-value). Works on the host's view of a parameter:
    normalised values and texts only. */
namespace TypedValueChecks
{
inline juce::AudioProcessorParameter* byName (const juce::Array<juce::AudioProcessorParameter*>& all, const juce::String& name)
{
    for (auto* p : all)
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

/** For a spread of values, text(value) read back shows the same text and lies within the
    tolerance (normalised) of the value: one displayed step. */
inline void expectEveryTextReadsBack (const juce::Array<juce::AudioProcessorParameter*>& all)
{
    const struct
    {
        const char* name;
        float tolerance;
    } cases[] {
        { "Pan", 0.0051f },
        { "Depth", 0.0051f },
        { "Focal", 0.17f },
        { "Divergence Manual", 0.5f },
        { "Divergence", 0.0051f },
        { "Delay Time", 0.032f },
        { "Delay Level", 0.0051f },
        { "Environment", 0.034f },
        { "Wet Send", 0.5f },
        { "Send To Reverb", 0.5f },
        { "Input", 0.0015f },
        { "Output", 0.0015f },
        { "Soft Bypass", 0.5f },
    };
    const float spread[] { 0.0f, 0.0031f, 0.07f, 0.25f, 0.3333f, 0.5f, 0.6149f, 0.75f, 0.9f, 0.9977f, 1.0f };

    for (const auto& c : cases)
    {
        auto* p = byName (all, c.name);
        ASSERT_NE (p, nullptr) << c.name;

        for (auto v : spread)
        {
            const auto text = p->getText (v, 64);
            const auto back = p->getValueForText (text);
            EXPECT_EQ (p->getText (back, 64), text) << c.name << " at " << v;
            EXPECT_NEAR (back, v, c.tolerance) << c.name << " \"" << text << "\"";

            // The number alone, without its unit, reads the same.
            const auto bare = text.upToFirstOccurrenceOf (" ", false, false);
            if (bare != text && ! p->isDiscrete())
            {
                EXPECT_FLOAT_EQ (p->getValueForText (bare), back) << c.name << " \"" << bare << "\"";
            }
        }
    }
}

/** Typed texts as a user writes them, each with the normalised value it must give. */
inline void expectTypedTextsMeanWhatTheyShow (const juce::Array<juce::AudioProcessorParameter*>& all)
{
    const struct
    {
        const char* name;
        const char* typed;
        float expected;
    } cases[] {
        { "Depth", "50 %", 0.5f },
        { "Depth", "50", 0.5f },
        { "Depth", " 12.5% ", 0.125f },
        { "Depth", "0.5", 0.005f },
        { "Depth", "250 %", 1.0f },
        { "Depth", "-3 %", 0.0f },
        { "Delay Level", "70 %", 0.7f },
        { "Divergence", "33,5 %", 0.335f },
        { "Pan", "+50 %", 0.25f },
        { "Pan", "-50 %", 0.75f },
        { "Pan", "50", 0.25f },
        { "Pan", "0 %", 0.5f },
        { "Pan", "+100 %", 0.0f },
        { "Pan", "-150", 1.0f },
        { "Delay Time", "250 ms", std::sqrt (0.5f) },
        { "Delay Time", "125", 0.5f },
        { "Delay Time", "500ms", 1.0f },
        { "Delay Time", "900 ms", 1.0f },
        { "Delay Time", "-5 ms", 0.0f },
        { "Delay Time", "405 MS", 0.9f },
        { "Input", "+3.5 dB", 27.5f / 36.0f },
        { "Input", "-6", 18.0f / 36.0f },
        { "Output", "0.0 dB", 24.0f / 36.0f },
        { "Output", "+20 dB", 1.0f },
        { "Output", "-100 db", 0.0f },
        { "Focal", "Close-Up", 1.0f },
        { "Focal", "close-up", 1.0f },
        { "Focal", " TIGHT ", 2.0f / 3.0f },
        { "Environment", "medium wood room", 7.0f / 15.0f },
        { "Environment", "OFF", 0.0f },
        { "Environment", "Large Glass Room", 14.0f / 15.0f },
    };

    for (const auto& c : cases)
    {
        auto* p = byName (all, c.name);
        ASSERT_NE (p, nullptr) << c.name;
        EXPECT_NEAR (p->getValueForText (c.typed), c.expected, 1.0e-4f) << c.name << " \"" << c.typed << "\"";
    }
}

/** Text that holds no readable number or name gives the current value back. */
inline void expectUnreadableTextsKeepTheValue (const juce::Array<juce::AudioProcessorParameter*>& all)
{
    const struct
    {
        const char* name;
        float current;
    } parameters[] {
        { "Pan", 0.3f },
        { "Depth", 0.42f },
        { "Delay Time", 0.6f },
        { "Input", 0.8f },
        { "Focal", 2.0f / 3.0f },
        { "Environment", 5.0f / 15.0f },
    };
    const char* const unreadable[] { "", "   ", "abc", "%", "dB", "12 kHz", "5 0", "1.2.3", "--4", "Medium-ish" };

    for (const auto& c : parameters)
    {
        auto* p = byName (all, c.name);
        ASSERT_NE (p, nullptr) << c.name;
        p->setValueNotifyingHost (c.current);
        const auto current = p->getValue();

        for (auto* text : unreadable)
            EXPECT_FLOAT_EQ (p->getValueForText (text), current) << c.name << " \"" << text << "\"";
    }
}
} // namespace TypedValueChecks
