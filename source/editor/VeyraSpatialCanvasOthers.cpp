// The other tracks on the canvas: their markers and labels, hovering, and moving them from
// this window through their edit requests.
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

//==============================================================================
const VeyraSpatialCanvas::OtherInstance* VeyraSpatialCanvas::editableAt (juce::Point<float> position) const
{
    // The own source wins where a marker lies under it.
    const auto own = juce::Rectangle<float> (2.0f * crosshairReach, 2.0f * crosshairReach).withCentre (getGeometry().source);

    // The test for an empty list comes first and spares laying out the markers.
    if (otherInstances.empty() || own.contains (position))
        return nullptr;

    return instanceAt (position);
}

// Finds the present entry for a copy kept in the selection or in moving, or null once the track is
// no longer shown. The pointer leads into otherInstances and is void after the next
// setOtherInstances.
const VeyraSpatialCanvas::OtherInstance* VeyraSpatialCanvas::findShown (const OtherInstance& member) const
{
    const auto found = std::find_if (otherInstances.begin(), otherInstances.end(),
                                     [&] (const OtherInstance& o) { return o.isSameMember (member); });
    return found != otherInstances.end() ? &*found : nullptr;
}

bool VeyraSpatialCanvas::isSelected (const OtherInstance& member) const
{
    // Compares with isSameMember and not with ==, by which setOtherInstances notices changed
    // entries: the copies in the selection may hold older values.
    return std::any_of (selection.begin(), selection.end(), [&] (const OtherInstance& o) { return o.isSameMember (member); });
}

// Callers take false to mean that the track no longer accepts requests, and stop showing moves for
// it.
bool VeyraSpatialCanvas::post (const OtherInstance& target, const InstanceDirectory::Edit& edit)
{
    return InstanceDirectory::shared().post (target.slot, target.generation, edit);
}

// Null hands control back to the own source. member must not point into the selection, which is
// cleared before the copy is made; the callers pass entries of otherInstances.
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

    // The accessible text describes the leading selected track, so a new selection counts as a new
    // value for a screen reader.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void VeyraSpatialCanvas::pressOther (const OtherInstance& other, const juce::MouseEvent& e)
{
    // First the selection is settled, then the move is prepared. A plain press on a track already
    // selected keeps the group, so that it can be dragged together.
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
        // The old copy is erased first, so no track is listed twice: with A and B selected,
        // pressing B gives B, A. other lies in otherInstances, so the erase leaves it intact.
        selection.insert (selection.begin(), other);
        selectionChanged();
    }

    // Shift has just taken this track out; moving stays empty and a drag from here moves nothing.
    if (! isSelected (other))
        return;

    // Every selected track moves by the same offset; nothing is sent until the pointer moves,
    // so a click only selects.
    moving.clear();
    moveStart = e.position;
    // While this is false no begin has been posted, and finishMovingOthers posts no end.
    moveStarted = false;

    // Start values come from the entries shown now, since the copies in the selection may be older
    // and the markers would jump at the first step.
    for (const auto& member : selection)
        if (const auto* shown = findShown (member))
            moving.push_back ({ *shown, shown->pan, shown->depth });
}

void VeyraSpatialCanvas::beginBand (const juce::MouseEvent& e)
{
    // With Shift the band adds to the selection; without, it replaces it.
    banding = true;
    // moveStart serves both the rectangle and the move of tracks, as one press starts only one of
    // them.
    moveStart = e.position;
    band = { e.position, e.position };
    bandBase = e.mods.isShiftDown() ? selection : std::vector<OtherInstance>();
    // Applied at the press, so a Ctrl click without any drag already clears the selection, while
    // with Shift it leaves it as it was.
    selection = bandBase;
    selectionChanged();
}

void VeyraSpatialCanvas::dragBand (const juce::MouseEvent& e)
{
    // Built from two opposite corners, so dragging up or to the left works as well.
    band = juce::Rectangle<float> (moveStart, e.position);
    // Rebuilt from the base at every step, so a track drops out again when the rectangle shrinks
    // away from it: with base A, covering B gives A, B and retreating gives A.
    selection = bandBase;

    // The marker's centre decides, not its label. The isSelected test keeps tracks from the base
    // from being added twice.
    for (const auto& m : getMarkers())
        if (band.contains (m.centre) && ! isSelected (m.instance))
            if (const auto* shown = findShown (m.instance))
                selection.push_back (*shown);

    selectionChanged();
}

