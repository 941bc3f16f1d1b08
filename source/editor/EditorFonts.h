#pragma once

#include <juce_graphics/juce_graphics.h>

/** Fonts of the editor. Message thread only (they may scan or load typefaces). */

/** The default sans-serif typeface at that height, always bold: the flag is kept for the
    callers' readability and does not change the result. */
juce::Font uiFont (float height, bool bold = true);

/** The default monospaced typeface, "Bold" style, height limited to 0.1 to 10000. */
juce::Font codeFont (float height);

/** True when every character of the text lies in Latin-1, which the default typeface draws. */
bool isLatin1 (const juce::String& text) noexcept;

/** uiFont for Latin-1 text; for anything else (the Chinese tooltips) a CJK-capable bold
    typeface at the same height, because this JUCE has no glyph fallback on Linux and would
    draw boxes. Falls back to uiFont when no CJK typeface is installed. */
juce::Font uiFontForText (const juce::String& text, float height);

/** The CJK typeface in use, loaded once per process on first use; null when none is
    installed. */
juce::Typeface::Ptr cjkTypeface();
