#include "editor/VeyraSpatialCanvas.h"

#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"
#include "shared/ParameterIds.h"
#include "shared/ParameterText.h"

#include <array>
#include <cmath>

using namespace EditorPalette;

namespace
{
const char* const canvasParameterIds[] { ParameterIds::pan, ParameterIds::depth, ParameterIds::focal };

juce::Colour withAlphaByte (juce::Colour colour, int alpha)
{
    return colour.withAlpha ((juce::uint8) alpha);
}

/** 0 while v is within 0.31 of the centre, rising smoothly to 1 at either edge. */
float edgeRamp (float v)
{
    const auto t = juce::jlimit (0.0f, 1.0f, (std::abs (v - 0.5f) - 0.31f) / 0.19f);
    return t * t * (3.0f - 2.0f * t);
}

/** A segment of a line that fades in toward its end: alpha grows with the segment's middle. */
void drawFadingLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to,
                     float baseAlpha, float alphaGain, float thickness)
{
    constexpr int segments = 12;

    for (int j = 1; j <= segments; ++j)
    {
        const auto middle = (float) (2 * j - 1) / (float) (2 * segments);
        g.setColour (palePaper.withAlpha (baseAlpha + alphaGain * std::pow (middle, 1.35f)));
        g.drawLine ({ from + (to - from) * ((float) (j - 1) / segments), from + (to - from) * ((float) j / segments) },
                    thickness);
    }
}

/** A soft glow against one side of the field, with a bright vertical core line. */
void drawSideLight (juce::Graphics& g, juce::Rectangle<float> clip, float cx, float cy,
                    float direction, float intensity, juce::Colour colour)
{
    if (intensity <= 0.0f)
        return;

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (clip.toNearestInt());

    const auto rx = juce::jmin (clip.getWidth() * (0.2f + 0.13f * intensity), 128.0f);
    const auto ry = clip.getHeight() * (0.16f + 0.2f * intensity);

    juce::ColourGradient radial (colour.withAlpha (0.3f * intensity), cx, cy,
                                 colour.withAlpha (0.0f), cx + direction * juce::jmin (1.02f * ry, rx), cy, true);
    radial.addColour (0.34, colour.withAlpha (0.17f * intensity));
    g.setGradientFill (radial);
    g.fillEllipse (cx - rx, cy - ry, 2.0f * rx, 2.0f * ry);

    juce::ColourGradient core (colour.withAlpha (0.0f), cx, cy - ry, colour.withAlpha (0.0f), cx, cy + ry, false);
    core.addColour (0.5, colour.withAlpha (0.86f * intensity));
    g.setGradientFill (core);
    g.drawLine (cx, cy - ry, cx, cy + ry, 1.6f);
}
} // namespace

//==============================================================================
VeyraSpatialCanvas::VeyraSpatialCanvas (juce::AudioProcessorValueTreeState& tree)
    : parameters (tree)
{
    for (auto* id : canvasParameterIds)
        parameters.addParameterListener (id, this);

    if (auto* raw = parameters.getRawParameterValue (ParameterIds::pan))
        panValue = raw->load();

    if (auto* raw = parameters.getRawParameterValue (ParameterIds::depth))
        depthValue = raw->load();

    if (auto* raw = parameters.getRawParameterValue (ParameterIds::focal))
        focalIndex = roundHalfAwayFromZero (raw->load());
}

VeyraSpatialCanvas::~VeyraSpatialCanvas()
{
    for (auto* id : canvasParameterIds)
        parameters.removeParameterListener (id, this);

    cancelPendingUpdate();
}

//==============================================================================
void VeyraSpatialCanvas::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == ParameterIds::pan)
        panValue = newValue;
    else if (parameterID == ParameterIds::depth)
        depthValue = newValue;
    else if (parameterID == ParameterIds::focal)
        focalIndex = roundHalfAwayFromZero (newValue);
    else
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        repaint();
    else
        triggerAsyncUpdate();
}

void VeyraSpatialCanvas::handleAsyncUpdate()
{
    repaint();
}

//==============================================================================
void VeyraSpatialCanvas::beginGesture()
{
    if (dragging)
        return;

    for (auto* id : { ParameterIds::pan, ParameterIds::depth })
        if (auto* parameter = parameters.getParameter (id))
            parameter->beginChangeGesture();

    dragging = true;
}

void VeyraSpatialCanvas::setValues (float pan, float depth)
{
    if (auto* parameter = parameters.getParameter (ParameterIds::pan))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (pan));

    if (auto* parameter = parameters.getParameter (ParameterIds::depth))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (depth));
}

