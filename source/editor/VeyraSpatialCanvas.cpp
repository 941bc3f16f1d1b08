#include "editor/VeyraSpatialCanvas.h"

#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"
#include "editor/EditorTexts.h"
#include "models/SpatialKernelBuilder.h"
#include "shared/ParameterIds.h"
#include "shared/ParameterText.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace EditorPalette;
using EditorTexts::chinese;

namespace
{
const char* const canvasParameterIds[] { ParameterIds::pan, ParameterIds::depth, ParameterIds::focal, ParameterIds::environment };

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
};

const Tints& tints()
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

const std::array<Caption, 4>& captions()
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
const char* const nameSeparator = "：左右 ";
const char* const panInactive = "（不起作用）";
const char* const depth = "，远近 ";
const char* const separator = "，";
const char* const noRoom = "无环境";
const char* const otherRoom = "（与本轨道不同）";
const char* const bypassed = "，已旁通";

const char* const accessiblePan = "Pan ";
const char* const accessibleDepth = ", depth ";
const char* const accessiblePanLocked = ", pan locked";
const char* const accessibleDepthLocked = ", depth locked";
const char* const accessibleAndMore = ", and ";
const char* const accessibleMoreSelected = " more selected";
} // namespace Texts

int environmentFor (float rawValue)
{
    return renderedEnvironmentIndex (roundHalfAwayFromZero (rawValue));
}

/** A track colour as marker text: dark host colours are lifted toward the paper so that they
    read on the dark field. */
juce::Colour readableOnField (juce::Colour colour)
{
    const auto brightness = colour.getPerceivedBrightness();
    return brightness >= 0.6f ? colour : colour.interpolatedWith (palePaper, juce::jmin (1.0f, 0.6f - brightness + 0.25f));
}

constexpr float markerNameHeight = 11.0f, markerRoomHeight = 9.0f, markerLabelWidth = 112.0f;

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

    if (auto* raw = parameters.getRawParameterValue (ParameterIds::environment))
        environmentIndex = environmentFor (raw->load());
}

VeyraSpatialCanvas::~VeyraSpatialCanvas()
{
    finishMovingOthers();

    for (auto* id : canvasParameterIds)
        parameters.removeParameterListener (id, this);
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
    else if (parameterID == ParameterIds::environment)
        environmentIndex = environmentFor (newValue);
    else
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        repaint();
    else
        changedElsewhere.store (true);
}

void VeyraSpatialCanvas::repaintIfChangedElsewhere()
{
    if (changedElsewhere.exchange (false))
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
juce::Point<float> VeyraSpatialCanvas::valuesAt (const Geometry& geometry, juce::Point<float> position) noexcept
{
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

        if (onLocksChanged)
            onLocksChanged (panLocked, depthLocked);

        repaint();
        return;
    }

    if (const auto* other = editableAt (e.position))
    {
        pressOther (*other, e);
        return;
    }

    if (! selection.empty())
        selectOnly (nullptr);

    beginGesture();
    applyPosition (e.position, e.mods.isShiftDown());
}

void VeyraSpatialCanvas::mouseDrag (const juce::MouseEvent& e)
{
    if (! moving.empty())
        dragOthers (e);
    else if (dragging)
        applyPosition (e.position, e.mods.isShiftDown());
}

void VeyraSpatialCanvas::mouseUp (const juce::MouseEvent&)
{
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
        post (target, { InstanceDirectory::Edit::Kind::begin });
        post (target, reset);
        post (target, { InstanceDirectory::Edit::Kind::end });
        return;
    }

    beginGesture();
    setValues (0.5f, 0.0f);
    endGesture();
}

//==============================================================================
const VeyraSpatialCanvas::OtherInstance* VeyraSpatialCanvas::editableAt (juce::Point<float> position) const
{
    // The own source wins where a marker lies under it.
    const auto own = juce::Rectangle<float> (2.0f * crosshairReach, 2.0f * crosshairReach).withCentre (getGeometry().source);

    if (otherInstances.empty() || own.contains (position))
        return nullptr;

    return instanceAt (position);
}

