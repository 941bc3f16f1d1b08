// The canvas's own drawing: one painter per part, all from one Geometry.
#include "editor/VeyraSpatialCanvas.h"

#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"
#include "editor/EditorTexts.h"
#include "editor/VeyraSpatialCanvasTables.h"
#include "models/SpatialKernelBuilder.h"
#include "shared/ParameterIds.h"
#include "shared/ParameterText.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace EditorPalette;
using namespace VeyraSpatialCanvasTables;
using EditorTexts::chinese;

namespace
{
/** 0 while v is within 0.31 of the centre, rising smoothly to 1 at either edge. */
float edgeRamp (float v)
{
    // Without the lower clamp the quotient would be negative near the centre, and squaring it on
    // the next line would turn that into a strong glow. Worked through: v = 0.1 gives (0.4 - 0.31)
    // / 0.19 = 0.47, and the result is about 0.46.
    const auto t = juce::jlimit (0.0f, 1.0f, (std::abs (v - 0.5f) - 0.31f) / 0.19f);
    // This cubic has zero slope at t = 0 and t = 1, so a glow driven by it neither starts nor
    // saturates with a visible jump.
    return t * t * (3.0f - 2.0f * t);
}

/** A segment of a line that fades in toward its end: alpha grows with the segment's middle. */
void drawFadingLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to,
                     float baseAlpha, float alphaGain, float thickness)
{
    constexpr int segments = 12;

    for (int j = 1; j <= segments; ++j)
    {
        // The middles run from 1/24 to 23/24, so neither end of the alpha range is reached
        // exactly. For the rays of paintFan, alpha goes from about 0.028 in the first segment to
        // about 0.209 in the last.
        const auto middle = (float) (2 * j - 1) / (float) (2 * segments);
        g.setColour (palePaper.withAlpha (baseAlpha + alphaGain * std::pow (middle, 1.35f)));
        // The casts keep these divisions in float; in integers nearly every fraction would be 0.
        // Each segment starts where the previous one ended, so the line has no gaps.
        g.drawLine ({ from + (to - from) * ((float) (j - 1) / segments), from + (to - from) * ((float) j / segments) },
                    thickness);
    }
}

/** A soft glow against one side of the field, with a bright vertical core line. */
void drawSideLight (juce::Graphics& g, juce::Rectangle<float> clip, float cx, float cy,
                    float direction, float intensity, juce::Colour colour)
{
    // paintGlows passes 0 to switch a side off, and edgeRamp also gives 0 for a source well away
    // from the edges.
    if (intensity <= 0.0f)
        return;

    // The callers put cx on an edge of the clip, so half of the ellipse falls outside it and has
    // to be cut off. The saved state drops the clip again on return.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (clip.toNearestInt());

    // Both radii grow with intensity: the width from 20 to 33 percent of the clip but never past
    // 128 pixels, the height from 16 to 36 percent.
    const auto rx = juce::jmin (clip.getWidth() * (0.2f + 0.13f * intensity), 128.0f);
    const auto ry = clip.getHeight() * (0.16f + 0.2f * intensity);

    // The distance between the two points is the gradient's radius. Taking the smaller of the two
    // extents lets the colour fade out at about the nearer side of the ellipse, so no hard rim
    // shows.
    juce::ColourGradient radial (colour.withAlpha (0.3f * intensity), cx, cy,
                                 colour.withAlpha (0.0f), cx + direction * juce::jmin (1.02f * ry, rx), cy, true);
    radial.addColour (0.34, colour.withAlpha (0.17f * intensity));
    g.setGradientFill (radial);
    g.fillEllipse (cx - rx, cy - ry, 2.0f * rx, 2.0f * ry);

    // Transparent at both ends with the peak at the halfway stop, which is cy, so the core line
    // has no visible tips.
    juce::ColourGradient core (colour.withAlpha (0.0f), cx, cy - ry, colour.withAlpha (0.0f), cx, cy + ry, false);
    core.addColour (0.5, colour.withAlpha (0.86f * intensity));
    g.setGradientFill (core);
    g.drawLine (cx, cy - ry, cx, cy + ry, 1.6f);
}
} // namespace

