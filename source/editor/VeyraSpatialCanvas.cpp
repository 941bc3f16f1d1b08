/*
 * Turns mouse and key input on the pad into pan and depth changes, keeps atomic copies of four
 * parameters for drawing, and computes the layout that drawing and pointer mapping share. A press
 * is tried in turn as a lock toggle, a press on another track, a selection rectangle and, failing
 * those, a move of the own source. Own moves go to the host through setValues and come back
 * through parameterChanged, which stores the copies. Values belong between beginGesture and
 * endGesture, and the dragging flag keeps those two paired.
 */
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
// One list serves both registering and unregistering, so the two cannot drift apart. An ID added
// here also needs a branch in parameterChanged, which drops IDs it does not know.
const char* const canvasParameterIds[] { ParameterIds::pan, ParameterIds::depth, ParameterIds::focal, ParameterIds::environment };

// Shared by the constructor and parameterChanged, so that both reduce a raw value to the same
// index.
int environmentFor (float rawValue)
{
    return renderedEnvironmentIndex (roundHalfAwayFromZero (rawValue));
}
} // namespace

//==============================================================================
VeyraSpatialCanvas::VeyraSpatialCanvas (juce::AudioProcessorValueTreeState& tree)
    : parameters (tree)
{
    // A listener hears only later changes, so the current values are read separately below.
    for (auto* id : canvasParameterIds)
        parameters.addParameterListener (id, this);

    if (auto* raw = parameters.getRawParameterValue (ParameterIds::pan))
        panValue = raw->load();

    if (auto* raw = parameters.getRawParameterValue (ParameterIds::depth))
        depthValue = raw->load();

    // A choice arrives as a float: rounding takes 1.9999 to 2, where a plain cast would give 1.
    if (auto* raw = parameters.getRawParameterValue (ParameterIds::focal))
        focalIndex = roundHalfAwayFromZero (raw->load());

    if (auto* raw = parameters.getRawParameterValue (ParameterIds::environment))
        environmentIndex = environmentFor (raw->load());
}

VeyraSpatialCanvas::~VeyraSpatialCanvas()
{
    // Tracks still being dragged from here get their end request, or their gesture would stay open
    // after this window has gone.
    finishMovingOthers();

    // The tree keeps plain pointers to its listeners and outlives the canvas, so each registration
    // has to be taken back.
    for (auto* id : canvasParameterIds)
        parameters.removeParameterListener (id, this);
}

//==============================================================================
void VeyraSpatialCanvas::parameterChanged (const juce::String& parameterID, float newValue)
{
    // newValue is in the parameter's own units, like the raw values read in the constructor, so it
    // is stored without conversion.
    if (parameterID == ParameterIds::pan)
        panValue = newValue;
    else if (parameterID == ParameterIds::depth)
        depthValue = newValue;
    else if (parameterID == ParameterIds::focal)
        focalIndex = roundHalfAwayFromZero (newValue);
    else if (parameterID == ParameterIds::environment)
        environmentIndex = environmentFor (newValue);
    else
        return;

    // The value is stored before the flag is raised, so the repaint that the flag leads to already
    // reads it.
    if (juce::MessageManager::existsAndIsCurrentThread())
        repaint();
    else
        changedElsewhere.store (true);
}

void VeyraSpatialCanvas::repaintIfChangedElsewhere()
{
    // Reading and clearing in one step loses no change that arrives in between; several changes
    // since the last call make one repaint.
    if (changedElsewhere.exchange (false))
        repaint();
}

//==============================================================================
void VeyraSpatialCanvas::beginGesture()
{
    // A second begin would need a second end, which endGesture never sends.
    if (dragging)
        return;

    // Both gestures open even when one axis is locked, because setValues sends both parameters.
    for (auto* id : { ParameterIds::pan, ParameterIds::depth })
        if (auto* parameter = parameters.getParameter (id))
            parameter->beginChangeGesture();

    dragging = true;
}

// The host takes values from 0 to 1, hence the conversion. The callers here limit pan and depth to
// the range beforehand.
void VeyraSpatialCanvas::setValues (float pan, float depth)
{
    if (auto* parameter = parameters.getParameter (ParameterIds::pan))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (pan));

    if (auto* parameter = parameters.getParameter (ParameterIds::depth))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (depth));
}

