#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The five cells of the live readout under the canvas. Pure functions of raw parameter
    values; any thread. */
namespace EditorReadout
{
inline const std::array<const char*, 5> captions { "PAN", "DEPTH", "DIVERGENCE", "DELAY", "WIDTH" };

/** Focal width shown for WIDE, MEDIUM, TIGHT and CLOSE-UP. */
inline constexpr std::array<int, 4> widthPercentages { 100, 70, 45, 25 };

struct RawValues
{
    float pan = 0.5f, depth = 0.0f, focal = 0.0f, divergenceManual = 0.0f, divergence = 0.0f, delayTime = 0.0f;
};

/** The focal value rounded (halves away from zero) and limited to 0 to 3. */
int focalIndex (float focal) noexcept;

/** The value texts of the five cells, in caption order. */
std::array<juce::String, 5> makeTexts (const RawValues&);
} // namespace EditorReadout
