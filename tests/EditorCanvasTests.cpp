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
    CanvasFixture() { canvas.setSize (480, 182); }

    float raw (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    void setFromHost (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void press (float x, float y, juce::ModifierKeys mods) { canvas.mouseDown (mouseEventAt (canvas, { x, y }, mods)); }
    void drag (float x, float y, juce::ModifierKeys mods) { canvas.mouseDrag (mouseEventAt (canvas, { x, y }, mods)); }
    void release (float x, float y) { canvas.mouseUp (mouseEventAt (canvas, { x, y }, {})); }

    void click (float x, float y, juce::ModifierKeys mods)
    {
        press (x, y, mods);
        release (x, y);
    }

    // The usable span: x from 14 to 466, y from 13 to 169.
    static float xFor (float pan) { return 14.0f + (1.0f - pan) * 452.0f; }
    static float yFor (float depth) { return 169.0f - depth * 156.0f; }

    OstrelAudioProcessor processor;
    VeyraSpatialCanvas canvas { processor.parameters };
};

constexpr float tolerance = 1.0e-4f; // the parameters' interval
} // namespace

TEST_F (CanvasFixture, ClicksMapPositionsToPanAndDepth)
{
    const struct { float x, y, pan, depth; } cases[] {
        { 240.0f, 91.0f, 0.5f, 0.5f },     // centre
        { 0.0f, 0.0f, 1.0f, 1.0f },        // top left: full left, far
        { 480.0f, 182.0f, 0.0f, 0.0f },    // bottom right: full right, near
        { -50.0f, 500.0f, 1.0f, 0.0f },    // outside the canvas is limited to its edges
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

    EXPECT_EQ (host.take(), (Events { "begin pan", "begin depth", "set pan", "set depth", "set pan", "set depth",
                                      "end pan", "end depth" }));
    EXPECT_FALSE (canvas.isDragging());

    // A drag with no gesture open (after the release) writes nothing.
    drag (10.0f, 10.0f, left);
    EXPECT_TRUE (host.take().empty());
}

TEST_F (CanvasFixture, ShiftHoldsPanAtTheCentreWhileDepthFollows)
{
    press (xFor (0.9f), yFor (0.2f), shiftLeft);
    EXPECT_NEAR (raw (ParameterIds::pan), 0.5f, tolerance);
    EXPECT_NEAR (raw (ParameterIds::depth), 0.2f, tolerance);

    drag (xFor (0.1f), yFor (0.7f), shiftLeft);
    EXPECT_NEAR (raw (ParameterIds::pan), 0.5f, tolerance);
    EXPECT_NEAR (raw (ParameterIds::depth), 0.7f, tolerance);

    drag (xFor (0.1f), yFor (0.7f), left);
    EXPECT_NEAR (raw (ParameterIds::pan), 0.1f, tolerance) << "releasing Shift lets pan follow again";
    release (0.0f, 0.0f);
}

TEST_F (CanvasFixture, LocksToggleAndFreezeTheirAxis)
{
    click (xFor (0.8f), yFor (0.3f), left);

    HostEventRecorder host (processor);
    click (10.0f, 10.0f, right);
    EXPECT_TRUE (host.take().empty()) << "a right click writes nothing and opens no gesture";
    EXPECT_TRUE (canvas.isPanLocked());
    EXPECT_EQ (canvas.getLockBadgeText(), "PAN LOCK");

    press (xFor (0.2f), yFor (0.9f), shiftLeft);
    drag (xFor (0.3f), yFor (0.6f), shiftLeft);
    release (0.0f, 0.0f);
    EXPECT_NEAR (raw (ParameterIds::pan), 0.8f, tolerance) << "the pan lock wins over Shift";
    EXPECT_NEAR (raw (ParameterIds::depth), 0.6f, tolerance);

    click (10.0f, 10.0f, shiftRight);
    EXPECT_FALSE (canvas.isPanLocked());
    EXPECT_TRUE (canvas.isDepthLocked());
    EXPECT_EQ (canvas.getLockBadgeText(), "DEPTH LOCK");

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
    click (xFor (0.1f), yFor (0.9f), left);
    click (10.0f, 10.0f, right);

    HostEventRecorder host (processor);
    canvas.mouseDoubleClick (mouseEventAt (canvas, { 300.0f, 40.0f }, left, 2));
    EXPECT_NEAR (raw (ParameterIds::pan), 0.5f, tolerance);
    EXPECT_NEAR (raw (ParameterIds::depth), 0.0f, tolerance);
    EXPECT_EQ (host.take(), (Events { "begin pan", "begin depth", "set pan", "set depth", "end pan", "end depth" }));
}

TEST_F (CanvasFixture, FollowsTheParametersFromAnyThread)
{
    setFromHost (ParameterIds::focal, 2.0f);
    EXPECT_EQ (canvas.getFocalIndex(), 2);

    std::thread automation ([this]
    {
        setFromHost (ParameterIds::pan, 0.2f);
        setFromHost (ParameterIds::depth, 0.9f);
        setFromHost (ParameterIds::focal, 3.0f);
    });
    automation.join();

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