void VeyraSpatialCanvas::endGesture()
{
    // mouseUp calls this after every release, also one that only toggled a lock or ended a
    // rectangle; then there is nothing to close.
    if (! dragging)
        return;

    for (auto* id : { ParameterIds::pan, ParameterIds::depth })
        if (auto* parameter = parameters.getParameter (id))
            parameter->endChangeGesture();

    dragging = false;
}

juce::String VeyraSpatialCanvas::getLockBadgeText() const
{
    // At most one lock is on, since mouseDown clears one when it sets the other, so the order of
    // these tests hides nothing.
    if (panLocked)
        return "PAN LOCK";

    return depthLocked ? "DEPTH LOCK" : juce::String();
}

//==============================================================================
juce::Point<float> VeyraSpatialCanvas::valuesAt (const Geometry& geometry, juce::Point<float> position) noexcept
{
    // With a travel from x 14 to 314 and y 13 to 213, the point (89, 163) gives pan 1 - 75 / 300 =
    // 0.75 and depth 50 / 200 = 0.25. A point outside counts as the nearest edge.
    const auto& travel = geometry.travel;
    const auto x = juce::jlimit (travel.getX(), travel.getRight(), position.x);
    const auto y = juce::jlimit (travel.getY(), travel.getBottom(), position.y);
    // The layout keeps the canvas far larger than its margins; the guards only avoid 0 / 0.
    return { 1.0f - (x - travel.getX()) / juce::jmax (travel.getWidth(), 1.0e-6f),
             (travel.getBottom() - y) / juce::jmax (travel.getHeight(), 1.0e-6f) };
}

void VeyraSpatialCanvas::applyPosition (juce::Point<float> position, bool shiftHeld)
{
    const auto values = valuesAt (getGeometry(), position);
    auto pan = values.x;
    auto depth = values.y;

    // The snap comes before the locks, so a locked Pan stays where it is even with Shift held.
    if (shiftHeld)
        pan = 0.5f;

    if (panLocked)
        pan = panValue.load();

    if (depthLocked)
        depth = depthValue.load();

    // A locked axis is sent too, at its present value.
    setValues (pan, depth);
}

void VeyraSpatialCanvas::mouseDown (const juce::MouseEvent& e)
{
    // Tested first, so a right click over another track's marker still toggles this track's lock.
    // It returns before any gesture opens, so a following drag does nothing.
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

        // Calling an empty std::function throws, so the callback is tested first.
        if (onLocksChanged)
            onLocksChanged (panLocked, depthLocked);

        repaint();
        return;
    }

    // A marker or label under the pointer takes the press even with Ctrl held; the rectangle
    // starts only on free field.
    if (const auto* other = editableAt (e.position))
    {
        pressOther (*other, e);
        return;
    }

    if (! otherInstances.empty() && (e.mods.isCtrlDown() || e.mods.isCommandDown()))
    {
        beginBand (e);
        return;
    }

    // Without this the arrow keys would go on nudging the other tracks after the own source was
    // pressed.
    if (! selection.empty())
        selectOnly (nullptr);

    beginGesture();
    applyPosition (e.position, e.mods.isShiftDown());
}

void VeyraSpatialCanvas::mouseDrag (const juce::MouseEvent& e)
{
    // mouseDown starts at most one of these three, and after a right click none of them applies.
    if (banding)
        dragBand (e);
    else if (! moving.empty())
        dragOthers (e);
    else if (dragging)
        applyPosition (e.position, e.mods.isShiftDown());
}

void VeyraSpatialCanvas::mouseUp (const juce::MouseEvent&)
{
    // The selection was already built during the drag; only the rectangle itself has to disappear.
    if (std::exchange (banding, false))
        repaint();

    finishMovingOthers();
    endGesture();
}

void VeyraSpatialCanvas::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (const auto* other = editableAt (e.position))
    {
        // What a double click does to the own source, for that track: the centre, nearest,
        // whatever its locks.
        const auto target = *other;
        InstanceDirectory::Edit reset { InstanceDirectory::Edit::Kind::values, 0.5f, 0.0f, true };
        // Begin, values and end go out in this order so that the other track sees one complete
        // gesture.
        post (target, { InstanceDirectory::Edit::Kind::begin });
        post (target, reset);
        post (target, { InstanceDirectory::Edit::Kind::end });
        return;
    }

    // Calls setValues directly instead of applyPosition, so the locks are not consulted.
    beginGesture();
    setValues (0.5f, 0.0f);
    endGesture();
}