void VeyraSpatialCanvas::dragOthers (const juce::MouseEvent& e)
{
    using Kind = InstanceDirectory::Edit::Kind;
    const auto geometry = getGeometry();
    // Both points are limited to the travel before subtracting, so pointer movement beyond the
    // edge adds nothing to the offset.
    const auto offset = valuesAt (geometry, e.position) - valuesAt (geometry, moveStart);

    if (! moveStarted)
    {
        // Only the first movement is awaited. Later, a return to the starting point is sent like
        // any other position and restores the start values.
        if (e.position == moveStart)
            return;

        // A track that refuses the begin is left out for the rest of the drag and gets no end.
        for (auto& m : moving)
            m.live = post (m.instance, { Kind::begin });

        moveStarted = true;
    }

    for (auto& m : moving)
    {
        if (! m.live)
            continue;

        // Counted from the start values, not the last step: an offset of 0.1 takes tracks at 0.5
        // and 0.95 to 0.6 and 1, and dragging back restores their spacing.
        auto pan = juce::jlimit (0.0f, 1.0f, m.startPan + offset.x);
        const auto depth = juce::jlimit (0.0f, 1.0f, m.startDepth + offset.y);

        // Every moving track goes to the centre while Shift is held; the depths still follow the
        // pointer, and letting go brings the pan offset back at the next drag step.
        if (e.mods.isShiftDown())
            pan = 0.5f;

        // A track gone since the press ends its part quietly.
        m.live = post (m.instance, { Kind::values, pan, depth });

        if (m.live)
            showMoved (m.instance, pan, depth);
    }

    // showMoved does not repaint, so one repaint here covers all the tracks.
    repaint();
}

void VeyraSpatialCanvas::showMoved (const OtherInstance& member, float pan, float depth)
{
    // Until the next look at the directory, the marker stands where it was sent; the track's
    // own locks may still hold it back.
    for (auto& o : otherInstances)
        if (o.isSameMember (member))
        {
            // Each axis is held by its own lock, so a track with Pan locked still moves in depth.
            // setOtherInstances compares against these altered entries, so a track reporting other
            // values gets its marker corrected.
            if (! o.panLocked)
                o.pan = pan;

            if (! o.depthLocked)
                o.depth = depth;
        }
}

void VeyraSpatialCanvas::finishMovingOthers()
{
    // A click that never became a drag has posted no begin, so it needs no end. Clearing the state
    // afterwards makes a further call do nothing, which mouseUp and the destructor rely on.
    if (moveStarted)
        for (const auto& m : moving)
            if (m.live)
                post (m.instance, { InstanceDirectory::Edit::Kind::end });

    moving.clear();
    moveStarted = false;
}
void VeyraSpatialCanvas::nudgeOthers (juce::Point<float> move, bool centrePan)
{
    using Kind = InstanceDirectory::Edit::Kind;

    for (const auto& member : selection)
        if (const auto* shown = findShown (member))
        {
            // A copy, because showMoved writes to the entry behind shown. The next press starts
            // from that written value, so quick presses add up, 0.50 to 0.51 to 0.52, without
            // waiting for the directory.
            const auto target = *shown;
            const auto pan = centrePan ? 0.5f : juce::jlimit (0.0f, 1.0f, target.pan + move.x);
            const auto depth = juce::jlimit (0.0f, 1.0f, target.depth + move.y);

            // If the begin is refused, no values are sent and the marker stays put.
            if (post (target, { Kind::begin }) && post (target, { Kind::values, pan, depth }))
                showMoved (target, pan, depth);

            // Posted whatever happened above, so that an accepted begin is not left open when the
            // values were refused.
            post (target, { Kind::end });
        }

    // The same tracks remain selected; this repaints and announces the new values.
    selectionChanged();
}

