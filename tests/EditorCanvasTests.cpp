/*
 * Sends mouse and key events to the spatial canvas and checks the parameters, host gestures,
 * selection and painted pixels that follow. The first fixture pairs a canvas with a processor, and
 * its helpers turn pan and depth into pixels of that canvas. The mix fixture adds two processors
 * that the canvas learns of through the shared instance directory. Dragging another track's marker
 * only leaves a request: that track carries it out in applyEditRequests(), and a refresh then
 * shows the canvas the result, so these tests call apply() before they check. A recorder is
 * emptied by take(), so an expected event list covers only what came since the last one.
 */
#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"
#include "EditorTestSupport.h"

#include <thread>

namespace
{
using Events = std::vector<std::string>;

const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys shiftLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };
const juce::ModifierKeys shiftRight { juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::shiftModifier };

/** A canvas of the default editor size on its own processor. */
class CanvasFixture : public ::testing::Test
{
protected:
    // xFor(), yFor() and the pixel positions in the tests hold for this size only; change them
    // together.
    CanvasFixture() { canvas.setSize (480, 182); }

    // Reads the value in the parameter's own units, not as the 0 to 1 position a host sees.
    float raw (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    // Takes the value in the parameter's own units and converts it, since setValueNotifyingHost()
    // expects a position from 0 to 1.
    void setFromHost (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void press (float x, float y, juce::ModifierKeys mods) { canvas.mouseDown (mouseEventAt (canvas, { x, y }, mods)); }
    void drag (float x, float y, juce::ModifierKeys mods) { canvas.mouseDrag (mouseEventAt (canvas, { x, y }, mods)); }
    // The release carries no modifiers, so the canvas has to end a gesture without learning from
    // this event which button or key was held.
    void release (float x, float y) { canvas.mouseUp (mouseEventAt (canvas, { x, y }, {})); }

    void click (float x, float y, juce::ModifierKeys mods)
    {
        press (x, y, mods);
        release (x, y);
    }

    // The usable span: x from 14 to 466, y from 13 to 169.
    static float xFor (float pan) { return 14.0f + (1.0f - pan) * 452.0f; }
    // Depth grows upwards while y grows downwards: depth 0 is at y 169, depth 1 at 13 and depth
    // 0.25 at 169 - 39 = 130.
    static float yFor (float depth) { return 169.0f - depth * 156.0f; }

    // Declared before the canvas, which refers to its parameters and so must be destroyed first.
    OstrelAudioProcessor processor;
    VeyraSpatialCanvas canvas { processor.parameters };
};

constexpr float tolerance = 1.0e-4f; // the parameters' interval
} // namespace

TEST_F (CanvasFixture, ClicksMapPositionsToPanAndDepth)
{
    // Pan is mirrored and depth upside down: x 240 gives 1 - (240 - 14) / 452 = 0.5, and y 91
    // gives (169 - 91) / 156 = 0.5. Each click writes both axes, so no row depends on the one
    // before.
    const struct
    {
        float x, y, pan, depth;
    } cases[] {
        { 240.0f, 91.0f, 0.5f, 0.5f },  // centre
        { 0.0f, 0.0f, 1.0f, 1.0f },     // top left: full left, far
        { 480.0f, 182.0f, 0.0f, 0.0f }, // bottom right: full right, near
        { -50.0f, 500.0f, 1.0f, 0.0f }, // outside the canvas is limited to its edges
        { xFor (0.75f), yFor (0.25f), 0.75f, 0.25f },
    };

    for (const auto& c : cases)
    {
        click (c.x, c.y, left);
        EXPECT_NEAR (raw (ParameterIds::pan), c.pan, tolerance) << c.x << ", " << c.y;
        EXPECT_NEAR (raw (ParameterIds::depth), c.depth, tolerance) << c.x << ", " << c.y;
        EXPECT_NEAR (canvas.getPanValue(), c.pan, tolerance) << "the canvas follows the accepted value";
    }
}

TEST_F (CanvasFixture, DragIsOneGestureOnPanAndDepth)
{
    HostEventRecorder host (processor);
    press (100.0f, 50.0f, left);
    drag (300.0f, 120.0f, left);
    release (300.0f, 120.0f);

    // Both gestures open before the first write and close after the last. The press and the drag
    // each write one pair; the release writes none.
    EXPECT_EQ (host.take(), (Events { "begin pan", "begin depth", "set pan", "set depth", "set pan", "set depth",
                                      "end pan", "end depth" }));
    EXPECT_FALSE (canvas.isDragging());

    // A drag with no gesture open (after the release) writes nothing.
    drag (10.0f, 10.0f, left);
    EXPECT_TRUE (host.take().empty());
}

TEST_F (CanvasFixture, ShiftHoldsPanAtTheCentreWhileDepthFollows)
{
    // The x position stands for pan 0.9, so 0.5 can only come from Shift, while depth is taken
    // from y as usual.
    press (xFor (0.9f), yFor (0.2f), shiftLeft);
    EXPECT_NEAR (raw (ParameterIds::pan), 0.5f, tolerance);
    EXPECT_NEAR (raw (ParameterIds::depth), 0.2f, tolerance);

    drag (xFor (0.1f), yFor (0.7f), shiftLeft);
    EXPECT_NEAR (raw (ParameterIds::pan), 0.5f, tolerance);
    EXPECT_NEAR (raw (ParameterIds::depth), 0.7f, tolerance);

    // The pointer has not moved since the last step. Only the modifier changed, so pan must be
    // worked out from the position again, not kept from the held value.
    drag (xFor (0.1f), yFor (0.7f), left);
    EXPECT_NEAR (raw (ParameterIds::pan), 0.1f, tolerance) << "releasing Shift lets pan follow again";
    release (0.0f, 0.0f);
}

TEST_F (CanvasFixture, LocksToggleAndFreezeTheirAxis)
{
    // Done before the recorder is attached, so that its events do not mix with those of the right
    // click.
    click (xFor (0.8f), yFor (0.3f), left);

    HostEventRecorder host (processor);
    click (10.0f, 10.0f, right);
    EXPECT_TRUE (host.take().empty()) << "a right click writes nothing and opens no gesture";
    EXPECT_TRUE (canvas.isPanLocked());
    EXPECT_EQ (canvas.getLockBadgeText(), "PAN LOCK");

    // Three answers are possible for pan: 0.8 if the lock holds, 0.5 if Shift wins, 0.3 if the
    // pointer does.
    press (xFor (0.2f), yFor (0.9f), shiftLeft);
    drag (xFor (0.3f), yFor (0.6f), shiftLeft);
    // The release is in the top left corner, where both values would be 1, so the checks below
    // also show that a release does not write its position.
    release (0.0f, 0.0f);
    EXPECT_NEAR (raw (ParameterIds::pan), 0.8f, tolerance) << "the pan lock wins over Shift";
    EXPECT_NEAR (raw (ParameterIds::depth), 0.6f, tolerance);

    // The two locks replace each other: locking depth frees pan, without a right click for pan
    // itself.
    click (10.0f, 10.0f, shiftRight);
    EXPECT_FALSE (canvas.isPanLocked());
    EXPECT_TRUE (canvas.isDepthLocked());
    EXPECT_EQ (canvas.getLockBadgeText(), "DEPTH LOCK");

    // With depth locked a click still moves pan to 0.4, but depth keeps the 0.6 of the drag, not
    // the 0.1 under the pointer.
    click (xFor (0.4f), yFor (0.1f), left);
    EXPECT_NEAR (raw (ParameterIds::pan), 0.4f, tolerance);
    EXPECT_NEAR (raw (ParameterIds::depth), 0.6f, tolerance);

    click (10.0f, 10.0f, shiftRight);
    EXPECT_FALSE (canvas.isPanLocked() || canvas.isDepthLocked());
    EXPECT_EQ (canvas.getLockBadgeText(), "");

    click (10.0f, 10.0f, right);
    click (10.0f, 10.0f, right);
    EXPECT_FALSE (canvas.isPanLocked()) << "a second right click unlocks";
}

TEST_F (CanvasFixture, DoubleClickResetsEvenWhileLocked)
{
    // Starts away from the reset values on both axes, so the reset has something to change.
    click (xFor (0.1f), yFor (0.9f), left);
    click (10.0f, 10.0f, right);

    HostEventRecorder host (processor);
    // The click lies well away from the centre bottom, where the reset puts the source, so its
    // position cannot explain the result.
    canvas.mouseDoubleClick (mouseEventAt (canvas, { 300.0f, 40.0f }, left, 2));
    EXPECT_NEAR (raw (ParameterIds::pan), 0.5f, tolerance);
    EXPECT_NEAR (raw (ParameterIds::depth), 0.0f, tolerance);
    // The locked pan is written too, and both axes share one gesture.
    EXPECT_EQ (host.take(), (Events { "begin pan", "begin depth", "set pan", "set depth", "end pan", "end depth" }));
}

TEST_F (CanvasFixture, FollowsTheParametersFromAnyThread)
{
    setFromHost (ParameterIds::focal, 2.0f);
    EXPECT_EQ (canvas.getFocalIndex(), 2);

    std::thread automation ([this] {
        setFromHost (ParameterIds::pan, 0.2f);
        setFromHost (ParameterIds::depth, 0.9f);
        setFromHost (ParameterIds::focal, 3.0f);
    });
    // Once the thread has ended its writes are complete, so the checks below do not race with it.
    automation.join();

    // Read before any message is dispatched: the new values must not depend on an update that
    // waits for the message thread.
    EXPECT_NEAR (canvas.getPanValue(), 0.2f, tolerance);
    EXPECT_NEAR (canvas.getDepthValue(), 0.9f, tolerance);
    EXPECT_EQ (canvas.getFocalIndex(), 3);
    dispatchPendingMessages();

    // A canvas opened later starts from the current values.
    VeyraSpatialCanvas later (processor.parameters);
    EXPECT_NEAR (later.getPanValue(), 0.2f, tolerance);
    EXPECT_EQ (later.getFocalIndex(), 3);
}

TEST_F (CanvasFixture, DrawsTheSourceWhereTheParametersPutIt)
{
    setFromHost (ParameterIds::pan, 0.25f);
    setFromHost (ParameterIds::depth, 0.5f);

    const auto image = canvas.createComponentSnapshot (canvas.getLocalBounds());
    const auto signalRed = EditorPalette::signalRed;

    // The source at (15 + 0.75 * 450, 14 + 154 - 0.5 * 154) = (352.5, 91): arms 2.5 to 10 pixels off it.
    for (const auto& p : { juce::Point<int> { 346, 91 }, juce::Point<int> { 359, 91 }, juce::Point<int> { 352, 85 } })
    {
        // 346 and 359 lie 6.5 pixels either side of 352.5, and 85 lies 6 pixels above 91, so the
        // three points fall on the arms and outside the gap in the middle.
        const auto c = image.getPixelAt (p.x, p.y);
        EXPECT_GT (c.getRed(), 170) << p.toString();
        EXPECT_LT (c.getGreen(), 110) << p.toString();
    }

    // The scale pointers stand at the source's own x and y: the pan pointer under it on the
    // ruler below the travel, the depth pointers in the side margins at its height.
    EXPECT_GT (image.getPixelAt (352, 174).getRed(), signalRed.getRed() - 60);
    EXPECT_GT (image.getPixelAt (8, 91).getRed(), signalRed.getRed() - 60);
    EXPECT_GT (image.getPixelAt (472, 91).getRed(), signalRed.getRed() - 60);
    // The field far from any line keeps its dark gradient.
    EXPECT_LT (image.getPixelAt (120, 60).getBrightness(), 0.3f);
}

//==============================================================================
namespace
{
using Other = VeyraSpatialCanvas::OtherInstance;

// Builds an entry by hand, not from the directory, so its marker belongs to no processor. The slot
// follows the number, so tracks with different numbers have different slots. The colour is ARGB
// and needs its ff in front to be opaque.
Other otherAt (int number, const char* name, juce::uint32 colour, float pan, float depth, int focal = 1,
               int environment = 0, bool bypassed = false)
{
    Other o;
    o.slot = number + 10;
    o.generation = 1;
    o.number = number;
    o.name = juce::String::fromUTF8 (name);
    o.colour = juce::Colour (colour);
    o.pan = pan;
    o.depth = depth;
    o.focal = focal;
    o.environment = environment;
    o.bypassed = bypassed;
    return o;
}

// Adds up the differences of the three channels, from 0 for equal colours to 765 for black against
// white; alpha does not count. 0xff3f7fff against 0xff40d040 gives 1 + 81 + 191 = 273.
float distance (juce::Colour a, juce::Colour b)
{
    return (float) (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()));
}
} // namespace