bool VeyraSpatialCanvas::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto step = mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown() ? 0.001f : 0.01f;
    const auto code = key.getKeyCode();

    // With no other tracks these keys are left unhandled and fall through to the false return
    // below, so a parent component can use them.
    if (! otherInstances.empty())
    {
        // ] and [ walk the selection through the other tracks; Escape returns it to the own source.
        if (key.getTextCharacter() == ']' || key.getTextCharacter() == '[')
        {
            cycleSelection (key.getTextCharacter() == ']' ? 1 : -1);
            return true;
        }

        if (code == juce::KeyPress::escapeKey && ! selection.empty())
        {
            selectOnly (nullptr);
            return true;
        }
    }

    juce::Point<float> move;

    // Left moves the source left, which is towards pan 1.
    if (code == juce::KeyPress::leftKey)
        move = { step, 0.0f };
    else if (code == juce::KeyPress::rightKey)
        move = { -step, 0.0f };
    else if (code == juce::KeyPress::upKey)
        move = { 0.0f, step };
    else if (code == juce::KeyPress::downKey)
        move = { 0.0f, -step };
    else
        return false;

    // While other tracks are selected the arrows leave the own source alone, and this window's
    // locks play no part.
    if (! selection.empty())
    {
        nudgeOthers (move, mods.isShiftDown());
        return true;
    }

    auto pan = panValue.load() + move.x;
    auto depth = depthValue.load() + move.y;

    // The snap depends on Shift alone, not on the arrow: Shift + Up moves the depth and centres
    // Pan as well.
    if (mods.isShiftDown())
        pan = 0.5f;

    if (panLocked)
        pan = panValue.load();

    if (depthLocked)
        depth = depthValue.load();

    beginGesture();
    // At pan 0.995 a step of 0.01 gives 1.005, which is limited to 1.
    setValues (juce::jlimit (0.0f, 1.0f, pan), juce::jlimit (0.0f, 1.0f, depth));
    endGesture();
    return true;
}
juce::String VeyraSpatialCanvas::getAccessibleValueText() const
{
    // The selection holds copies from when the tracks were picked, so the leading one is looked up
    // again for its present values. If it is no longer shown, the own source is read out instead.
    if (const auto* lead = selection.empty() ? nullptr : findShown (selection.front()))
    {
        auto text = lead->name + ": " + Texts::accessiblePan + formatPan (lead->pan) + Texts::accessibleDepth
                  + formatPercent (lead->depth);

        if (lead->panLocked)
            text << Texts::accessiblePanLocked;
        else if (lead->depthLocked)
            text << Texts::accessibleDepthLocked;

        // The minus binds tighter than the stream operator: with three tracks selected the text
        // says 2 more.
        if (selection.size() > 1)
            text << Texts::accessibleAndMore << (int) selection.size() - 1 << Texts::accessibleMoreSelected;

        return text;
    }

    auto text = Texts::accessiblePan + formatPan (panValue.load()) + Texts::accessibleDepth + formatPercent (depthValue.load());

    if (panLocked)
        text << Texts::accessiblePanLocked;
    else if (depthLocked)
        text << Texts::accessibleDepthLocked;

    return text;
}

std::unique_ptr<juce::AccessibilityHandler> VeyraSpatialCanvas::createAccessibilityHandler()
{
    // The text is built on each request, so there is no second copy to keep up to date. The empty
    // setter matches isReadOnly.
    struct Value : juce::AccessibilityTextValueInterface
    {
        explicit Value (VeyraSpatialCanvas& c) : canvas (c) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return canvas.getAccessibleValueText(); }
        void setValueAsString (const juce::String&) override {}
        VeyraSpatialCanvas& canvas;
    };

    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group, juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<Value> (*this) });
}