const VeyraSpatialCanvas::OtherInstance* VeyraSpatialCanvas::findShown (const OtherInstance& member) const
{
    const auto found = std::find_if (otherInstances.begin(), otherInstances.end(),
                                     [&] (const OtherInstance& o) { return o.isSameMember (member); });
    return found != otherInstances.end() ? &*found : nullptr;
}

bool VeyraSpatialCanvas::isSelected (const OtherInstance& member) const
{
    return std::any_of (selection.begin(), selection.end(), [&] (const OtherInstance& o) { return o.isSameMember (member); });
}

bool VeyraSpatialCanvas::post (const OtherInstance& target, const InstanceDirectory::Edit& edit)
{
    return InstanceDirectory::shared().post (target.slot, target.generation, edit);
}

void VeyraSpatialCanvas::selectOnly (const OtherInstance* member)
{
    selection.clear();

    if (member != nullptr)
        selection.push_back (*member);

    selectionChanged();
}

void VeyraSpatialCanvas::selectionChanged()
{
    repaint();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void VeyraSpatialCanvas::pressOther (const OtherInstance& other, const juce::MouseEvent& e)
{
    if (e.mods.isShiftDown())
    {
        // Shift adds a track to the selection, or takes it out again.
        if (isSelected (other))
            selection.erase (std::remove_if (selection.begin(), selection.end(),
                                             [&] (const OtherInstance& o) { return o.isSameMember (other); }),
                             selection.end());
        else
            selection.push_back (other);

        selectionChanged();
    }
    else if (! isSelected (other))
    {
        selectOnly (&other);
    }
    else
    {
        // Pressed again, a selected track leads: the readout shows it.
        selection.erase (std::remove_if (selection.begin(), selection.end(),
                                         [&] (const OtherInstance& o) { return o.isSameMember (other); }),
                         selection.end());
        selection.insert (selection.begin(), other);
        selectionChanged();
    }

    if (! isSelected (other))
        return;

    // Every selected track moves by the same offset; nothing is sent until the pointer moves,
    // so a click only selects.
    moving.clear();
    moveStart = e.position;
    moveStarted = false;

    for (const auto& member : selection)
        if (const auto* shown = findShown (member))
            moving.push_back ({ *shown, shown->pan, shown->depth });
}

void VeyraSpatialCanvas::dragOthers (const juce::MouseEvent& e)
{
    using Kind = InstanceDirectory::Edit::Kind;
    const auto geometry = getGeometry();
    const auto offset = valuesAt (geometry, e.position) - valuesAt (geometry, moveStart);

    if (! moveStarted)
    {
        if (e.position == moveStart)
            return;

        for (auto& m : moving)
            m.live = post (m.instance, { Kind::begin });

        moveStarted = true;
    }

    for (auto& m : moving)
    {
        if (! m.live)
            continue;

        auto pan = juce::jlimit (0.0f, 1.0f, m.startPan + offset.x);
        const auto depth = juce::jlimit (0.0f, 1.0f, m.startDepth + offset.y);

        if (e.mods.isShiftDown())
            pan = 0.5f;

        // A track gone since the press ends its part quietly.
        m.live = post (m.instance, { Kind::values, pan, depth });

        if (m.live)
            showMoved (m.instance, pan, depth);
    }

    repaint();
}

void VeyraSpatialCanvas::showMoved (const OtherInstance& member, float pan, float depth)
{
    // Until the next look at the directory, the marker stands where it was sent; the track's
    // own locks may still hold it back.
    for (auto& o : otherInstances)
        if (o.isSameMember (member))
        {
            if (! o.panLocked)
                o.pan = pan;

            if (! o.depthLocked)
                o.depth = depth;
        }
}

void VeyraSpatialCanvas::finishMovingOthers()
{
    if (moveStarted)
        for (const auto& m : moving)
            if (m.live)
                post (m.instance, { InstanceDirectory::Edit::Kind::end });

    moving.clear();
    moveStarted = false;
}

bool VeyraSpatialCanvas::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto step = mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown() ? 0.001f : 0.01f;
    const auto code = key.getKeyCode();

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

    if (! selection.empty())
    {
        nudgeOthers (move, mods.isShiftDown());
        return true;
    }

    auto pan = panValue.load() + move.x;
    auto depth = depthValue.load() + move.y;

    if (mods.isShiftDown())
        pan = 0.5f;

    if (panLocked)
        pan = panValue.load();

    if (depthLocked)
        depth = depthValue.load();

    beginGesture();
    setValues (juce::jlimit (0.0f, 1.0f, pan), juce::jlimit (0.0f, 1.0f, depth));
    endGesture();
    return true;
}