TEST_F (CanvasFixture, OthersStandAtTheirPanAndDepthWithLabelsClearOfEachOtherAndTheSource)
{
    setFromHost (ParameterIds::pan, 0.5f);
    setFromHost (ParameterIds::depth, 0.5f);

    // Three on one spot, one on the source itself, one under the readout, one at a corner.
    const std::vector<Other> others {
        otherAt (2, "Bass", 0xff3366cc, 0.8f, 0.3f),
        otherAt (3, "Kick", 0xff33aa66, 0.8f, 0.3f),
        otherAt (4, "Snare", 0xffcc9933, 0.8f, 0.3f),
        otherAt (5, "Pad", 0xff9966cc, 0.5f, 0.5f),
        otherAt (6, "Choir", 0xff66cccc, 0.5f, 0.9f, 1, 9),
        otherAt (7, "A very long track name indeed", 0xffcc6699, 0.0f, 0.0f),
    };
    canvas.setOtherInstances (others);

    // Markers come in the order of the list that was set, so markers[i] belongs to others[i] from
    // here on.
    const auto markers = canvas.getMarkers();
    ASSERT_EQ (markers.size(), others.size());
    const auto own = canvas.getGeometry();
    // The crosshair's arms reach 10 pixels from the source, so a square of 22 leaves one pixel
    // around them.
    const auto crosshair = juce::Rectangle<float> (22.0f, 22.0f).withCentre (own.source);

    for (size_t i = 0; i < markers.size(); ++i)
    {
        const auto& m = markers[i];
        SCOPED_TRACE (m.instance.name);
        // Crowding may move only the labels. The first three markers share one centre and must
        // stay on it.
        EXPECT_EQ (m.centre, VeyraSpatialCanvas::geometryFor (480.0f, 182.0f, others[i].pan, others[i].depth).source);
        // The long name tests this hardest: its marker stands at the bottom right end of the
        // travel, so the label has to give way to the left.
        EXPECT_TRUE (canvas.getLocalBounds().toFloat().contains (m.label));
        EXPECT_FALSE (m.label.intersects (crosshair));
        EXPECT_FALSE (m.label.intersects (own.readout));

        // Comparing with the earlier markers only still covers each pair once, 15 pairs for six
        // markers.
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE (m.label.intersects (markers[j].label)) << "and " << markers[j].instance.name;
    }

    // Choir is given environment 9, while Bass keeps the helper's default of 0 and so gets no room
    // text.
    EXPECT_EQ (markers[4].roomText, "SMALL CONCRETE ROOM") << "another room than this one's is named";
    EXPECT_TRUE (markers[0].roomText.isEmpty());
}