//==============================================================================
void VeyraSpatialCanvas::paintField (juce::Graphics& g, const Geometry& geometry) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The inset of 1 leaves room for the outer half of the 1.25 wide outline, which would
    // otherwise be cut at the component's bounds.
    const juce::Rectangle<float> field { 1.0f, 1.0f, w - 2.0f, h - 2.0f };
    juce::ColourGradient fieldGradient (ink.interpolatedWith (deepWine, 0.42f), w / 2.0f, geometry.inner.getY(),
                                        deepWine.brighter (0.08f), w / 2.0f, h - 14.0f, false);
    fieldGradient.addColour (0.58, deepWine.interpolatedWith (ink, 0.18f));
    g.setGradientFill (fieldGradient);
    g.fillRoundedRectangle (field, 15.0f);
    g.setColour (tints().border);
    g.drawRoundedRectangle (field, 15.0f, 1.25f);

    if (hasKeyboardFocus (false))
    {
        g.setColour (amber);
        // The border reaches 0.625 inward from the field's edge and this ring spans 0.75 to 2.25,
        // so the two lie side by side without overlapping.
        g.drawRoundedRectangle (field.reduced (1.5f), 14.0f, 1.5f);
    }
}

// Pan and depth each pick at most one glow: at exactly 0.5 neither side of that axis is drawn, and
// edgeRamp keeps the alpha at 0 until the value is more than 0.31 from the centre.
void VeyraSpatialCanvas::paintGlows (juce::Graphics& g, const Geometry& geometry, float pan, float depth, bool panActive)
{
    const auto& inner = geometry.inner;
    const auto innerW = inner.getWidth();
    const auto innerH = inner.getHeight();
    const auto top = inner.getY();
    const auto bottom = inner.getBottom();
    const auto xm = geometry.source.x;
    const auto ym = geometry.source.y;

    // Side glows: warm when the source nears the left edge, copper near the right; none when
    // Pan does not move it.
    const auto u = 1.0f - pan;
    // Pan runs from right to left, hence the flipped u. With pan = 0.9, u is 0.1: the left light
    // gets about 0.46 and the right one 0.
    drawSideLight (g, inner, inner.getX(), ym, 1.0f, panActive && u < 0.5f ? edgeRamp (u) : 0.0f, warmGlow);
    drawSideLight (g, inner, inner.getRight(), ym, -1.0f, panActive && u > 0.5f ? edgeRamp (u) : 0.0f, copper);

    if (depth > 0.5f)
    {
        const auto f = edgeRamp (depth);
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (inner.toNearestInt());

        // The ellipse is centred on the top edge and the clip keeps its lower half, so the light
        // seems to fall in from above.
        const auto rx = innerW * (0.13f + 0.12f * f);
        const auto ry = innerH * (0.26f + 0.2f * f);

        juce::ColourGradient radial (amber.withAlpha (0.3f * f), xm, top, amber.withAlpha (0.0f), xm, top + ry, true);
        radial.addColour (0.38, amber.withAlpha (0.15f * f));
        g.setGradientFill (radial);
        g.fillEllipse (xm - rx, top - ry, 2.0f * rx, 2.0f * ry);

        juce::ColourGradient line (amber.withAlpha (0.0f), xm - rx, top, amber.withAlpha (0.0f), xm + rx, top, false);
        line.addColour (0.5, amber.withAlpha (0.82f * f));
        g.setGradientFill (line);
        g.drawLine (xm - rx, top, xm + rx, top, 1.5f);
    }

    if (depth < 0.5f)
    {
        const auto n = edgeRamp (depth);
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (inner.toNearestInt());

        const auto rx = innerW * (0.13f + 0.15f * n);
        const auto ry = innerH * (0.035f + 0.055f * n);
        // The centre sits 0.34 ry above the bottom edge, so the clip removes only the lowest part
        // of this flat ellipse. With an inner height of 300 and n = 1, ry is 27 and the centre
        // lies about 9 pixels up.
        const juce::Point<float> q { xm, bottom - 0.34f * ry };

        auto ring = [&] (float k, juce::Colour colour, float alpha) {
            g.setColour (colour.withAlpha (alpha));
            g.fillEllipse (q.x - k * rx, q.y - k * ry, 2.0f * k * rx, 2.0f * k * ry);
        };

        // Each ellipse is smaller than the one before and lies on top of it, so the faint alphas
        // add up toward the middle and form a soft falloff.
        for (int i = 0; i <= 3; ++i)
            ring (1.6f - 0.56f * (float) i / 3.0f, amber, (0.006f + 0.007f * (float) i / 3.0f) * n);

        // These start at k = 1 and shrink to 0.3. Painted after the amber ones, they darken the
        // middle and leave amber showing around it.
        for (int j = 0; j <= 6; ++j)
            ring (1.0f - 0.7f * (float) j / 6.0f, ink, (0.02f + 0.018f * (float) j / 6.0f) * n);

        juce::ColourGradient line (amber.withAlpha (0.0f), xm - 0.72f * rx, bottom,
                                   amber.withAlpha (0.0f), xm + 0.72f * rx, bottom, false);
        line.addColour (0.5, amber.withAlpha (0.22f * n));
        g.setGradientFill (line);
        // Half a pixel up, the 1 pixel stroke lies just inside the bottom edge instead of
        // straddling it and losing half to the clip.
        g.drawLine (xm - 0.72f * rx, bottom - 0.5f, xm + 0.72f * rx, bottom - 0.5f, 1.0f);
    }
}