void VeyraSpatialCanvas::nudgeOthers (juce::Point<float> move, bool centrePan)
{
    using Kind = InstanceDirectory::Edit::Kind;

    for (const auto& member : selection)
        if (const auto* shown = findShown (member))
        {
            const auto target = *shown;
            const auto pan = centrePan ? 0.5f : juce::jlimit (0.0f, 1.0f, target.pan + move.x);
            const auto depth = juce::jlimit (0.0f, 1.0f, target.depth + move.y);

            if (post (target, { Kind::begin }) && post (target, { Kind::values, pan, depth }))
                showMoved (target, pan, depth);

            post (target, { Kind::end });
        }

    selectionChanged();
}

void VeyraSpatialCanvas::cycleSelection (int direction)
{
    // From the own source to the first track (or the last, going back), and on through them.
    const auto count = (int) otherInstances.size();
    int index = direction > 0 ? 0 : count - 1;

    if (! selection.empty())
    {
        const auto lead = std::find_if (otherInstances.begin(), otherInstances.end(),
                                        [&] (const OtherInstance& o) { return o.isSameMember (selection.front()); });

        if (lead != otherInstances.end())
            index = (int) std::distance (otherInstances.begin(), lead) + direction;

        if (index < 0 || index >= count)
        {
            selectOnly (nullptr);
            return;
        }
    }

    selectOnly (&otherInstances[(size_t) index]);
}