//==============================================================================
VeyraSpatialCanvas::Geometry VeyraSpatialCanvas::geometryFor (float w, float h, float pan, float depth, int focal)
{
    Geometry geometry;
    // A canvas not yet laid out has size 0; the limits keep widths and heights from going
    // negative.
    const auto innerW = juce::jmax (0.0f, w - 30.0f);
    const auto innerH = juce::jmax (0.0f, h - 28.0f);
    geometry.inner = { 15.0f, 14.0f, innerW, innerH };
    // At 330 by 228 the inner area is 300 by 200, so pan 0.75 and depth 0.25 put the source at x =
    // 15 + 75 = 90 and y = 214 - 50 = 164.
    geometry.source = { 15.0f + (1.0f - pan) * innerW, 14.0f + innerH - depth * innerH };

    // A pointer maps to values over a span a pixel wider than the travel on each side.
    geometry.travel = { 14.0f, 13.0f, juce::jmax (w - 28.0f, 0.0f), juce::jmax (h - 26.0f, 0.0f) };

    // The fan's base on the bottom edge: narrower for the closer focal modes.
    const auto focalScale = 1.0f - 0.16f * (float) juce::jlimit (0, 3, focal);
    // Focal 0 spans the whole inner width. Focal 3 has scale 0.52: on a canvas 330 wide the base
    // runs from 87 to 243.
    geometry.fanLeft = w / 2.0f - focalScale * innerW / 2.0f;
    geometry.fanRight = w / 2.0f + focalScale * innerW / 2.0f;

    // The scales sit in the margins around the travel, so that their pointers can stand at
    // the source's own x and y without crossing the brackets or the captions.
    geometry.leftScale = { 4.0f, 14.0f, 9.0f, innerH };
    geometry.rightScale = { w - 13.0f, 14.0f, 9.0f, innerH };
    geometry.depthPointerY = geometry.source.y;
    geometry.panRuler = { 15.0f, 14.0f + innerH + 1.0f, innerW, 9.0f };
    geometry.panPointerX = geometry.source.x;

    constexpr auto arm = bracketArm;
    // The bracket frame lies 8 inside the inner area at the sides and 7 at top and bottom. right
    // and lower are its outer edges, hence the arm subtracted below.
    const auto left = 23.0f, top = 21.0f, right = 15.0f + innerW - 8.0f, lower = 14.0f + innerH - 7.0f;
    geometry.brackets = { juce::Rectangle<float> { left, top, arm, arm }, juce::Rectangle<float> { right - arm, top, arm, arm },
                          juce::Rectangle<float> { left, lower - arm, arm, arm },
                          juce::Rectangle<float> { right - arm, lower - arm, arm, arm } };

    geometry.leftCaption = { 19.0f, h / 2.0f - 7.0f, 42.0f, 14.0f };
    geometry.rightCaption = { w - 61.0f, h / 2.0f - 7.0f, 42.0f, 14.0f };
    geometry.farCaption = { left + arm + 3.0f, 25.0f, 34.0f, 14.0f };
    geometry.nearCaption = { left + arm + 3.0f, lower - 20.0f, 38.0f, 14.0f };

    // The readout stays at the top unless the source would lie under it.
    const juce::Rectangle<float> topReadout { w / 2.0f - 114.0f, 21.0f, 228.0f, 32.0f };
    // In effect the readout moves down once the source is above y 65 and less than 126 from the
    // middle: 12 for the widened crosshair plus the readout's own edge.
    const auto crosshair = juce::Rectangle<float> (2.0f * crosshairReach, 2.0f * crosshairReach).withCentre (geometry.source);
    geometry.readout = topReadout.intersects (crosshair.expanded (1.0f)) ? topReadout.withY (lower - 32.0f) : topReadout;

    // The hint row takes the side the readout leaves free, between the captions and brackets.
    geometry.panHint = topReadout.withHeight (14.0f).withY (geometry.readout.getY() > topReadout.getY() ? 25.0f : lower - 20.0f);

    // Right of the readout and left of the top right bracket.
    const auto badgeLeft = topReadout.getRight() + 6.0f;
    // The width works out as w / 2 - 166: 134 on a canvas 600 wide, and 0 from 332 downwards.
    geometry.lockBadge = { badgeLeft, 13.0f, juce::jmax (0.0f, right - arm - 6.0f - badgeLeft), 20.0f };
    return geometry;
}

VeyraSpatialCanvas::Geometry VeyraSpatialCanvas::getGeometry() const
{
    // Reads the atomics at the moment of the call, so two calls can disagree about the source
    // under automation. Code relating several parts should keep one result.
    return geometryFor ((float) getWidth(), (float) getHeight(), panValue.load(), depthValue.load(), focalIndex.load());
}

//==============================================================================
bool VeyraSpatialCanvas::isPanActive() const noexcept
{
    // placeMarkers applies the same test to the other instances, so one rule covers all sources.
    return panShapesSpatialKernel (focalIndex.load(), environmentIndex.load());
}