void VeyraSpatialCanvas::endGesture()
{
    if (! dragging)
        return;

    for (auto* id : { ParameterIds::pan, ParameterIds::depth })
        if (auto* parameter = parameters.getParameter (id))
            parameter->endChangeGesture();

    dragging = false;
}

juce::String VeyraSpatialCanvas::getLockBadgeText() const
{
    if (panLocked)
        return "PAN LOCK";

    return depthLocked ? "DEPTH LOCK" : juce::String();
}

//==============================================================================
void VeyraSpatialCanvas::applyPosition (juce::Point<float> position, bool shiftHeld)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The layout keeps the canvas far larger than its margins; the guard only avoids 0 / 0.
    const auto xMax = juce::jmax (w - 28.0f, 0.0f) + 14.0f;
    const auto x = juce::jlimit (14.0f, xMax, position.x);
    auto pan = 1.0f - (x - 14.0f) / juce::jmax (xMax - 14.0f, 1.0e-6f);

    const auto yMax = juce::jmax (h - 26.0f, 0.0f) + 13.0f;
    const auto y = juce::jlimit (13.0f, yMax, position.y);
    auto depth = (yMax - y) / juce::jmax (yMax - 13.0f, 1.0e-6f);

    if (shiftHeld)
        pan = 0.5f;

    if (panLocked)
        pan = panValue.load();

    if (depthLocked)
        depth = depthValue.load();

    setValues (pan, depth);
}

void VeyraSpatialCanvas::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        if (e.mods.isShiftDown())
        {
            depthLocked = ! depthLocked;

            if (depthLocked)
                panLocked = false;
        }
        else
        {
            panLocked = ! panLocked;

            if (panLocked)
                depthLocked = false;
        }

        repaint();
        return;
    }

    beginGesture();
    applyPosition (e.position, e.mods.isShiftDown());
}

void VeyraSpatialCanvas::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging)
        applyPosition (e.position, e.mods.isShiftDown());
}

void VeyraSpatialCanvas::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

void VeyraSpatialCanvas::mouseDoubleClick (const juce::MouseEvent&)
{
    beginGesture();
    setValues (0.5f, 0.0f);
    endGesture();
}