void VeyraSpatialCanvas::paintFan (juce::Graphics& g, const Geometry& geometry)
{
    // Rays toward the listener, narrower for the closer focal modes, rungs across them and
    // guides over the whole height.
    const auto xL = geometry.fanLeft;
    const auto xR = geometry.fanRight;
    const auto top = geometry.inner.getY();
    const auto bottom = geometry.inner.getBottom();
    const auto source = geometry.source;

    // The first and last of the 13 rays end at xL and xR and so form the fan's outer edges, which
    // the rungs below rely on.
    for (int i = 0; i <= 12; ++i)
        drawFadingLine (g, source, { xL + (xR - xL) * (float) i / 12.0f, bottom }, 0.025f, 0.195f, 0.72f);

    for (int k = 1; k <= 6; ++k)
    {
        // The exponent crowds the rungs near the source: k = 1 gives about 0.05, k = 3 about 0.31
        // and k = 6 exactly 1, the bottom edge. Using the same f for y and for both x ends keeps
        // every rung's ends on the outer rays.
        const auto f = std::pow ((float) k / 6.0f, 1.7f);
        const auto y = source.y + (bottom - source.y) * f;
        // The tint table holds six entries, one per rung, so the loop bound and the table's size
        // must change together.
        g.setColour (tints().rungs[(size_t) k - 1]);
        g.drawLine (source.x + (xL - source.x) * f, y, source.x + (xR - source.x) * f, y, 0.65f);
    }

    for (int k = 0; k <= 4; ++k)
    {
        const auto x = xL + (xR - xL) * (float) k / 4.0f;

        if (k == 2)
            drawFadingLine (g, { x, top }, { x, bottom }, 0.055f, 0.145f, 0.85f);
        else
            drawFadingLine (g, { x, top }, { x, bottom }, 0.018f, 0.087f, 0.55f);
    }

    const float dashes[] { 5.0f, 6.0f };
    g.setColour (tints().levelLine);
    g.drawDashedLine ({ xL, source.y, xR, source.y }, dashes, 2, 0.85f);
}