TEST_F (CanvasFixture, HoveringAMarkerOrItsLabelTellsItsNameAndValues)
{
    // Gives the canvas the same room as Lead Vocal, whose description must then not mention a
    // difference.
    setFromHost (ParameterIds::environment, 7.0f);
    const std::vector<Other> others { otherAt (2, "Lead Vocal", 0xff3366cc, 0.25f, 0.3f, 2, 7),
                                      otherAt (3, "Room", 0xff33aa66, 0.8f, 0.7f, 0, 11, true) };
    canvas.setOtherInstances (others);
    const auto markers = canvas.getMarkers();

    for (size_t i = 0; i < markers.size(); ++i)
    {
        // Probes two pixels off the marker's centre and the middle of its label, since either must
        // lead to the track.
        for (const auto point : { markers[i].centre.translated (2.0f, -2.0f), markers[i].label.getCentre() })
        {
            const auto* hovered = canvas.instanceAt (point);
            ASSERT_NE (hovered, nullptr) << point.toString();
            EXPECT_TRUE (hovered->isSameMember (others[i]));
        }
    }

    // Nine pixels above the own source, which stands at (240, 169) by default: the own track does
    // not count as one of the instances.
    EXPECT_EQ (canvas.instanceAt ({ 240.0f, 160.0f }), nullptr);

    // Pan is shown as (0.5 - pan) * 200, so right is positive: 0.25 gives +50 % and 0.8 gives -60
    // %. Room has focal 0 in environment 11, which makes its pan inactive, and 11 differs from
    // this canvas's 7. Dry has environment 0, so it differs too.
    const struct
    {
        Other other;
        std::vector<const char*> says;
        std::vector<const char*> saysNot;
    } cases[] {
        { others[0], { "Lead Vocal", "+50 %", "30 %", "TIGHT", "Medium Wood Room" }, { "不起作用", "旁通", "不同" } },
        { others[1], { "Room：左右 -60 %（不起作用）", "70 %", "WIDE", "Large Concrete Room（与本轨道不同）", "已旁通" }, {} },
        { otherAt (4, "Dry", 0xff000000, 0.5f, 0.0f, 3, 0), { "Dry：左右 0 %", "CLOSE-UP", "无环境（与本轨道不同）" }, { "旁通" } },
    };

    for (const auto& c : cases)
    {
        // The canvas's own environment is passed in because the function is static; it decides
        // whether the note about a different room is added.
        const auto text = VeyraSpatialCanvas::describe (c.other, canvas.getEnvironmentIndex());
        for (auto* part : c.says)
            EXPECT_TRUE (text.contains (juce::String::fromUTF8 (part))) << text << " lacks " << part;
        for (auto* part : c.saysNot)
            EXPECT_FALSE (text.contains (juce::String::fromUTF8 (part))) << text << " has " << part;
    }
}

