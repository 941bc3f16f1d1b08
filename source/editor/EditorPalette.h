#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's twelve colours. Every drawing of the window takes its colours from here,
    with an alpha byte where a tint is needed. */
namespace EditorPalette
{
inline const juce::Colour warmPaper { 0xffeee7da };
inline const juce::Colour palePaper { 0xfff8f2e7 };
inline const juce::Colour panelPaper { 0xffddd1c0 };
inline const juce::Colour wine { 0xff791a25 };
inline const juce::Colour deepWine { 0xff40161c };
inline const juce::Colour ink { 0xff211816 };
inline const juce::Colour brown { 0xff523a32 };
inline const juce::Colour muted { 0xff8d7b70 };
inline const juce::Colour amber { 0xffd79b3b };
inline const juce::Colour copper { 0xffb65a3d };
inline const juce::Colour warmGlow { 0xffffd27a };
inline const juce::Colour signalRed { 0xffe04b52 };

/** A palette colour with an alpha byte, as the drawings give their tints. */
inline juce::Colour withAlphaByte (juce::Colour colour, int alpha)
{
    return colour.withAlpha ((juce::uint8) alpha);
}
} // namespace EditorPalette
