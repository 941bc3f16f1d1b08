#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** Texts more than one part of the window shows. */
namespace EditorTexts
{
/** The window's Chinese texts are written in the source as UTF-8. */
inline juce::String chinese (const char* utf8)
{
    return juce::String (juce::CharPointer_UTF8 (utf8));
}

/** The focal modes as the focal row and the canvas name them, in parameter order. */
inline constexpr std::array<const char*, 4> focalCaptions { "WIDE", "MEDIUM", "TIGHT", "CLOSE-UP" };
} // namespace EditorTexts