TEST_F (CanvasFixture, OthersAreDrawnInTheirColourUnderTheSourceAndFaintWhenBypassed)
{
    setFromHost (ParameterIds::pan, 0.5f);
    setFromHost (ParameterIds::depth, 0.4f);
    const auto blue = juce::Colour (0xff3f7fff), green = juce::Colour (0xff40d040);
    // Blue is active and Green bypassed, each on a free spot; Under lies exactly on the own
    // source, to show which is painted on top.
    canvas.setOtherInstances ({ otherAt (2, "Blue", blue.getARGB(), 0.8f, 0.3f), otherAt (3, "Green", green.getARGB(), 0.2f, 0.3f, 1, 0, true),
                                otherAt (4, "Under", green.getARGB(), 0.5f, 0.4f) });
    const auto image = canvas.createComponentSnapshot (canvas.getLocalBounds());
    const auto markers = canvas.getMarkers();

    EXPECT_LT (distance (image.getPixelAt ((int) markers[0].centre.x, (int) markers[0].centre.y), blue), 30.0f);
    const auto faint = image.getPixelAt ((int) markers[1].centre.x, (int) markers[1].centre.y);
    // The two limits work together: the first shows that the marker is dimmed, the next that it
    // has not faded to a neutral grey.
    EXPECT_GT (distance (faint, green), 100.0f) << "a bypassed track's marker is dimmed";
    EXPECT_GT (faint.getGreen(), faint.getRed() + 20) << "but still in its colour";

    // The source's crosshair is drawn over a marker on the same spot.
    const auto source = canvas.getGeometry().source;
    // Five pixels right of the centre is on the crosshair's arm. The marker beneath has a red of
    // only 64, so a red above 170 must come from the crosshair.
    EXPECT_GT (image.getPixelAt ((int) source.x + 5, (int) source.y).getRed(), 170);
}

