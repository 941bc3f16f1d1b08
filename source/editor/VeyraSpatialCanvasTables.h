#pragma once

#include "editor/EditorPalette.h"
#include "editor/VeyraSpatialCanvas.h"

#include <array>

/** The spatial canvas's tables, shared by its source files: its tints of the palette, its
    captions and the pieces of its tooltips and screen-reader texts. */
namespace VeyraSpatialCanvasTables
{
using namespace EditorPalette;

/** The canvas's tints of the palette, by what they paint. */
struct Tints
{
    juce::Colour border = withAlphaByte (palePaper, 0xeb);
    std::array<juce::Colour, 6> rungs { withAlphaByte (palePaper, 0x08), withAlphaByte (palePaper, 0x0c),
                                        withAlphaByte (palePaper, 0x12), withAlphaByte (palePaper, 0x19),
                                        withAlphaByte (palePaper, 0x21), withAlphaByte (palePaper, 0x2b) };
    juce::Colour levelLine = withAlphaByte (palePaper, 0x3d);
    juce::Colour brackets = withAlphaByte (palePaper, 0xb8);
    juce::Colour depthTickMajor = withAlphaByte (palePaper, 0x7a);
    juce::Colour depthTickMinor = withAlphaByte (palePaper, 0x3d);
    juce::Colour panTickMajor = withAlphaByte (palePaper, 0x80);
    juce::Colour panTickMinor = withAlphaByte (palePaper, 0x42);
    juce::Colour inactivePanPointer = withAlphaByte (palePaper, 0x70);
    juce::Colour readoutBox = withAlphaByte (ink, 0x52);
    juce::Colour lockBadge = withAlphaByte (palePaper, 0xe0);
    juce::Colour inactiveRow = withAlphaByte (signalRed, 0x66);
    juce::Colour crosshairHalo = withAlphaByte (signalRed, 0x2e);
    juce::Colour inactiveArms = withAlphaByte (signalRed, 0x73);
    juce::Colour bandFill = withAlphaByte (palePaper, 0x14);
    juce::Colour bandOutline = withAlphaByte (palePaper, 0x99);
};

inline const Tints& tints()
{
    static const Tints t;
    return t;
}

/** The captions of the field's sides and depths. */
struct Caption
{
    const char* text;
    float fontHeight;
    int alpha;
    juce::Rectangle<float> VeyraSpatialCanvas::Geometry::*area;
    juce::Justification justification;
};

inline const std::array<Caption, 4>& captions()
{
    using G = VeyraSpatialCanvas::Geometry;
    static const std::array<Caption, 4> table {
        Caption { "LEFT", 9.0f, 0xc7, &G::leftCaption, juce::Justification::centredLeft },
        Caption { "RIGHT", 9.0f, 0xc7, &G::rightCaption, juce::Justification::centredRight },
        Caption { "FAR", 7.5f, 0xa3, &G::farCaption, juce::Justification::centredLeft },
        Caption { "NEAR", 7.5f, 0xa3, &G::nearCaption, juce::Justification::centredLeft },
    };
    return table;
}

/** The pieces of what hovering another track tells, and of what a screen reader reads. */
namespace Texts
{
inline const char* const nameSeparator = "：左右 ";
inline const char* const panInactive = "（不起作用）";
inline const char* const depth = "，远近 ";
inline const char* const separator = "，";
inline const char* const noRoom = "无环境";
inline const char* const otherRoom = "（与本轨道不同）";
inline const char* const bypassed = "，已旁通";

inline const char* const accessiblePan = "Pan ";
inline const char* const accessibleDepth = ", depth ";
inline const char* const accessiblePanLocked = ", pan locked";
inline const char* const accessibleDepthLocked = ", depth locked";
inline const char* const accessibleAndMore = ", and ";
inline const char* const accessibleMoreSelected = " more selected";
} // namespace Texts

/** A track colour as marker text: dark host colours are lifted toward the paper so that they
    read on the dark field. */
inline juce::Colour readableOnField (juce::Colour colour)
{
    const auto brightness = colour.getPerceivedBrightness();
    return brightness >= 0.6f ? colour : colour.interpolatedWith (palePaper, juce::jmin (1.0f, 0.6f - brightness + 0.25f));
}

constexpr float markerNameHeight = 11.0f, markerRoomHeight = 9.0f, markerLabelWidth = 112.0f;
} // namespace VeyraSpatialCanvasTables
