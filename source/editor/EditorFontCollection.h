#pragma once

#include <juce_graphics/juce_graphics.h>

/** Loads one face of an OpenType collection (.ttc), or a plain .otf/.ttf, as a typeface. Any thread.
    In a collection, the first face whose family name starts with preferredFamily is taken,
    else the first face. Null when the file is missing or not a font. Debian ships Noto Sans
    CJK only as collections, which this JUCE's font scanner does not read. */
juce::Typeface::Ptr loadTypefaceFromCollection (const juce::File& file, const juce::String& preferredFamily);