void VeyraSpatialCanvas::paintScales (juce::Graphics& g, const Geometry& geometry, bool panActive)
{
    const auto& tint = tints();
    g.setColour (tint.brackets);

    // Each entry is a corner followed by the directions in which its arms run inward. The order is
    // fixed by the indices: top left, top right, bottom left, bottom right.
    for (const auto& [cx, cy, dx, dy] : { std::array<float, 4> { geometry.brackets[0].getX(), geometry.brackets[0].getY(), 1.0f, 1.0f },
                                          std::array<float, 4> { geometry.brackets[1].getRight(), geometry.brackets[1].getY(), -1.0f, 1.0f },
                                          std::array<float, 4> { geometry.brackets[2].getX(), geometry.brackets[2].getBottom(), 1.0f, -1.0f },
                                          std::array<float, 4> { geometry.brackets[3].getRight(), geometry.brackets[3].getBottom(), -1.0f, -1.0f } })
    {
        g.drawLine (cx, cy, cx + dx * bracketArm, cy, 1.35f);
        g.drawLine (cx, cy, cx, cy + dy * bracketArm, 1.35f);
    }

    // Depth scales in the side margins, over the source's whole travel.
    const auto scaleLeft = geometry.leftScale.getX();
    const auto scaleRight = geometry.rightScale.getRight();

    for (int i = 0; i <= 14; ++i)
    {
        const auto y = geometry.inner.getY() + geometry.inner.getHeight() * (float) i / 14.0f;
        const auto major = i % 7 == 0;
        // Major is tested first because the middle tick, 7, is odd and would otherwise get the
        // shortest length. Both scales share the row y, and their ticks grow from the outer edge
        // toward the field.
        const auto length = major ? 7.0f : (i % 2 == 0 ? 5.0f : 3.0f);
        g.setColour (major ? tint.depthTickMajor : tint.depthTickMinor);
        g.drawLine (scaleLeft, y, scaleLeft + length, y, 0.8f);
        g.drawLine (scaleRight - length, y, scaleRight, y, 0.8f);
    }

    // The pointers come after the ticks so that they cover any tick at the same height.
    g.setColour (signalRed);
    g.drawLine (scaleLeft, geometry.depthPointerY, geometry.leftScale.getRight(), geometry.depthPointerY, 1.65f);
    g.drawLine (geometry.rightScale.getX(), geometry.depthPointerY, scaleRight, geometry.depthPointerY, 1.65f);

    // Pan ruler hanging in the bottom margin, over the source's whole travel.
    const auto rulerTop = geometry.panRuler.getY();

    for (int i = 0; i <= 24; ++i)
    {
        const auto x = geometry.inner.getX() + geometry.inner.getWidth() * (float) i / 24.0f;
        // Major ticks fall on 0, 6, 12, 18 and 24: both ends, the quarters and the centre.
        const auto major = i % 6 == 0;
        const auto length = major ? 7.0f : (i % 2 == 0 ? 4.5f : 2.5f);
        g.setColour (major ? tint.panTickMajor : tint.panTickMinor);
        g.drawLine (x, rulerTop, x, rulerTop + length, 0.8f);
    }

    g.setColour (panActive ? signalRed : tint.inactivePanPointer);
    g.drawLine (geometry.panPointerX, rulerTop - 3.0f, geometry.panPointerX, geometry.panRuler.getBottom(), 1.7f);

    for (const auto& caption : captions())
    {
        g.setFont (uiFont (caption.fontHeight));
        g.setColour (withAlphaByte (palePaper, caption.alpha));
        // The table stores a pointer to a member of Geometry rather than a rectangle, so one
        // static table serves every size and the area is looked up in the geometry of the current
        // paint.
        g.drawText (caption.text, geometry.*caption.area, caption.justification, true);
    }
}

void VeyraSpatialCanvas::paintReadout (juce::Graphics& g, const Geometry& geometry, float pan, float depth) const
{
    const auto& tint = tints();
    g.setColour (tint.readoutBox);
    g.fillRoundedRectangle (geometry.readout, 7.0f);

    // A selected track's values in its colour, its name under them; else the own source's.
    const auto* lead = selection.empty() ? nullptr : findShown (selection.front());
    // The null test covers both an empty selection and a selected track that findShown does not
    // find; either way the own source's values are shown.
    const auto shownPan = lead != nullptr ? lead->pan : pan;
    const auto shownDepth = lead != nullptr ? lead->depth : depth;

    // Maps pan to +100 at 0 and -100 at 1, with the plus sign added by hand because the number
    // brings only a minus. Pan 0.25 and depth 0.4 read "X+50.0  /  Z40.0".
    const auto x = (0.5 - (double) shownPan) * 200.0;
    const auto text = juce::String ("X") + (x >= 0.0 ? "+" : "") + juce::String (x, 1)
                    + "  /  Z" + juce::String (100.0 * (double) shownDepth, 1);
    g.setFont (codeFont (18.0f));
    g.setColour (lead != nullptr ? readableOnField (lead->colour) : palePaper);
    g.drawText (text, geometry.readout, juce::Justification::centred, true);

    if (lead != nullptr)
    {
        // A copy, since the count is appended to it and the track's own name must stay as it is.
        // With three tracks selected the text ends in " +2".
        auto name = lead->name;

        if (selection.size() > 1)
            name << " +" << (int) selection.size() - 1;

        // Picked after the suffix is added, so the choice is made for the whole text. The colour
        // is still the one set for the values.
        g.setFont (uiFontForText (name, 8.5f));
        g.drawText (name, geometry.readout.withY (geometry.readout.getBottom()).withHeight (markerNameHeight),
                    juce::Justification::centred, true);
    }

    if (const auto badge = getLockBadgeText(); badge.isNotEmpty())
    {
        g.setFont (uiFont (9.0f));
        g.setColour (tint.lockBadge);
        g.drawText (badge, geometry.lockBadge, juce::Justification::centredRight, true);
    }
}