//==============================================================================
void VeyraSpatialCanvas::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto pan = panValue.load();
    const auto depth = depthValue.load();
    const auto focal = juce::jlimit (0, 3, focalIndex.load());

    const auto innerW = juce::jmax (0.0f, w - 30.0f);
    const auto innerH = juce::jmax (0.0f, h - 28.0f);
    const juce::Rectangle<float> inner { 15.0f, 14.0f, innerW, innerH };
    const auto bottom = 14.0f + innerH;
    const auto xm = 15.0f + (1.0f - pan) * innerW;
    const auto ym = 14.0f + innerH - depth * innerH;

    // Field.
    const juce::Rectangle<float> field { 1.0f, 1.0f, w - 2.0f, h - 2.0f };
    juce::ColourGradient fieldGradient (ink.interpolatedWith (deepWine, 0.42f), w / 2.0f, 14.0f,
                                        deepWine.brighter (0.08f), w / 2.0f, h - 14.0f, false);
    fieldGradient.addColour (0.58, deepWine.interpolatedWith (ink, 0.18f));
    g.setGradientFill (fieldGradient);
    g.fillRoundedRectangle (field, 15.0f);
    g.setColour (withAlphaByte (palePaper, 0xeb));
    g.drawRoundedRectangle (field, 15.0f, 1.25f);

    // Side glows: warm when the source nears the left edge, copper near the right.
    const auto u = 1.0f - pan;
    drawSideLight (g, inner, 15.0f, ym, 1.0f, u < 0.5f ? edgeRamp (u) : 0.0f, warmGlow);
    drawSideLight (g, inner, 15.0f + innerW, ym, -1.0f, u > 0.5f ? edgeRamp (u) : 0.0f, copper);

    if (depth > 0.5f)
    {
        const auto f = edgeRamp (depth);
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (inner.toNearestInt());

        const auto rx = innerW * (0.13f + 0.12f * f);
        const auto ry = innerH * (0.26f + 0.2f * f);

        juce::ColourGradient radial (amber.withAlpha (0.3f * f), xm, 14.0f, amber.withAlpha (0.0f), xm, 14.0f + ry, true);
        radial.addColour (0.38, amber.withAlpha (0.15f * f));
        g.setGradientFill (radial);
        g.fillEllipse (xm - rx, 14.0f - ry, 2.0f * rx, 2.0f * ry);

        juce::ColourGradient line (amber.withAlpha (0.0f), xm - rx, 14.0f, amber.withAlpha (0.0f), xm + rx, 14.0f, false);
        line.addColour (0.5, amber.withAlpha (0.82f * f));
        g.setGradientFill (line);
        g.drawLine (xm - rx, 14.0f, xm + rx, 14.0f, 1.5f);
    }

    if (depth < 0.5f)
    {
        const auto n = edgeRamp (depth);
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (inner.toNearestInt());

        const auto rx = innerW * (0.13f + 0.15f * n);
        const auto ry = innerH * (0.035f + 0.055f * n);
        const juce::Point<float> q { xm, bottom - 0.34f * ry };

        auto ring = [&] (float k, juce::Colour colour, float alpha)
        {
            g.setColour (colour.withAlpha (alpha));
            g.fillEllipse (q.x - k * rx, q.y - k * ry, 2.0f * k * rx, 2.0f * k * ry);
        };

        for (int i = 0; i <= 3; ++i)
            ring (1.6f - 0.56f * (float) i / 3.0f, amber, (0.006f + 0.007f * (float) i / 3.0f) * n);

        for (int j = 0; j <= 6; ++j)
            ring (1.0f - 0.7f * (float) j / 6.0f, ink, (0.02f + 0.018f * (float) j / 6.0f) * n);

        juce::ColourGradient line (amber.withAlpha (0.0f), xm - 0.72f * rx, bottom,
                                   amber.withAlpha (0.0f), xm + 0.72f * rx, bottom, false);
        line.addColour (0.5, amber.withAlpha (0.22f * n));
        g.setGradientFill (line);
        g.drawLine (xm - 0.72f * rx, bottom - 0.5f, xm + 0.72f * rx, bottom - 0.5f, 1.0f);
    }

    // Listener fan: narrower for the closer focal modes.
    const auto focalScale = 1.0f - 0.16f * (float) focal;
    const auto xL = w / 2.0f - focalScale * innerW / 2.0f;
    const auto xR = w / 2.0f + focalScale * innerW / 2.0f;
    const juce::Point<float> source { xm, ym };

    for (int i = 0; i <= 12; ++i)
        drawFadingLine (g, source, { xL + (xR - xL) * (float) i / 12.0f, bottom }, 0.025f, 0.195f, 0.72f);

    const int rungAlphas[] { 0x08, 0x0c, 0x12, 0x19, 0x21, 0x2b };

    for (int k = 1; k <= 6; ++k)
    {
        const auto f = std::pow ((float) k / 6.0f, 1.7f);
        const auto y = ym + (bottom - ym) * f;
        g.setColour (withAlphaByte (palePaper, rungAlphas[k - 1]));
        g.drawLine (xm + (xL - xm) * f, y, xm + (xR - xm) * f, y, 0.65f);
    }

    for (int k = 0; k <= 4; ++k)
    {
        const auto x = xL + (xR - xL) * (float) k / 4.0f;

        if (k == 2)
            drawFadingLine (g, { x, 14.0f }, { x, bottom }, 0.055f, 0.145f, 0.85f);
        else
            drawFadingLine (g, { x, 14.0f }, { x, bottom }, 0.018f, 0.087f, 0.55f);
    }

    // Source level line.
    const float dashes[] { 5.0f, 6.0f };
    g.setColour (withAlphaByte (palePaper, 0x3d));
    g.drawDashedLine ({ xL, ym, xR, ym }, dashes, 2, 0.85f);

    // Corner brackets.
    {
        const auto left = 23.0f, top = 21.0f;
        const auto right = 15.0f + innerW - 8.0f, lower = 14.0f + innerH - 7.0f;
        constexpr float arm = 17.0f;
        g.setColour (withAlphaByte (palePaper, 0xb8));

        for (const auto& [cx, cy, dx, dy] : { std::array<float, 4> { left, top, 1.0f, 1.0f },
                                               std::array<float, 4> { right, top, -1.0f, 1.0f },
                                               std::array<float, 4> { left, lower, 1.0f, -1.0f },
                                               std::array<float, 4> { right, lower, -1.0f, -1.0f } })
        {
            g.drawLine (cx, cy, cx + dx * arm, cy, 1.35f);
            g.drawLine (cx, cy, cx, cy + dy * arm, 1.35f);
        }
    }

    // Depth scales on both sides, and their pointer.
    const auto scaleBottom = 14.0f + innerH - 7.0f;
    const auto scaleRight = 15.0f + innerW - 15.0f;

    for (int i = 0; i <= 14; ++i)
    {
        const auto y = 52.0f + (scaleBottom - 81.0f) * (float) i / 14.0f;
        const auto major = i % 7 == 0;
        const auto length = major ? 8.0f : (i % 2 == 0 ? 5.5f : 3.5f);
        g.setColour (withAlphaByte (palePaper, major ? 0x7a : 0x3d));
        g.drawLine (30.0f, y, 30.0f + length, y, 0.8f);
        g.drawLine (scaleRight - length, y, scaleRight, y, 0.8f);
    }

    {
        const auto y = (scaleBottom - 29.0f) + (52.0f - (scaleBottom - 29.0f)) * depth;
        g.setColour (signalRed);
        g.drawLine (30.0f, y, 40.0f, y, 1.65f);
        g.drawLine (scaleRight - 10.0f, y, scaleRight, y, 1.65f);
    }

    // Pan ruler and its pointer.
    const auto baseline = scaleBottom - 8.0f;
    const auto rulerSpan = 15.0f + innerW - 8.0f - 151.0f;

    for (int i = 0; i <= 24; ++i)
    {
        const auto x = 87.0f + rulerSpan * (float) i / 24.0f;
        const auto major = i % 6 == 0;
        const auto length = major ? 8.0f : (i % 2 == 0 ? 5.0f : 3.0f);
        g.setColour (withAlphaByte (palePaper, major ? 0x80 : 0x42));
        g.drawLine (x, baseline - length, x, baseline, 0.8f);
    }

    {
        const auto x = 87.0f + rulerSpan * (1.0f - pan);
        g.setColour (signalRed);
        g.drawLine (x, baseline - 10.0f, x, baseline + 1.0f, 1.7f);
    }

    // Crosshair with a gap around the source.
    g.setColour (withAlphaByte (signalRed, 0x2e));
    g.drawLine (xm - 11.0f, ym, xm + 11.0f, ym, 4.0f);
    g.drawLine (xm, ym - 11.0f, xm, ym + 11.0f, 4.0f);

    g.setColour (signalRed);
    g.drawLine (xm - 10.0f, ym, xm - 2.5f, ym, 1.55f);
    g.drawLine (xm + 2.5f, ym, xm + 10.0f, ym, 1.55f);
    g.drawLine (xm, ym - 10.0f, xm, ym - 2.5f, 1.55f);
    g.drawLine (xm, ym + 2.5f, xm, ym + 10.0f, 1.55f);
    g.fillEllipse (xm - 1.25f, ym - 1.25f, 2.5f, 2.5f);

    // Captions.
    g.setFont (uiFont (9.0f));
    g.setColour (withAlphaByte (palePaper, 0xc7));
    g.drawText ("LEFT", juce::Rectangle<float> { 9.0f, 9.0f, 42.0f, juce::jmax (0.0f, h - 18.0f) },
                juce::Justification::centredLeft, true);
    g.drawText ("RIGHT", juce::Rectangle<float> { w - 47.0f, 9.0f, 38.0f, juce::jmax (0.0f, h - 18.0f) },
                juce::Justification::centredRight, true);

    g.setFont (uiFont (7.5f));
    g.setColour (withAlphaByte (palePaper, 0xa3));
    g.drawText ("FAR", juce::Rectangle<float> { 43.0f, 25.0f, 34.0f, 14.0f }, juce::Justification::centredLeft, true);
    g.drawText ("NEAR", juce::Rectangle<float> { 43.0f, scaleBottom - 20.0f, 38.0f, 14.0f },
                juce::Justification::centredLeft, true);

    // Coordinate readout.
    const juce::Rectangle<float> readout { w / 2.0f - 114.0f, 21.0f, 228.0f, 32.0f };
    g.setColour (withAlphaByte (ink, 0x52));
    g.fillRoundedRectangle (readout, 7.0f);

    const auto x = (0.5 - (double) pan) * 200.0;
    const auto text = juce::String ("X") + (x >= 0.0 ? "+" : "") + juce::String (x, 1)
                    + "  /  Z" + juce::String (100.0 * (double) depth, 1);
    g.setFont (codeFont (18.0f));
    g.setColour (palePaper);
    g.drawText (text, readout, juce::Justification::centred, true);

    if (const auto badge = getLockBadgeText(); badge.isNotEmpty())
    {
        g.setFont (uiFont (9.0f));
        g.setColour (withAlphaByte (palePaper, 0xe0));
        g.drawText (badge, juce::Rectangle<float> { 13.0f, 13.0f, juce::jmax (0.0f, w - 26.0f), 20.0f },
                    juce::Justification::centredRight, true);
    }
}