void VeyraSpatialCanvas::cycleSelection (int direction)
{
    // From the own source to the first track (or the last, going back), and on through them.
    const auto count = (int) otherInstances.size();
    // Needs at least one other instance, which keyPressed checks; with none, the index at the end
    // would be out of range.
    int index = direction > 0 ? 0 : count - 1;

    if (! selection.empty())
    {
        const auto lead = std::find_if (otherInstances.begin(), otherInstances.end(),
                                        [&] (const OtherInstance& o) { return o.isSameMember (selection.front()); });

        // With three tracks and the last one leading, going forward gives 3, past the end, and
        // returns to the own source; the next press starts at 0. A lead no longer shown restarts
        // from the first or last track.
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
void VeyraSpatialCanvas::setOtherInstances (const std::vector<OtherInstance>& others)
{
    if (others == otherInstances)
        return;

    // Replaced before the checks below, because findShown has to search the new list. Pointers
    // handed out earlier into the old list are void from here.
    otherInstances = others;

    // A track that has gone, or is no longer shown, leaves the selection; its part of a drag
    // ends, quietly when it has left the process.
    const auto gone = [this] (const OtherInstance& o) { return findShown (o) == nullptr; };

    for (auto& m : moving)
        if (m.live && gone (m.instance))
        {
            if (moveStarted)
                post (m.instance, { InstanceDirectory::Edit::Kind::end });

            // Keeps dragOthers from sending more values and finishMovingOthers from posting a
            // second end.
            m.live = false;
        }

    if (std::any_of (selection.begin(), selection.end(), gone))
    {
        selection.erase (std::remove_if (selection.begin(), selection.end(), gone), selection.end());
        selectionChanged();
    }

    // Needed even when the selection is unchanged, as positions, names or colours may differ.
    repaint();
}

std::vector<VeyraSpatialCanvas::Marker> VeyraSpatialCanvas::placeMarkers (float w, float h, const std::vector<OtherInstance>& others,
                                                                          float ownPan, float ownDepth, int ownFocal, int ownEnvironment)
{
    // The focal mode is left at its default because it shapes only the fan, which is not used from
    // this geometry.
    const auto own = geometryFor (w, h, ownPan, ownDepth);
    std::vector<Marker> markers;
    markers.reserve (others.size());
    const auto environmentNames = environmentChoiceNames();

    for (const auto& other : others)
    {
        Marker m;
        m.instance = other;
        // The same layout as for the own source, so equal values fall on the same spot.
        const auto geometry = geometryFor (w, h, other.pan, other.depth, other.focal);
        m.centre = geometry.source;
        m.fanLeft = geometry.fanLeft;
        m.fanRight = geometry.fanRight;
        m.fanBottom = geometry.inner.getBottom();
        m.panActive = panShapesSpatialKernel (other.focal, other.environment);

        if (other.environment != ownEnvironment)
            m.roomText = other.environment == 0 ? juce::String ("NO ROOM") : environmentNames[other.environment].toUpperCase();

        // Measured in the fonts and sizes that paintMarkers draws with; changing one place without
        // the other would cut the text or leave gaps.
        const auto textWidth = juce::jmax (uiFontForText (other.name, 8.5f).getStringWidthFloat (other.name),
                                           uiFont (7.5f).getStringWidthFloat (m.roomText));
        // A text 40.3 wide gets 41 + 2 = 43, up to the fixed maximum; paintMarkers shortens longer
        // names with an ellipsis.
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

    // The hint's row is kept free only when Pan has no effect for the own source.
    if (! panShapesSpatialKernel (ownFocal, ownEnvironment))
        taken.push_back (own.panHint);

    // All markers are entered before the first label is placed, so an early label cannot cover a
    // later marker.
    for (const auto& m : markers)
        taken.push_back (juce::Rectangle<float> (2.0f * markerRadius + 2.0f, 2.0f * markerRadius + 2.0f).withCentre (m.centre));

    for (auto& m : markers)
    {
        const auto c = m.centre;
        const auto lw = m.label.getWidth(), lh = m.label.getHeight();
        // In order of preference: right, left, the four diagonals, below, above. The loop adds 32
        // more places, up to eight label heights down or up on either side.
        std::vector<juce::Point<float>> corners { { c.x + gap, c.y - lh / 2.0f }, { c.x - gap - lw, c.y - lh / 2.0f }, { c.x + gap, c.y + 2.0f }, { c.x + gap, c.y - 2.0f - lh }, { c.x - gap - lw, c.y + 2.0f }, { c.x - gap - lw, c.y - 2.0f - lh }, { c.x - lw / 2.0f, c.y + gap }, { c.x - lw / 2.0f, c.y - gap - lh } };
        for (int k = 1; k <= 8; ++k)
            for (auto side : { c.x + gap, c.x - gap - lw })
                for (auto direction : { 1.0f, -1.0f })
                    corners.push_back ({ side, c.y - lh / 2.0f + direction * (float) k * lh });

        // Areas that merely share an edge do not intersect, so stacked labels may sit flush
        // against each other.
        const auto fits = [&] (juce::Rectangle<float> area) {
            return field.contains (area)
                && std::none_of (taken.begin(), taken.end(), [&] (const auto& t) { return t.intersects (area); });
        };

        // Used when none of the 40 places fits: right of the marker, pushed into the field, where
        // it may overlap something.
        auto chosen = m.label.withPosition (corners.front()).constrainedWithin (field);

        for (const auto& corner : corners)
            if (const auto area = m.label.withPosition (corner); fits (area))
            {
                chosen = area;
                break;
            }

        m.label = chosen;
        // Entered even when it is the fallback. Labels are placed in list order, so earlier tracks
        // get the better places.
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
    // A marker can be hit up to 7.5 from its centre. The limit shrinks with each hit, so the
    // closest marker wins, and the later one on a tie.
    auto nearestDistance = markerRadius + 3.0f;

    for (const auto& m : markers)
        if (const auto d = m.centre.getDistanceFrom (position); d <= nearestDistance)
        {
            nearest = &m;
            nearestDistance = d;
        }

    // Labels count only when no marker is in reach, so a label beside another track's marker
    // cannot take its press.
    if (nearest == nullptr)
        for (const auto& m : markers)
            if (m.label.contains (position))
                nearest = &m;

    if (nearest == nullptr)
        return nullptr;

    // nearest points into the local vector, so the matching entry of otherInstances is returned,
    // which outlives this call.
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

    // The focal index is limited to 0 to 3 because it picks from a fixed table of captions.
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
    // Asks instanceAt and not editableAt, so a marker under the own crosshair still tells its name
    // although a press there goes to the own source.
    if (const auto* other = instanceAt (getMouseXYRelative().toFloat()))
        return describe (*other, environmentIndex.load());

    return SettableTooltipClient::getTooltip();
}

void VeyraSpatialCanvas::paintBand (juce::Graphics& g) const
{
    // band keeps its last rectangle after the release, so the flag decides whether it is drawn.
    if (! banding)
        return;

    g.setColour (tints().bandFill);
    g.fillRect (band);
    g.setColour (tints().bandOutline);
    g.drawRect (band, 1.0f);
}

void VeyraSpatialCanvas::paintMarkers (juce::Graphics& g, const std::vector<Marker>& markers) const
{
    const auto inner = getGeometry().inner;
    const float dashes[] { 2.0f, 3.0f };

    for (const auto& m : markers)
    {
        const auto& other = m.instance;
        // Multiplied into the opacities of the marker's parts, so a bypassed track pales as a
        // whole: its fan outline goes from 0.22 to about 0.08.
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
        // The wider rim goes down first and the dot is painted over its middle.
        g.setColour (ink.withAlpha (0.6f * fade));
        g.fillEllipse (dot.expanded (1.3f));
        g.setColour (colour.withAlpha (fade));

        // Without a pan axis the dot is hollow. Reducing it by 0.8, half the stroke of 1.6, keeps
        // its outer edge at the filled dot's radius.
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
            // The distance is above 10.5 here, so the division cannot be by zero. The line starts
            // 6.5 from the centre, clear of the dot.
            const auto direction = (nearest - c) / nearest.getDistanceFrom (c);
            g.drawLine ({ c + direction * (markerRadius + 2.0f), nearest }, 0.7f);
        }

        auto label = m.label;
        // The text is aligned to the side that faces the marker.
        const auto justification = label.getCentreX() < c.x ? juce::Justification::centredRight : juce::Justification::centredLeft;
        g.setFont (uiFontForText (other.name, 8.5f));
        g.setColour (readableOnField (colour).withAlpha (0.95f * fade));
        // removeFromTop cuts the name's row off the local copy, and what remains is the row for
        // the room below, so the name has to be drawn first.
        g.drawText (other.name, label.removeFromTop (markerNameHeight), justification, true);

        if (m.roomText.isNotEmpty())
        {
            g.setFont (uiFont (7.5f));
            g.setColour (amber.withAlpha (fade));
            g.drawText (m.roomText, label, justification, true);
        }
    }
}