void VeyraSpatialCanvas::paintOwnSource (juce::Graphics& g, const Geometry& geometry, bool panActive)
{
    const auto& tint = tints();
    const auto xm = geometry.source.x;
    const auto ym = geometry.source.y;

    if (! panActive)
    {
        // The source's row stands for it, and the hint says why.
        const float rowDashes[] { 3.0f, 4.0f };
        g.setColour (tint.inactiveRow);
        g.drawDashedLine ({ geometry.inner.getX(), ym, geometry.inner.getRight(), ym }, rowDashes, 2, 1.0f);

        g.setFont (uiFont (8.5f));
        g.setColour (amber);
        g.drawText (panInactiveHint(), geometry.panHint, juce::Justification::centred, true);
    }

    // A crosshair with a gap around the source, its left-right arms faint while Pan does not
    // move it.
    g.setColour (tint.crosshairHalo);
    // The halo goes first and runs unbroken through the centre; the thinner arms and the dot are
    // drawn over it.
    g.drawLine (xm - crosshairReach, ym, xm + crosshairReach, ym, 4.0f);
    g.drawLine (xm, ym - crosshairReach, xm, ym + crosshairReach, 4.0f);

    g.setColour (panActive ? signalRed : tint.inactiveArms);
    // The arms span 2.5 to 10 pixels from the centre and the dot has a radius of 1.25, which
    // leaves a gap of 1.25 around it.
    g.drawLine (xm - 10.0f, ym, xm - 2.5f, ym, 1.55f);
    g.drawLine (xm + 2.5f, ym, xm + 10.0f, ym, 1.55f);
    g.setColour (signalRed);
    g.drawLine (xm, ym - 10.0f, xm, ym - 2.5f, 1.55f);
    g.drawLine (xm, ym + 2.5f, xm, ym + 10.0f, 1.55f);
    g.fillEllipse (xm - 1.25f, ym - 1.25f, 2.5f, 2.5f);
}

void VeyraSpatialCanvas::paint (juce::Graphics& g)
{
    // Each value is loaded once and handed on, so all the painters of one pass agree even if a
    // value changes meanwhile.
    const auto pan = panValue.load();
    const auto depth = depthValue.load();
    // Clamped before use, so that geometryFor, panShapesSpatialKernel and placeMarkers all receive
    // the same index in 0 to 3.
    const auto focal = juce::jlimit (0, 3, focalIndex.load());
    const auto environment = environmentIndex.load();
    const auto geometry = geometryFor ((float) getWidth(), (float) getHeight(), pan, depth, focal);
    const auto panActive = panShapesSpatialKernel (focal, environment);

    // The field fills the whole background and has to come first, or it would cover the other
    // parts.
    paintField (g, geometry);
    paintGlows (g, geometry, pan, depth, panActive);
    paintFan (g, geometry);
    paintScales (g, geometry, panActive);

    // The other tracks under the readout and the source, so that neither is hidden.
    if (! otherInstances.empty())
        paintMarkers (g, placeMarkers ((float) getWidth(), (float) getHeight(), otherInstances, pan, depth, focal, environment));

    paintReadout (g, geometry, pan, depth);
    paintOwnSource (g, geometry, panActive);
    // Last, so that the band lies over everything else.
    paintBand (g);
}