TEST_F (CanvasFixture, WideInARoomShowsPanInactiveWithItsHintClearOfTheReadout)
{
    // Focal and environment decide together. With focal 0, pan is inactive in environments 3 and
    // 14 but active in 0 and 15, so a plain test for a nonzero environment would fail the last
    // row. With focal 1 or 3 the same rooms leave pan active.
    const struct
    {
        int focal, environment;
        bool active;
    } cases[] {
        { 0, 0, true },
        { 1, 3, true },
        { 3, 14, true },
        { 0, 3, false },
        { 0, 14, false },
        { 0, 15, true },
    };

    for (const auto& c : cases)
    {
        setFromHost (ParameterIds::focal, (float) c.focal);
        setFromHost (ParameterIds::environment, (float) c.environment);
        EXPECT_EQ (canvas.isPanActive(), c.active) << c.focal << " " << c.environment;
    }

    // The hint takes the row the readout leaves free, wherever the source is.
    setFromHost (ParameterIds::focal, 0.0f);
    setFromHost (ParameterIds::environment, 3.0f);
    // The geometry is computed from pan and depth alone, so the canvas need not be moved. The
    // positions put the source at the bottom centre, near the top centre, at the right edge and in
    // the top left corner.
    for (const auto& [pan, depth] : { std::pair { 0.5f, 0.0f }, std::pair { 0.5f, 0.95f }, std::pair { 0.0f, 0.5f }, std::pair { 1.0f, 1.0f } })
    {
        const auto g = VeyraSpatialCanvas::geometryFor (480.0f, 182.0f, pan, depth);
        EXPECT_FALSE (g.panHint.intersects (g.readout)) << pan << " " << depth;
        for (const auto& caption : { g.farCaption, g.nearCaption, g.leftCaption, g.rightCaption, g.lockBadge })
            EXPECT_FALSE (g.panHint.intersects (caption)) << pan << " " << depth;
        // The lower limit rules out a font that measures next to nothing, with which the check for
        // fitting would pass for any text.
        EXPECT_GE (uiFont (8.5f).getStringWidthFloat (VeyraSpatialCanvas::panInactiveHint()), 100.0f);
        EXPECT_LE (uiFont (8.5f).getStringWidthFloat (VeyraSpatialCanvas::panInactiveHint()), g.panHint.getWidth())
            << uiFont (8.5f).getStringWidthFloat (VeyraSpatialCanvas::panInactiveHint());
    }

    // Drawn: amber text in the hint row only while Pan is inactive; no side glow at the edge.
    const auto amberPixelsInHint = [this] {
        const auto image = canvas.createComponentSnapshot (canvas.getLocalBounds());
        const auto hint = canvas.getGeometry().panHint.toNearestInt();
        // Antialiased edges of the letters blend with the field, so pixels near amber count as
        // well as exact matches.
        int count = 0;
        for (int y = hint.getY(); y < hint.getBottom(); ++y)
            for (int x = hint.getX(); x < hint.getRight(); ++x)
                count += distance (image.getPixelAt (x, y), EditorPalette::amber) < 60.0f ? 1 : 0;
        return count;
    };

    setFromHost (ParameterIds::pan, 0.0f);
    setFromHost (ParameterIds::depth, 0.5f);
    EXPECT_GT (amberPixelsInHint(), 20);
    // Only focal changes: the room is still 3 and the source still at the right edge, so the amber
    // goes because pan is active again.
    setFromHost (ParameterIds::focal, 1.0f);
    EXPECT_EQ (amberPixelsInHint(), 0);
}

//==============================================================================
namespace
{
/** This canvas's track and two others in the same process, each with its host listening; the
    others' looks at their edit requests are run by hand, as their timers would. */
class WholeMixFixture : public CanvasFixture
{
protected:
    // The recorders already exist when this body runs, as place() needs them. The refresh comes
    // last, so the canvas sees the tracks where they were put.
    WholeMixFixture()
    {
        place (*second, 0.8f, 0.6f);
        place (third, 0.2f, 0.3f);
        refresh();
    }