juce::String VeyraSpatialCanvas::getAccessibleValueText() const
{
    if (const auto* lead = selection.empty() ? nullptr : findShown (selection.front()))
    {
        auto text = lead->name + ": " + Texts::accessiblePan + formatPan (lead->pan) + Texts::accessibleDepth
                  + formatPercent (lead->depth);

        if (lead->panLocked)
            text << Texts::accessiblePanLocked;
        else if (lead->depthLocked)
            text << Texts::accessibleDepthLocked;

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
    const auto innerW = juce::jmax (0.0f, w - 30.0f);
    const auto innerH = juce::jmax (0.0f, h - 28.0f);
    geometry.inner = { 15.0f, 14.0f, innerW, innerH };
    geometry.source = { 15.0f + (1.0f - pan) * innerW, 14.0f + innerH - depth * innerH };

    // A pointer maps to values over a span a pixel wider than the travel on each side.
    geometry.travel = { 14.0f, 13.0f, juce::jmax (w - 28.0f, 0.0f), juce::jmax (h - 26.0f, 0.0f) };

    // The fan's base on the bottom edge: narrower for the closer focal modes.
    const auto focalScale = 1.0f - 0.16f * (float) juce::jlimit (0, 3, focal);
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
    const auto crosshair = juce::Rectangle<float> (2.0f * crosshairReach, 2.0f * crosshairReach).withCentre (geometry.source);
    geometry.readout = topReadout.intersects (crosshair.expanded (1.0f)) ? topReadout.withY (lower - 32.0f) : topReadout;

    // The hint row takes the side the readout leaves free, between the captions and brackets.
    geometry.panHint = topReadout.withHeight (14.0f).withY (geometry.readout.getY() > topReadout.getY() ? 25.0f : lower - 20.0f);

    // Right of the readout and left of the top right bracket.
    const auto badgeLeft = topReadout.getRight() + 6.0f;
    geometry.lockBadge = { badgeLeft, 13.0f, juce::jmax (0.0f, right - arm - 6.0f - badgeLeft), 20.0f };
    return geometry;
}

VeyraSpatialCanvas::Geometry VeyraSpatialCanvas::getGeometry() const
{
    return geometryFor ((float) getWidth(), (float) getHeight(), panValue.load(), depthValue.load(), focalIndex.load());
}

//==============================================================================
bool VeyraSpatialCanvas::isPanActive() const noexcept
{
    return panShapesSpatialKernel (focalIndex.load(), environmentIndex.load());
}

void VeyraSpatialCanvas::setOtherInstances (const std::vector<OtherInstance>& others)
{
    if (others == otherInstances)
        return;

    otherInstances = others;

    // A track that has gone, or is no longer shown, leaves the selection; its part of a drag
    // ends, quietly when it has left the process.
    const auto gone = [this] (const OtherInstance& o) { return findShown (o) == nullptr; };

    for (auto& m : moving)
        if (m.live && gone (m.instance))
        {
            if (moveStarted)
                post (m.instance, { InstanceDirectory::Edit::Kind::end });

            m.live = false;
        }

    if (std::any_of (selection.begin(), selection.end(), gone))
    {
        selection.erase (std::remove_if (selection.begin(), selection.end(), gone), selection.end());
        selectionChanged();
    }

    repaint();
}

std::vector<VeyraSpatialCanvas::Marker> VeyraSpatialCanvas::placeMarkers (float w, float h, const std::vector<OtherInstance>& others,
                                                                          float ownPan, float ownDepth, int ownFocal, int ownEnvironment)
{
    const auto own = geometryFor (w, h, ownPan, ownDepth);
    std::vector<Marker> markers;
    markers.reserve (others.size());
    const auto environmentNames = environmentChoiceNames();

    for (const auto& other : others)
    {
        Marker m;
        m.instance = other;
        const auto geometry = geometryFor (w, h, other.pan, other.depth, other.focal);
        m.centre = geometry.source;
        m.fanLeft = geometry.fanLeft;
        m.fanRight = geometry.fanRight;
        m.fanBottom = geometry.inner.getBottom();
        m.panActive = panShapesSpatialKernel (other.focal, other.environment);

        if (other.environment != ownEnvironment)
            m.roomText = other.environment == 0 ? juce::String ("NO ROOM") : environmentNames[other.environment].toUpperCase();

        const auto textWidth = juce::jmax (uiFontForText (other.name, 8.5f).getStringWidthFloat (other.name),
                                           uiFont (7.5f).getStringWidthFloat (m.roomText));
        m.label.setSize (juce::jmin (markerLabelWidth, std::ceil (textWidth) + 2.0f),
                         markerNameHeight + (m.roomText.isEmpty() ? 0.0f : markerRoomHeight));
        markers.push_back (std::move (m));
    }

    // Labels go beside their markers, in the first place that clears the source's crosshair,
    // every marker and the labels already placed; crowded, they stack up beside their marker.
    const juce::Rectangle<float> field { 3.0f, 3.0f, juce::jmax (0.0f, w - 6.0f), juce::jmax (0.0f, h - 6.0f) };
    const auto crosshair = juce::Rectangle<float> (2.0f * crosshairReach, 2.0f * crosshairReach).withCentre (own.source);
    const auto gap = markerRadius + 4.0f;
    std::vector<juce::Rectangle<float>> taken { crosshair, own.readout, own.leftCaption, own.rightCaption,
                                                own.farCaption, own.nearCaption };

    if (! panShapesSpatialKernel (ownFocal, ownEnvironment))
        taken.push_back (own.panHint);

    for (const auto& m : markers)
        taken.push_back (juce::Rectangle<float> (2.0f * markerRadius + 2.0f, 2.0f * markerRadius + 2.0f).withCentre (m.centre));

    for (auto& m : markers)
    {
        const auto c = m.centre;
        const auto lw = m.label.getWidth(), lh = m.label.getHeight();
        std::vector<juce::Point<float>> corners { { c.x + gap, c.y - lh / 2.0f }, { c.x - gap - lw, c.y - lh / 2.0f },
                                                  { c.x + gap, c.y + 2.0f },      { c.x + gap, c.y - 2.0f - lh },
                                                  { c.x - gap - lw, c.y + 2.0f }, { c.x - gap - lw, c.y - 2.0f - lh },
                                                  { c.x - lw / 2.0f, c.y + gap },  { c.x - lw / 2.0f, c.y - gap - lh } };
        for (int k = 1; k <= 8; ++k)
            for (auto side : { c.x + gap, c.x - gap - lw })
                for (auto direction : { 1.0f, -1.0f })
                    corners.push_back ({ side, c.y - lh / 2.0f + direction * (float) k * lh });

        const auto fits = [&] (juce::Rectangle<float> area)
        {
            return field.contains (area)
                && std::none_of (taken.begin(), taken.end(), [&] (const auto& t) { return t.intersects (area); });
        };

        auto chosen = m.label.withPosition (corners.front()).constrainedWithin (field);

        for (const auto& corner : corners)
            if (const auto area = m.label.withPosition (corner); fits (area))
            {
                chosen = area;
                break;
            }

        m.label = chosen;
        taken.push_back (chosen);
    }

    return markers;
}

std::vector<VeyraSpatialCanvas::Marker> VeyraSpatialCanvas::getMarkers() const
{
    return placeMarkers ((float) getWidth(), (float) getHeight(), otherInstances, panValue.load(), depthValue.load(),
                         focalIndex.load(), environmentIndex.load());
}

const VeyraSpatialCanvas::OtherInstance* VeyraSpatialCanvas::instanceAt (juce::Point<float> position) const
{
    const auto markers = getMarkers();
    const Marker* nearest = nullptr;
    auto nearestDistance = markerRadius + 3.0f;

    for (const auto& m : markers)
        if (const auto d = m.centre.getDistanceFrom (position); d <= nearestDistance)
        {
            nearest = &m;
            nearestDistance = d;
        }

    if (nearest == nullptr)
        for (const auto& m : markers)
            if (m.label.contains (position))
                nearest = &m;

    if (nearest == nullptr)
        return nullptr;

    for (const auto& other : otherInstances)
        if (other.isSameMember (nearest->instance))
            return &other;

    return nullptr;
}

juce::String VeyraSpatialCanvas::describe (const OtherInstance& other, int ownEnvironment)
{
    auto text = other.name + chinese (Texts::nameSeparator) + formatPan (other.pan);

    if (! panShapesSpatialKernel (other.focal, other.environment))
        text << chinese (Texts::panInactive);

    text << chinese (Texts::depth) << formatPercent (other.depth) << chinese (Texts::separator)
         << EditorTexts::focalCaptions[(size_t) juce::jlimit (0, 3, other.focal)] << chinese (Texts::separator)
         << (other.environment == 0 ? chinese (Texts::noRoom) : environmentChoiceNames()[other.environment]);

    if (other.environment != ownEnvironment)
        text << chinese (Texts::otherRoom);

    if (other.bypassed)
        text << chinese (Texts::bypassed);

    return text;
}

juce::String VeyraSpatialCanvas::getTooltip()
{
    if (const auto* other = instanceAt (getMouseXYRelative().toFloat()))
        return describe (*other, environmentIndex.load());

    return SettableTooltipClient::getTooltip();
}

void VeyraSpatialCanvas::paintMarkers (juce::Graphics& g, const std::vector<Marker>& markers) const
{
    const auto inner = getGeometry().inner;
    const float dashes[] { 2.0f, 3.0f };

    for (const auto& m : markers)
    {
        const auto& other = m.instance;
        const auto fade = other.bypassed ? 0.38f : 1.0f;
        const auto colour = other.colour;
        const auto c = m.centre;

        if (m.panActive)
        {
            // The outline of its fan: as wide as its focal mode, toward the listener.
            juce::Path fan;
            fan.startNewSubPath (c);
            fan.lineTo (m.fanLeft, m.fanBottom);
            fan.lineTo (m.fanRight, m.fanBottom);
            fan.closeSubPath();
            g.setColour (colour.withAlpha (0.03f * fade));
            g.fillPath (fan);
            g.setColour (colour.withAlpha (0.22f * fade));
            g.strokePath (fan, juce::PathStrokeType (0.8f));
        }
        else
        {
            // No pan axis: the source stands for its whole row.
            g.setColour (colour.withAlpha (0.5f * fade));
            g.drawDashedLine ({ inner.getX(), c.y, inner.getRight(), c.y }, dashes, 2, 0.9f);
        }

        if (m.roomText.isNotEmpty())
        {
            g.setColour (amber.withAlpha (0.9f * fade));
            g.drawEllipse (juce::Rectangle<float> (2.0f * (markerRadius + 3.0f), 2.0f * (markerRadius + 3.0f)).withCentre (c), 1.2f);
        }

        const auto dot = juce::Rectangle<float> (2.0f * markerRadius, 2.0f * markerRadius).withCentre (c);
        g.setColour (ink.withAlpha (0.6f * fade));
        g.fillEllipse (dot.expanded (1.3f));
        g.setColour (colour.withAlpha (fade));

        if (m.panActive)
            g.fillEllipse (dot);
        else
            g.drawEllipse (dot.reduced (0.8f), 1.6f);

        if (isSelected (other))
        {
            g.setColour (palePaper);
            g.drawEllipse (dot.expanded (3.5f), 1.4f);
        }

        // A label that had to go further away than beside its marker hangs on a thin line.
        if (const auto nearest = m.label.getConstrainedPoint (c); nearest.getDistanceFrom (c) > markerRadius + 6.0f)
        {
            g.setColour (colour.withAlpha (0.55f * fade));
            const auto direction = (nearest - c) / nearest.getDistanceFrom (c);
            g.drawLine ({ c + direction * (markerRadius + 2.0f), nearest }, 0.7f);
        }

        auto label = m.label;
        const auto justification = label.getCentreX() < c.x ? juce::Justification::centredRight : juce::Justification::centredLeft;
        g.setFont (uiFontForText (other.name, 8.5f));
        g.setColour (readableOnField (colour).withAlpha (0.95f * fade));
        g.drawText (other.name, label.removeFromTop (markerNameHeight), justification, true);

        if (m.roomText.isNotEmpty())
        {
            g.setFont (uiFont (7.5f));
            g.setColour (amber.withAlpha (fade));
            g.drawText (m.roomText, label, justification, true);
        }
    }
}


//==============================================================================
void VeyraSpatialCanvas::paintField (juce::Graphics& g, const Geometry& geometry) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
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
        g.drawRoundedRectangle (field.reduced (1.5f), 14.0f, 1.5f);
    }
}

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
    drawSideLight (g, inner, inner.getX(), ym, 1.0f, panActive && u < 0.5f ? edgeRamp (u) : 0.0f, warmGlow);
    drawSideLight (g, inner, inner.getRight(), ym, -1.0f, panActive && u > 0.5f ? edgeRamp (u) : 0.0f, copper);

    if (depth > 0.5f)
    {
        const auto f = edgeRamp (depth);
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (inner.toNearestInt());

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

    for (int i = 0; i <= 12; ++i)
        drawFadingLine (g, source, { xL + (xR - xL) * (float) i / 12.0f, bottom }, 0.025f, 0.195f, 0.72f);

    for (int k = 1; k <= 6; ++k)
    {
        const auto f = std::pow ((float) k / 6.0f, 1.7f);
        const auto y = source.y + (bottom - source.y) * f;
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
        const auto length = major ? 7.0f : (i % 2 == 0 ? 5.0f : 3.0f);
        g.setColour (major ? tint.depthTickMajor : tint.depthTickMinor);
        g.drawLine (scaleLeft, y, scaleLeft + length, y, 0.8f);
        g.drawLine (scaleRight - length, y, scaleRight, y, 0.8f);
    }

    g.setColour (signalRed);
    g.drawLine (scaleLeft, geometry.depthPointerY, geometry.leftScale.getRight(), geometry.depthPointerY, 1.65f);
    g.drawLine (geometry.rightScale.getX(), geometry.depthPointerY, scaleRight, geometry.depthPointerY, 1.65f);

    // Pan ruler hanging in the bottom margin, over the source's whole travel.
    const auto rulerTop = geometry.panRuler.getY();

    for (int i = 0; i <= 24; ++i)
    {
        const auto x = geometry.inner.getX() + geometry.inner.getWidth() * (float) i / 24.0f;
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
    const auto shownPan = lead != nullptr ? lead->pan : pan;
    const auto shownDepth = lead != nullptr ? lead->depth : depth;

    const auto x = (0.5 - (double) shownPan) * 200.0;
    const auto text = juce::String ("X") + (x >= 0.0 ? "+" : "") + juce::String (x, 1)
                    + "  /  Z" + juce::String (100.0 * (double) shownDepth, 1);
    g.setFont (codeFont (18.0f));
    g.setColour (lead != nullptr ? readableOnField (lead->colour) : palePaper);
    g.drawText (text, geometry.readout, juce::Justification::centred, true);

    if (lead != nullptr)
    {
        auto name = lead->name;

        if (selection.size() > 1)
            name << " +" << (int) selection.size() - 1;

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
    g.drawLine (xm - crosshairReach, ym, xm + crosshairReach, ym, 4.0f);
    g.drawLine (xm, ym - crosshairReach, xm, ym + crosshairReach, 4.0f);

    g.setColour (panActive ? signalRed : tint.inactiveArms);
    g.drawLine (xm - 10.0f, ym, xm - 2.5f, ym, 1.55f);
    g.drawLine (xm + 2.5f, ym, xm + 10.0f, ym, 1.55f);
    g.setColour (signalRed);
    g.drawLine (xm, ym - 10.0f, xm, ym - 2.5f, 1.55f);
    g.drawLine (xm, ym + 2.5f, xm, ym + 10.0f, 1.55f);
    g.fillEllipse (xm - 1.25f, ym - 1.25f, 2.5f, 2.5f);
}

void VeyraSpatialCanvas::paint (juce::Graphics& g)
{
    const auto pan = panValue.load();
    const auto depth = depthValue.load();
    const auto focal = juce::jlimit (0, 3, focalIndex.load());
    const auto environment = environmentIndex.load();
    const auto geometry = geometryFor ((float) getWidth(), (float) getHeight(), pan, depth, focal);
    const auto panActive = panShapesSpatialKernel (focal, environment);

    paintField (g, geometry);
    paintGlows (g, geometry, pan, depth, panActive);
    paintFan (g, geometry);
    paintScales (g, geometry, panActive);

    // The other tracks under the readout and the source, so that neither is hidden.
    if (! otherInstances.empty())
        paintMarkers (g, placeMarkers ((float) getWidth(), (float) getHeight(), otherInstances, pan, depth, focal, environment));

    paintReadout (g, geometry, pan, depth);
    paintOwnSource (g, geometry, panActive);
}
