#pragma once

/** Whether a saved-state block is safe to hand to JUCE's XML reader.

    JUCE 7's reader runs past the end of its text on malformed UTF-8 or on a "&#x" reference
    cut off by the end, and loops forever on a processing instruction inside an element. Host
    projects can carry any bytes, so such blocks are refused before parsing; the plug-in's own
    blocks (ASCII, one declaration, no entities beyond the five named ones) always pass.
    Blocks too short to hold any text pass: the reader refuses them itself. */
bool isSafeStateBlock (const void* data, int sizeInBytes) noexcept;