    /** Puts a track somewhere, unheard by the recorders. */
    void place (OstrelAudioProcessor& p, float pan, float depth)
    {
        for (const auto& [id, value] : { std::pair { ParameterIds::pan, pan }, std::pair { ParameterIds::depth, depth } })
        {
            auto* parameter = p.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        // Empties the three recorders, not only that of the track moved, so events still to be
        // checked must be taken before. The second recorder is used without a null check and must
        // still exist.
        for (auto* host : { &ownHost, secondEar.get(), &thirdHost })
            host->take();
    }

    // Hides the one-argument raw() of the base class, so the tests of this fixture name the
    // processor they read.
    static float raw (const OstrelAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    /** What the window's timer does: the others as the directory lists them now. */
    void refresh()
    {
        std::vector<VeyraSpatialCanvas::OtherInstance> others;
        // The canvas's own slot is passed so that its track is left out of the list; it is drawn
        // as the source, not as a marker.
        InstanceDirectory::shared().collect (others, processor.getDirectorySlot());
        canvas.setOtherInstances (others);
    }

    /** The other tracks apply what was left for them, and the window looks again. */
    void apply()
    {
        // One test deletes this track halfway, so it may be null. The requests are carried out
        // before the refresh, or the canvas would be shown the old positions.
        if (second != nullptr)
            second->applyEditRequests();
        third.applyEditRequests();
        refresh();
    }

    // Looks the marker up by directory slot in the canvas's current list. The point is a copy, so
    // it has to be asked for again once the track has moved.
    juce::Point<float> markerOf (const OstrelAudioProcessor& p) const
    {
        for (const auto& m : canvas.getMarkers())
            if (m.instance.slot == p.getDirectorySlot())
                return m.centre;

        // This notes a failure but does not stop the test, which goes on with the point (0, 0).
        ADD_FAILURE() << "no marker";
        return {};
    }

    // Held by pointer so that a test can delete the track while the canvas still lists it. It is
    // created before the third, and the walk by keys expects it first.
    std::unique_ptr<OstrelAudioProcessor> second = std::make_unique<OstrelAudioProcessor>();
    OstrelAudioProcessor third;
    HostEventRecorder ownHost { processor }, thirdHost { third };
    // Declared after its processor and so destroyed before it; a test that deletes the track has
    // to reset them in the same order.
    std::unique_ptr<HostEventRecorder> secondEar = std::make_unique<HostEventRecorder> (*second);
};

// What a track's host hears when a press, one drag step and the release are all waiting at its
// next look: one write per axis, inside one gesture.
const Events oneMove { "begin pan", "begin depth", "set pan", "set depth", "end pan", "end depth" };

// 452 by 156 pixels span the values 0 to 1: a tenth is 45.2 pixels across, 15.6 up.
constexpr float tenthAcross = 45.2f, tenthUp = 15.6f;
} // namespace

TEST_F (WholeMixFixture, DraggingAnotherTracksMarkerMovesThatTrackAsOneGestureOfItsOwn)
{
    // Pan 0.8 and depth 0.6 put the marker at x 14 + 0.2 * 452 = 104.4 and y 169 - 0.6 * 156 =
    // 75.4.
    const auto b = markerOf (*second);

    // A click only selects.
    click (b.x, b.y, left);
    apply();
    EXPECT_TRUE (secondEar->take().empty());
    ASSERT_EQ (canvas.getSelection().size(), 1u);
    EXPECT_EQ (canvas.getSelection()[0].slot, second->getDirectorySlot());

    // Dragged right by a tenth and up by a tenth: pan 0.8 to 0.7, depth 0.6 to 0.7, in one
    // gesture across several looks of the track.
    press (b.x, b.y, left);
    // Half a tenth gives pan 0.75 and depth 0.65, the second step 0.7 and 0.7. The track looks
    // after each, so each shows up as a pair of writes of its own, and the look after the release
    // adds only the two ends.
    drag (b.x + tenthAcross / 2.0f, b.y - tenthUp / 2.0f, left);
    apply();
    drag (b.x + tenthAcross, b.y - tenthUp, left);
    apply();
    release (b.x + tenthAcross, b.y - tenthUp);
    apply();

    EXPECT_EQ (secondEar->take(), (Events { "begin pan", "begin depth", "set pan", "set depth", "set pan", "set depth",
                                            "end pan", "end depth" }));
    EXPECT_NEAR (raw (*second, ParameterIds::pan), 0.7f, tolerance);
    EXPECT_NEAR (raw (*second, ParameterIds::depth), 0.7f, tolerance);
    EXPECT_TRUE (ownHost.take().empty()) << "this window's own parameters stay";
    EXPECT_TRUE (thirdHost.take().empty());
    EXPECT_NEAR (raw (processor, ParameterIds::pan), 0.5f, tolerance);
    EXPECT_NEAR (raw (third, ParameterIds::pan), 0.2f, tolerance);
    EXPECT_EQ (markerOf (*second), VeyraSpatialCanvas::geometryFor (480.0f, 182.0f, 0.7f, 0.7f).source);

    // Shift holds the track's pan at the centre, as in its own window.
    const auto moved = markerOf (*second);
    // Pressed without Shift, since a Shift-click on a selected track would take it out of the
    // selection; Shift joins in during the drag.
    press (moved.x, moved.y, left);
    drag (moved.x, moved.y + tenthUp, shiftLeft);
    release (moved.x, moved.y + tenthUp);
    apply();
    EXPECT_NEAR (raw (*second, ParameterIds::pan), 0.5f, tolerance);
    EXPECT_NEAR (raw (*second, ParameterIds::depth), 0.6f, tolerance);
}

TEST_F (WholeMixFixture, TheTracksOwnWindowLocksHold)
{
    // The drag asks for 0.1 on both axes, from pan 0.8 to 0.7 and from depth 0.6 to 0.7. The
    // locked axis must keep its starting value while the other follows.
    const struct
    {
        bool panLocked, depthLocked;
        float pan, depth;
    } cases[] {
        { true, false, 0.8f, 0.7f },
        { false, true, 0.7f, 0.6f },
    };

    for (const auto& c : cases)
    {
        // Puts the track back first, because the case before has moved it.
        place (*second, 0.8f, 0.6f);
        // The locks are set on the other track's processor, not on this canvas, whose own locks
        // stay off.
        second->setWindowLocks (c.panLocked, c.depthLocked);
        refresh();
        const auto b = markerOf (*second);
        press (b.x, b.y, left);
        drag (b.x + tenthAcross, b.y - tenthUp, left);
        release (b.x + tenthAcross, b.y - tenthUp);
        apply();
        EXPECT_NEAR (raw (*second, ParameterIds::pan), c.pan, tolerance);
        EXPECT_NEAR (raw (*second, ParameterIds::depth), c.depth, tolerance);
    }
}

TEST_F (WholeMixFixture, ShiftClickSelectsSeveralThatMoveByTheSameOffsetEachClampedAtTheEdges)
{
    place (third, 0.05f, 0.3f);
    refresh();
    const auto b = markerOf (*second);
    const auto c = markerOf (third);
    click (b.x, b.y, left);
    click (c.x, c.y, shiftLeft);
    ASSERT_EQ (canvas.getSelection().size(), 2u);

    // A plain press on a track that is already selected must keep the whole selection, or the
    // third track would stay behind.
    press (b.x, b.y, left);
    // A tenth right and a tenth down for both: pan 0.8 becomes 0.7 and depth 0.6 becomes 0.5. The
    // third's pan would be 0.05 - 0.1 = -0.05 and stops at 0, while its depth still goes from 0.3
    // to 0.2.
    drag (b.x + tenthAcross, b.y + tenthUp, left);
    release (b.x + tenthAcross, b.y + tenthUp);
    apply();

    EXPECT_EQ (secondEar->take(), oneMove);
    EXPECT_EQ (thirdHost.take(), oneMove);
    EXPECT_NEAR (raw (*second, ParameterIds::pan), 0.7f, tolerance);
    EXPECT_NEAR (raw (*second, ParameterIds::depth), 0.5f, tolerance);
    EXPECT_NEAR (raw (third, ParameterIds::pan), 0.0f, tolerance) << "clamped at the right edge";
    EXPECT_NEAR (raw (third, ParameterIds::depth), 0.2f, tolerance);

    // Shift-clicking a selected track takes it out again.
    const auto movedC = markerOf (third);
    // The point has to be the marker's new one, as the drag has moved the track away from where it
    // was first clicked.
    click (movedC.x, movedC.y, shiftLeft);
    EXPECT_EQ (canvas.getSelection().size(), 1u);
}

TEST_F (WholeMixFixture, TheOwnSourceWinsWhereAMarkerLiesUnderIt)
{
    // The own parameters are still at pan 0.5 and depth 0, so the marker lies exactly on the own
    // source.
    place (*second, 0.5f, 0.0f);
    refresh();
    const auto own = canvas.getGeometry().source;
    press (own.x, own.y, left);
    drag (own.x, own.y - tenthUp, left);
    release (own.x, own.y - tenthUp);
    apply();

    EXPECT_NEAR (raw (processor, ParameterIds::depth), 0.1f, 0.01f);
    // The press must not even select the marker, or later arrow keys would move the wrong track.
    EXPECT_TRUE (canvas.getSelection().empty());
    EXPECT_TRUE (secondEar->take().empty());
}

TEST_F (WholeMixFixture, DoubleClickResetsThatTrackWhateverItsLocks)
{
    second->setWindowLocks (true, false);
    const auto b = markerOf (*second);
    // The position decides here: on a marker the double click resets that track, on the free field
    // the canvas's own.
    canvas.mouseDoubleClick (mouseEventAt (canvas, b, left));
    apply();
    EXPECT_EQ (secondEar->take(), oneMove);
    EXPECT_NEAR (raw (*second, ParameterIds::pan), 0.5f, tolerance);
    EXPECT_NEAR (raw (*second, ParameterIds::depth), 0.0f, tolerance);
    EXPECT_NEAR (raw (processor, ParameterIds::depth), 0.0f, tolerance);
    // The own depth was 0 from the start, so only the empty recorder shows that the own track was
    // not reset as well.
    EXPECT_TRUE (ownHost.take().empty());
}

TEST_F (WholeMixFixture, KeysNudgeTheSelectionWalkThroughTheTracksAndReturnToTheOwnSource)
{
    // A JUCE key press keeps key code and text character apart. The brackets fill in both, the
    // other keys leave the character at 0.
    const auto key = [this] (int code, juce::juce_wchar character = 0) { return canvas.keyPressed (juce::KeyPress (code, juce::ModifierKeys(), character)); };

    // ] walks from the own source through the tracks in their order, and past the last back.
    ASSERT_TRUE (key (']', ']'));
    ASSERT_EQ (canvas.getSelection().size(), 1u);
    EXPECT_EQ (canvas.getSelection()[0].slot, second->getDirectorySlot());
    EXPECT_TRUE (canvas.getAccessibleValueText().startsWith ("Lumivox")) << canvas.getAccessibleValueText();
    // While a track is selected the spoken value is that track's, not the own source's: (0.5 -
    // 0.8) * 200 = -60 %.
    EXPECT_TRUE (canvas.getAccessibleValueText().contains ("Pan -60 %, depth 60 %")) << canvas.getAccessibleValueText();

    // With a selection the arrow keys go to the selected track, by the same step of 0.01, and like
    // a drag they wait for the track's next look.
    EXPECT_TRUE (key (juce::KeyPress::rightKey));
    apply();
    EXPECT_EQ (secondEar->take(), oneMove);
    EXPECT_NEAR (raw (*second, ParameterIds::pan), 0.79f, tolerance);
    EXPECT_TRUE (ownHost.take().empty());

    key (']', ']');
    EXPECT_EQ (canvas.getSelection()[0].slot, third.getDirectorySlot());
    key (']', ']');
    EXPECT_TRUE (canvas.getSelection().empty());
    // Walking backwards from the own source wraps round to the last track.
    key ('[', '[');
    EXPECT_EQ (canvas.getSelection()[0].slot, third.getDirectorySlot());

    EXPECT_TRUE (key (juce::KeyPress::escapeKey));
    EXPECT_TRUE (canvas.getSelection().empty());
    EXPECT_TRUE (canvas.getAccessibleValueText().startsWith ("Pan 0 %"));
    key (juce::KeyPress::upKey);
    // The other tracks get their look too, so that a request left for the third by mistake would
    // show up in its recorder.
    apply();
    EXPECT_NEAR (raw (processor, ParameterIds::depth), 0.01f, tolerance);
    EXPECT_TRUE (thirdHost.take().empty());
}

TEST_F (WholeMixFixture, WithOtherTracksHiddenTheirMarkersTakeNoInput)
{
    const auto b = markerOf (*second);
    click (b.x, b.y, left);
    ASSERT_EQ (canvas.getSelection().size(), 1u);

    // An empty list is how the canvas learns that the other tracks are hidden. The selection must
    // go with it, or keys would move a track that cannot be seen.
    canvas.setOtherInstances ({});
    EXPECT_TRUE (canvas.getSelection().empty());
    click (b.x, b.y, left);
    canvas.keyPressed (juce::KeyPress (']', juce::ModifierKeys(), ']'));
    // Called directly, because apply() would also refresh the canvas and bring the markers back.
    second->applyEditRequests();
    EXPECT_TRUE (secondEar->take().empty());
    EXPECT_TRUE (canvas.getSelection().empty());
    EXPECT_NEAR (raw (processor, ParameterIds::pan), 0.8f, 0.01f) << "the click moved the own source";
}

TEST_F (WholeMixFixture, ATrackDeletedMidDragEndsItsPartQuietlyAndItsSlotsNextTenantHearsNothing)
{
    const auto b = markerOf (*second);
    const auto c = markerOf (third);
    click (b.x, b.y, left);
    click (c.x, c.y, shiftLeft);
    press (b.x, b.y, left);
    drag (b.x + 10.0f, b.y, left);
    apply();
    // Remembered now, since the processor will be gone when the slot is compared.
    const auto slot = second->getDirectorySlot();
    // The begins and the first writes are taken away here, so the list checked at the end starts
    // after this look.
    secondEar->take();
    thirdHost.take();

    // Gone between two steps of the drag, before the window's next look and after it.
    secondEar.reset();
    second.reset();
    // The canvas has not been refreshed yet and still lists the deleted track, so this step tries
    // to move one that no longer exists.
    drag (b.x + 20.0f, b.y, left);
    OstrelAudioProcessor tenant;
    // The test means something only if the new processor gets the freed slot. As slots are used
    // again, a slot number alone does not tell which track is meant.
    ASSERT_EQ (tenant.getDirectorySlot(), slot);
    HostEventRecorder tenantHost (tenant);
    refresh();
    // The offset counts from the press, not from the last step: the third ends at 0.2 - 0.1 = 0.1
    // however the way was divided.
    drag (b.x + tenthAcross, b.y, left);
    release (b.x + tenthAcross, b.y);
    apply();
    // apply() does not know this processor, so it gets its own look; a request still waiting under
    // its slot would be carried out now.
    tenant.applyEditRequests();

    EXPECT_TRUE (tenantHost.take().empty());
    EXPECT_NEAR (raw (tenant, ParameterIds::pan), 0.5f, tolerance);
    // Two drag steps came since the last look, but only one pair of writes follows, with the later
    // position.
    EXPECT_EQ (thirdHost.take(), (Events { "set pan", "set depth", "end pan", "end depth" })) << "the others go on";
    EXPECT_NEAR (raw (third, ParameterIds::pan), 0.1f, tolerance);
    for (const auto& s : canvas.getSelection())
        EXPECT_NE (s.slot, slot);
}

TEST_F (WholeMixFixture, ACtrlDragOnTheFieldSelectsTheTracksInsideItsRectangle)
{
    const juce::ModifierKeys ctrlLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };
    const auto b = markerOf (*second);
    const auto c = markerOf (third);
    // The markers are at (104.4, 75.4) and (375.6, 122.2). Eight pixels more on each side lets the
    // drag start on the free field and keeps the own source at (240, 169) outside.
    const auto box = juce::Rectangle<float> (b, c).expanded (8.0f);

    press (box.getX(), box.getY(), ctrlLeft);
    drag (box.getRight(), box.getBottom(), ctrlLeft);
    release (box.getRight(), box.getBottom());
    EXPECT_EQ (canvas.getSelection().size(), 2u);
    EXPECT_TRUE (ownHost.take().empty()) << "the own source stays where it is";

    // A smaller band around one of them, without Shift, replaces the selection.
    press (c.x - 6.0f, c.y - 6.0f, ctrlLeft);
    // The second track is 271 pixels away and outside this band, so it has to drop out of the
    // selection.
    drag (c.x + 6.0f, c.y + 6.0f, ctrlLeft);
    release (c.x + 6.0f, c.y + 6.0f);
    ASSERT_EQ (canvas.getSelection().size(), 1u);
    EXPECT_EQ (canvas.getSelection()[0].slot, third.getDirectorySlot());

    // With OTHER TRACKS off a Ctrl-drag is an ordinary drag of the own source.
    canvas.setOtherInstances ({});
    // The press alone already writes the own source's position, so no drag step is needed here.
    press (box.getX(), box.getY(), ctrlLeft);
    release (box.getX(), box.getY());
    EXPECT_FALSE (ownHost.take().empty());
}
