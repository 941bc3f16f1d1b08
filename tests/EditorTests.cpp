/*
 * Drives a plug-in editor through a probe and checks it in both directions: values set as a host
 * would set them must appear in the controls, and clicks must come back as parameter writes
 * wrapped in a gesture. A click made with triggerClick is only posted, so dispatchPendingMessages
 * has to run before its effect can be read. State that the editor refreshes on its timer needs a
 * call to timerCallback, made by hand here so that a test decides when a tick happens. Layout and
 * pixel checks use the coordinates of the 520 x 680 design. Later tests put several processors or
 * an audio thread beside the editor.
 */
#include "editor/EditorPalette.h"
#include "EditorTestSupport.h"

#include <atomic>
#include <thread>

namespace
{
using Events = std::vector<std::string>;

// One row of the layout table. The getter is a function rather than a stored rectangle, so plain
// regions and component bounds fit the same table and are read only when the row is checked.
struct BoundsCase
{
    const char* name;
    std::function<juce::Rectangle<int> (EditorTestProbe&)> actual;
    juce::Rectangle<int> expected;
};

// getBounds is relative to the parent and leaves out any transform on the component, so the result
// can be compared with design coordinates.
juce::Rectangle<int> boundsOf (juce::Component& c) { return c.getBounds(); }
} // namespace

//==============================================================================
TEST_F (EditorFixture, DefaultSizeLayoutMatchesTheBoundsTable)
{
    // The table holds only at this size, so another default size stops the test here instead of
    // failing row after row.
    ASSERT_EQ (editor->getWidth(), 520);
    ASSERT_EQ (editor->getHeight(), 680);

    // The regions stack with a 10 pixel margin at the sides, top and bottom. Header 10 to 54,
    // focal row 59 to 103, canvas 109 to 435, focus 441 to 559, routing 565 to 670, which leaves
    // 10 of the 680 pixels below. The readout lies inside the canvas region. The focal buttons are
    // 101 wide with 5 between them: 78 + 101 + 5 = 184. Moving one region therefore changes the
    // rows of the controls inside it as well.
    const BoundsCase cases[] {
        { "headerArea", [] (auto& p) { return p.headerArea(); }, { 10, 10, 500, 44 } },
        { "focalArea", [] (auto& p) { return p.focalArea(); }, { 10, 59, 500, 44 } },
        { "canvasArea", [] (auto& p) { return p.canvasArea(); }, { 10, 109, 500, 326 } },
        { "focusArea", [] (auto& p) { return p.focusArea(); }, { 10, 441, 500, 118 } },
        { "routingArea", [] (auto& p) { return p.routingArea(); }, { 10, 565, 500, 105 } },
        { "readoutArea", [] (auto& p) { return p.readoutArea(); }, { 20, 329, 480, 30 } },
        { "titleLabel", [] (auto& p) { return boundsOf (p.titleLabel()); }, { 10, 10, 184, 27 } },
        { "subtitleLabel", [] (auto& p) { return boundsOf (p.subtitleLabel()); }, { 10, 37, 184, 17 } },
        { "statusLabel", [] (auto& p) { return boundsOf (p.statusLabel()); }, { 194, 10, 236, 44 } },
        { "bypassButton", [] (auto& p) { return boundsOf (p.bypassButton()); }, { 436, 16, 74, 32 } },
        // The focal row leaves 56 pixels for the FOCAL caption left of its buttons.
        { "WIDE", [] (auto& p) { return boundsOf (p.focal (0)); }, { 78, 66, 101, 30 } },
        { "MEDIUM", [] (auto& p) { return boundsOf (p.focal (1)); }, { 184, 66, 101, 30 } },
        { "TIGHT", [] (auto& p) { return boundsOf (p.focal (2)); }, { 290, 66, 101, 30 } },
        { "CLOSE-UP", [] (auto& p) { return boundsOf (p.focal (3)); }, { 396, 66, 101, 30 } },
        { "spatialCanvas", [] (auto& p) { return boundsOf (p.canvas()); }, { 20, 143, 480, 182 } },
        { "panLabel", [] (auto& p) { return boundsOf (p.panLabel()); }, { 23, 364, 234, 17 } },
        { "panSlider", [] (auto& p) { return boundsOf (p.panSlider()); }, { 23, 381, 234, 43 } },
        { "depthLabel", [] (auto& p) { return boundsOf (p.depthLabel()); }, { 263, 364, 234, 17 } },
        { "depthSlider", [] (auto& p) { return boundsOf (p.depthSlider()); }, { 263, 381, 234, 43 } },
        { "divergenceLabel", [] (auto& p) { return boundsOf (p.divergenceLabel()); }, { 23, 477, 92, 25 } },
        { "divergenceSlider", [] (auto& p) { return boundsOf (p.divergenceSlider()); }, { 23, 502, 231, 44 } },
        { "autoButton", [] (auto& p) { return boundsOf (p.autoButton()); }, { 115, 479, 67, 21 } },
        { "manualButton", [] (auto& p) { return boundsOf (p.manualButton()); }, { 186, 479, 68, 21 } },
        { "delayTimeLabel", [] (auto& p) { return boundsOf (p.delayTimeLabel()); }, { 266, 477, 231, 17 } },
        { "delayTimeSlider", [] (auto& p) { return boundsOf (p.delayTimeSlider()); }, { 266, 494, 231, 17 } },
        { "delayLevelLabel", [] (auto& p) { return boundsOf (p.delayLevelLabel()); }, { 266, 511, 231, 17 } },
        { "delayLevelSlider", [] (auto& p) { return boundsOf (p.delayLevelSlider()); }, { 266, 528, 231, 18 } },
        { "inputLabel", [] (auto& p) { return boundsOf (p.inputLabel()); }, { 21, 599, 112, 14 } },
        { "inputSlider", [] (auto& p) { return boundsOf (p.inputSlider()); }, { 21, 613, 112, 46 } },
        { "outputLabel", [] (auto& p) { return boundsOf (p.outputLabel()); }, { 387, 599, 112, 14 } },
        { "outputSlider", [] (auto& p) { return boundsOf (p.outputSlider()); }, { 387, 613, 112, 46 } },
        { "environmentLabel", [] (auto& p) { return boundsOf (p.environmentLabel()); }, { 141, 599, 238, 14 } },
        { "environmentBox", [] (auto& p) { return boundsOf (p.environmentBox()); }, { 141, 614, 238, 23 } },
        { "wetButton", [] (auto& p) { return boundsOf (p.wetButton()); }, { 141, 642, 116, 17 } },
        { "sendButton", [] (auto& p) { return boundsOf (p.sendButton()); }, { 263, 642, 116, 17 } },
    };

    // EXPECT rather than ASSERT, so one run reports every row that is off; the name tells which
    // rectangle failed.
    for (const auto& c : cases)
        EXPECT_EQ (c.actual (probe), c.expected) << c.name;
}

TEST_F (EditorFixture, HostResizingKeepsTheAspectRatioWithinTheLimits)
{
    EXPECT_TRUE (editor->isResizable());

    // The limits are 0.9 and 1.2 times the design: 468 x 612 and 624 x 816. Requests beyond both
    // limits end at the nearer one, and sizes already on the ratio, such as 572 x 748 (1.1 times),
    // must pass unchanged. An expectedWidth of -1 marks a request off the ratio, where only the
    // limits and the ratio are checked, not which side gives way.
    const struct
    {
        int width, height, expectedWidth;
    } cases[] {
        { 2000, 2000, 624 },
        { 100, 100, 468 },
        { 468, 612, 468 },
        { 624, 816, 624 },
        { 572, 748, 572 },
        { 560, 900, -1 },
        { 700, 600, -1 },
    };

    for (const auto& c : cases)
    {
        // This route passes the request through the editor's constrainer, as a host's resize
        // should; a plain setBounds would take the size as given.
        editor->setBoundsConstrained ({ 0, 0, c.width, c.height });
        if (c.expectedWidth > 0)
        {
            EXPECT_EQ (editor->getWidth(), c.expectedWidth) << c.width << " x " << c.height;
        }

        EXPECT_TRUE (editor->getWidth() >= 468 && editor->getWidth() <= 624) << c.width << " x " << c.height;
        // Heights are whole pixels, so the ratio can be met only to within one: a width of 560
        // asks for 732.3.
        EXPECT_NEAR ((double) editor->getHeight(), editor->getWidth() * 680.0 / 520.0, 1.0) << c.width << " x " << c.height;

        // The design is scaled as a whole: every region and control, as the window shows it,
        // stays inside the window at every allowed size.
        const auto scale = juce::AffineTransform::scale ((float) editor->getWidth() / 520.0f);
        // The hundredth of a pixel absorbs float rounding in the scaled rectangles.
        const auto window = editor->getLocalBounds().toFloat().expanded (0.01f);

        // The probe reports these regions in design coordinates, so they are scaled by hand before
        // the comparison with the window.
        for (const auto& area : { probe.headerArea(), probe.focalArea(), probe.canvasArea(), probe.readoutArea(),
                                  probe.focusArea(), probe.routingArea() })
            EXPECT_TRUE (window.contains (area.toFloat().transformedBy (scale))) << c.width << " x " << c.height;

        // getLocalArea follows the transforms between canvas and editor, so this measures the size
        // really shown. At a width of 624 the 480 pixel canvas must come out 576 wide.
        const auto canvas = editor->getLocalArea (&probe.canvas(), probe.canvas().getLocalBounds().toFloat());
        EXPECT_TRUE (window.contains (canvas)) << c.width << " x " << c.height;
        EXPECT_NEAR (canvas.getWidth(), 480.0f * (float) editor->getWidth() / 520.0f, 0.01f);
    }
}

//==============================================================================
TEST_F (EditorFixture, ControlsCarryTheirCaptionsStylesAndTooltips)
{
    // The environment box sits among the sliders, hence the plain Component pointer. Control and
    // caption must carry the same tooltip, so hovering over either explains the parameter.
    const struct
    {
        juce::Component* control;
        juce::Label* caption;
        const char* text;
        const char* tooltip;
    } sliders[] {
        { &probe.panSlider(), &probe.panLabel(), "PAN", "左右位置：决定声音在左右声道中的方向" },
        { &probe.depthSlider(), &probe.depthLabel(), "DEPTH", "前后位置：调节声音在空间纵深中的远近" },
        { &probe.divergenceSlider(), &probe.divergenceLabel(), "DIVERGENCE", "声像扩散：调节声音从集中到宽散的程度" },
        { &probe.delayTimeSlider(), &probe.delayTimeLabel(), "DELAY TIME", "主回声时间：设置反射声比直达声晚到多久" },
        { &probe.delayLevelSlider(), &probe.delayLevelLabel(), "MAIN ECHO", "主回声强度：调节延迟反射声的音量" },
        { &probe.inputSlider(), &probe.inputLabel(), "INPUT", "输入电平：进入空间处理前的音量" },
        { &probe.outputSlider(), &probe.outputLabel(), "OUTPUT", "输出电平：空间处理完成后的主输出音量" },
        { &probe.environmentBox(), &probe.environmentLabel(), "ENVIRONMENT", "环境类型：选择不同空间的早期反射特征" },
    };

    for (const auto& s : sliders)
    {
        EXPECT_EQ (s.caption->getText(), s.text);
        // Component itself has no tooltip, so the cast reaches the mixin that Slider and ComboBox
        // both inherit. Its result is used unchecked: a control added to the table has to derive
        // from SettableTooltipClient too.
        EXPECT_EQ (dynamic_cast<juce::SettableTooltipClient*> (s.control)->getTooltip(), utf8 (s.tooltip)) << s.text;
        EXPECT_EQ (s.caption->getTooltip(), utf8 (s.tooltip)) << s.text;
        EXPECT_TRUE (s.control->isVisible() && s.caption->isVisible()) << s.text;
    }

    // The component ID names a group, not a single button: four share "focal" and four share
    // "round". The focal buttons and AUTO do not toggle on click, because each stands for one
    // choice of a set and a second click must not switch it off.
    const struct
    {
        juce::TextButton* button;
        const char* text;
        const char* id;
        bool togglesOnClick;
        const char* tooltip;
    } buttons[] {
        { &probe.focal (0), "WIDE", "focal", false, "宽景：声音最开阔，适合建立整体空间" },
        { &probe.focal (1), "MEDIUM", "focal", false, "中景：适度收拢声像，兼顾空间与聚焦" },
        { &probe.focal (2), "TIGHT", "focal", false, "近景：进一步集中声像，增强贴近感" },
        { &probe.focal (3), "CLOSE-UP", "focal", false, "特写：最集中的近距离空间呈现" },
        { &probe.autoButton(), "AUTO", "round", false, "自动扩散：由当前空间位置计算扩散量" },
        { &probe.manualButton(), "MANUAL", "round", true, "手动扩散：使用 DIVERGENCE 滑杆控制宽散程度" },
        { &probe.wetButton(), "ENVIRONMENT WET", "round", true, "环境湿声：切换带环境反射的湿声响应" },
        { &probe.sendButton(), "SEND TO REVERB", "round", true, "混响发送：把环境反射单独送到 Reverb Send 输出" },
        { &probe.bypassButton(), "BYPASS", "power", true, "旁通：暂时跳过全部空间处理" },
    };

    for (const auto& b : buttons)
    {
        EXPECT_EQ (b.button->getButtonText(), b.text);
        EXPECT_EQ (b.button->getComponentID(), b.id) << b.text;
        EXPECT_EQ (b.button->getClickingTogglesState(), b.togglesOnClick) << b.text;
        EXPECT_EQ (b.button->getTooltip(), utf8 (b.tooltip)) << b.text;
        // Both text colours are checked because the fill changes with the state: ink on an unlit
        // button, pale paper on a lit one.
        EXPECT_EQ (b.button->findColour (juce::TextButton::textColourOffId), EditorPalette::ink) << b.text;
        EXPECT_EQ (b.button->findColour (juce::TextButton::textColourOnId), EditorPalette::palePaper) << b.text;
    }

    EXPECT_EQ (probe.canvas().getTooltip(),
               utf8 ("空间定位：拖动红十字调左右与远近；右键锁左右，Shift+右键锁远近，双击重置"));
    EXPECT_EQ (probe.canvas().getTitle(), "Pan and Depth spatial canvas");

    EXPECT_EQ (probe.titleLabel().getText(), "Lumivox");
    EXPECT_EQ (probe.subtitleLabel().getText(), "SPATIAL POSITIONER");

    for (auto* header : { &probe.titleLabel(), &probe.subtitleLabel(), &probe.statusLabel() })
        EXPECT_TRUE (header->getTooltip().isEmpty());

    // Input sits at the left of the routing row and output at the right, so the two text boxes
    // mirror each other and face the middle.
    EXPECT_EQ (probe.inputSlider().getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ (probe.outputSlider().getTextBoxPosition(), juce::Slider::TextBoxLeft);
    EXPECT_EQ (probe.outputSlider().getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (probe.depthSlider().getSliderStyle(), juce::Slider::LinearHorizontal);
}

TEST_F (EditorFixture, SliderTextBoxesShowTheParameterTexts)
{
    // Pan counts from 1 at full left to 0 at full right. 0.25 is halfway from the centre, 0.5, to
    // the right end, which the text gives as +50 %.
    setFromHost (ParameterIds::pan, 0.25f);
    setFromHost (ParameterIds::delayTime, 0.5f);
    setFromHost (ParameterIds::inputGain, 3.5f);

    // Asks the slider for the text of its own current value, so this covers both the value that
    // arrived from the host and its formatting.
    EXPECT_EQ (probe.panSlider().getTextFromValue (probe.panSlider().getValue()), "+50 %");
    EXPECT_EQ (probe.delayTimeSlider().getTextFromValue (probe.delayTimeSlider().getValue()), "125 ms");
    EXPECT_EQ (probe.inputSlider().getTextFromValue (probe.inputSlider().getValue()), "+3.5 dB");

    // Pan 1 is full left, so the mirrored pan slider puts it at the left end.
    EXPECT_LT (probe.panSlider().getPositionOfValue (1.0), probe.panSlider().getPositionOfValue (0.0));
}

//==============================================================================
TEST_F (EditorFixture, FocalClicksWriteTheParameterAndTheNextTickLightsTheButton)
{
    HostEventRecorder host (processor);
    // The button states come from a tick, so one is needed before the first reading.
    editor->timerCallback();

    // One digit per button, from WIDE to CLOSE-UP. Comparing the whole string proves that the
    // right button is lit and also that the other three are dark.
    auto lit = [this] {
        std::string s;
        for (size_t i = 0; i < 4; ++i)
            s += probe.focal (i).getToggleState() ? '1' : '0';
        return s;
    };

    EXPECT_EQ (lit(), "1000");

    probe.focal (1).triggerClick();
    dispatchPendingMessages();
    EXPECT_EQ (raw (ParameterIds::focal), 1.0f);
    // One write between one begin and one end: the host sees a single gesture, which it needs in
    // order to record automation properly.
    EXPECT_EQ (host.take(), (Events { "begin focal", "set focal", "end focal" }));
    EXPECT_EQ (lit(), "1000") << "only the timer lights the buttons";

    editor->timerCallback();
    EXPECT_EQ (lit(), "0100");

    // Clicks the button that is already lit; a button that toggled itself would give "0000" here.
    probe.focal (1).triggerClick();
    dispatchPendingMessages();
    editor->timerCallback();
    EXPECT_EQ (lit(), "0100") << "a focal button never switches itself off";

    setFromHost (ParameterIds::focal, 3.0f);
    editor->timerCallback();
    EXPECT_EQ (lit(), "0001") << "host automation";
}

TEST_F (EditorFixture, AutoAndManualSwitchDivergenceAndDimTheSliderInAutomaticMode)
{
    // Component alpha is kept in 8 bits.
    auto byte = [] (float alpha) { return juce::roundToInt (alpha * 255.0f); };
    // Ticks the editor before reading, so each comparison below sees the state after the refresh.
    // The two toggle states and the two alphas are compared together, which catches a dimmed
    // slider beside the wrong lit button.
    auto state = [this, byte] {
        editor->timerCallback();
        return std::make_tuple (probe.autoButton().getToggleState(), probe.manualButton().getToggleState(),
                                byte (probe.divergenceSlider().getAlpha()), byte (probe.divergenceLabel().getAlpha()));
    };
    // Rounded like the stored alpha: 0.45 * 255 = 114.75 gives 115, and 0.58 * 255 = 147.9 gives
    // 148. Comparing the floats directly would fail on the lost precision.
    const auto automatic = std::make_tuple (true, false, byte (0.45f), byte (0.58f));
    const auto manual = std::make_tuple (false, true, 255, 255);
    auto click = [] (juce::Button& b) {
        b.triggerClick();
        dispatchPendingMessages();
    };

    EXPECT_EQ (state(), automatic);

    // AUTO pressed while already automatic has to leave the parameter at 0 rather than flip it.
    click (probe.autoButton());
    EXPECT_EQ (raw (ParameterIds::divergenceManual), 0.0f);
    EXPECT_EQ (state(), automatic);

    click (probe.manualButton());
    EXPECT_EQ (raw (ParameterIds::divergenceManual), 1.0f);
    EXPECT_EQ (state(), manual);

    // MANUAL does toggle, so a second click goes back to automatic.
    click (probe.manualButton());
    EXPECT_EQ (raw (ParameterIds::divergenceManual), 0.0f);
    EXPECT_EQ (state(), automatic);

    click (probe.manualButton());
    // Created after the click on MANUAL, so the list below holds only what AUTO writes.
    HostEventRecorder host (processor);
    click (probe.autoButton());
    EXPECT_EQ (raw (ParameterIds::divergenceManual), 0.0f);
    EXPECT_EQ (host.take(), (Events { "begin divergenceManual", "set divergenceManual", "end divergenceManual" }));
    EXPECT_EQ (state(), automatic);
}

// Covers both directions for the on/off switches. Unlike the focal tests, this one never calls
// timerCallback: the buttons have to follow their parameters without waiting for a tick.
TEST_F (EditorFixture, RoutingButtonsToggleTheirParameters)
{
    const struct
    {
        juce::Button* button;
        const char* id;
    } cases[] {
        { &probe.wetButton(), ParameterIds::wetSend },
        { &probe.sendButton(), ParameterIds::sendToReverb },
        { &probe.bypassButton(), ParameterIds::softBypass },
    };

    for (const auto& c : cases)
    {
        c.button->triggerClick();
        dispatchPendingMessages();
        EXPECT_EQ (raw (c.id), 1.0f) << c.id;
        EXPECT_TRUE (c.button->getToggleState()) << c.id;

        // Also puts the parameter back to 0, so one row does not leave its switch on for the next.
        setFromHost (c.id, 0.0f);
        EXPECT_FALSE (c.button->getToggleState()) << c.id;
    }
}

//==============================================================================
TEST_F (EditorFixture, EnvironmentBoxIsBoundByPosition)
{
    auto& box = probe.environmentBox();
    // Items 0 to 14 are listed, while the parameter also accepts 15. Text lookups below depend on
    // the count, so a different one ends the test.
    ASSERT_EQ (box.getNumItems(), 15);
    EXPECT_EQ (box.getText(), "Off");
    EXPECT_EQ (box.getItemText (14), "Large Glass Room");

    HostEventRecorder host (processor);
    // The synchronous notification runs the change handler inside this call, so the parameter can
    // be read on the next line without dispatching messages.
    box.setSelectedItemIndex (7, juce::sendNotificationSync);
    EXPECT_EQ (raw (ParameterIds::environment), 7.0f);
    EXPECT_EQ (box.getText(), "Medium Wood Room");
    EXPECT_EQ (host.take(), (Events { "begin environment", "set environment", "end environment" }));

    // The last item shows why position matters. Scaling by the item count would turn 14 / 14 into
    // the top of the range and write 15 instead of 14.
    box.setSelectedItemIndex (14, juce::sendNotificationSync);
    EXPECT_EQ (raw (ParameterIds::environment), 14.0f);

    // The reserved last choice renders as "Off"; showing it must not write the parameter back.
    setFromHost (ParameterIds::environment, 15.0f);
    // Throws away the events caused by setFromHost itself, so the final check sees only writes
    // that come from the editor.
    host.take();
    dispatchPendingMessages();
    EXPECT_EQ (box.getText(), "Off");
    EXPECT_EQ (raw (ParameterIds::environment), 15.0f);
    EXPECT_TRUE (host.take().empty());

    // A change from the audio thread reaches the box on the message thread.
    std::thread automation ([this] { setFromHost (ParameterIds::environment, 3.0f); });
    // While this thread waits in join it handles no messages, so the box must still show its old
    // text afterwards. The join also means the parameter is fully written before the checks.
    automation.join();
    EXPECT_EQ (box.getText(), "Off") << "applied asynchronously, not on the calling thread";
    dispatchPendingMessages();
    EXPECT_EQ (box.getText(), "Courtyard");
}

TEST (EditorEnvironment, ANewEditorShowsTheCurrentChoice)
{
    OstrelAudioProcessor processor;
    auto* parameter = processor.parameters.getParameter (ParameterIds::environment);
    // setValueNotifyingHost takes a normalised value, hence the conversion of choice 5. It happens
    // before the editor exists, and no message or tick follows, so the constructor alone has to
    // pick the choice up.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (5.0f));

    OstrelAudioProcessorEditor editor (processor);
    EXPECT_EQ (EditorTestProbe { editor }.environmentBox().getText(), "Snowy Field");
}

//==============================================================================
TEST (EditorStatus, TextsThatSayReadyAreHiddenOthersShownUnchanged)
{
    // The match ignores case and hides the whole text, not just the word. Anything else passes
    // through unshortened, so an error keeps its full path.
    const struct
    {
        const char* status;
        const char* shown;
    } cases[] {
        { "Runtime v30 + Delay v4 + Environment v2 ready", "" },
        { "ALL MODELS READY", "" },
        { "Model not prepared", "Model not prepared" },
        { "Cannot open runtime model: /x/veyra_runtime_v30.bin", "Cannot open runtime model: /x/veyra_runtime_v30.bin" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (OstrelAudioProcessorEditor::statusLineText (c.status), c.shown) << c.status;
}

TEST_F (EditorFixture, StatusLineFollowsTheProcessor)
{
    // Read before any tick: the label has to be filled when the editor is built, and the tick
    // after it must not change it.
    EXPECT_EQ (probe.statusLabel().getText(), "Model not prepared");
    editor->timerCallback();
    EXPECT_EQ (probe.statusLabel().getText(), "Model not prepared");

    processor.prepareToPlay (48000.0, 256);
    editor->timerCallback();
    const auto status = processor.getStatusText();
    // Preparing may end in a ready state or in an error text, so the expected label is worked out
    // from the actual status and the test holds for both.
    EXPECT_EQ (probe.statusLabel().getText(), status.containsIgnoreCase ("ready") ? juce::String() : status);
    processor.releaseResources();
}

//==============================================================================
namespace
{
// Composites the upper colour over the lower one by its alpha, as painting does, so expected
// pixels can be built layer by layer from the palette.
juce::Colour blend (juce::Colour below, juce::Colour above)
{
    return below.overlaidWith (above);
}

// Repeated 8-bit blending rounds at each layer, so a channel may differ by 2. Alpha is not
// compared.
void expectColourNear (juce::Colour actual, juce::Colour expected, const char* where)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), 2) << where;
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 2) << where;
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 2) << where;
}
} // namespace

TEST_F (EditorFixture, PaintedPixelsTakeThePaletteColours)
{
    using namespace EditorPalette;
    // Lights MEDIUM for the button pixel checked further down; the tick has to come before the
    // snapshot, since the parameter alone does not light it.
    setFromHost (ParameterIds::focal, 1.0f);
    editor->timerCallback();

    // The editor has its default size, so a pixel in the image has the same coordinates as in the
    // design.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    // The expected paper is a vertical gradient from palePaper at the top to a slightly darker
    // warmPaper at y = 680. Every blended expectation starts from the value at its own row: y =
    // 300 is about 44 % of the way down.
    const auto background = [] (int y) {
        return palePaper.interpolatedWith (warmPaper.darker (0.04f), (float) y / 680.0f);
    };

    // x = 5 lies between the grain lines and outside every panel.
    expectColourNear (image.getPixelAt (5, 300), background (300), "background");
    expectColourNear (image.getPixelAt (5, 36), background (36), "background");
    // The grain, in the gap between two panels: wine at alpha 0x09 over the paper.
    expectColourNear (image.getPixelAt (18, 438), blend (background (438), wine.withAlpha ((juce::uint8) 0x09)), "grain");

    // The rule fills the last two rows of the header, which ends at 10 + 44 = 54. It is opaque, so
    // the colour must match exactly, and row 54 has to be paper again.
    EXPECT_EQ (image.getPixelAt (100, 52), wine) << "header rule";
    EXPECT_EQ (image.getPixelAt (100, 53), wine) << "header rule";
    expectColourNear (image.getPixelAt (100, 54), background (54), "under the header rule");

    // 0xd1 is an alpha of 209 / 255, about 0.82, so some of the gradient still shows through the
    // panel and belongs in the expected colour.
    expectColourNear (image.getPixelAt (300, 447), blend (background (447), panelPaper.withAlpha ((juce::uint8) 0xd1)),
                      "FOCUS CONTROL panel");
    expectColourNear (image.getPixelAt (300, 600), blend (background (600), panelPaper.withAlpha ((juce::uint8) 0xd1)),
                      "ENVIRONMENT / ROUTING panel");

    // The lit MEDIUM button is solid wine away from its text.
    expectColourNear (image.getPixelAt (184 + 6, 66 + 15), wine, "lit MEDIUM");

    // The readout strip sits on the canvas panel.
    const auto panel = blend (background (331), panelPaper.withAlpha ((juce::uint8) 0xd1));
    expectColourNear (image.getPixelAt (60, 331), blend (panel, palePaper.withAlpha ((juce::uint8) 0xb8)), "readout strip");
}

//==============================================================================
TEST (EditorLifecycle, OpeningAndClosingWhileAudioRendersAndTheHostAutomates)
{
    // Needs its own processor and no fixture, because the editors are created and destroyed here
    // while the processor keeps running. It is prepared before the audio thread starts.
    OstrelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    // Written by this thread and read by the audio thread, so it has to be atomic.
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        // processBlock works in place, so the buffer needs room for inputs or outputs, whichever
        // has more channels.
        const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, 256);
        juce::MidiBuffer midi;
        auto* pan = processor.parameters.getParameter (ParameterIds::pan);
        auto* environment = processor.parameters.getParameter (ParameterIds::environment);

        for (int block = 0; running; ++block)
        {
            // The block holds the previous output by now, so it is filled again. Counting samples
            // across blocks keeps the sine continuous.
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, std::sin ((float) (block * 256 + i) * 0.05f) * 0.25f);

            processor.processBlock (buffer, midi);

            // Host automation arrives on this thread too: listeners fire here.
            if (block % 4 == 0)
            {
                // Runs on every fourth block, so pan climbs in steps of 0.04 and starts again
                // after 0.96, and the environment cycles through choices 0, 4, 8 and 12.
                pan->setValueNotifyingHost ((float) (block % 100) / 100.0f);
                environment->setValueNotifyingHost ((float) (block % 16) / 15.0f);
            }

            std::this_thread::yield();
        }
    });

    // Every round has a tick, and every tenth also paints, so editors close both with and without
    // having been drawn.
    for (int i = 0; i < 100; ++i)
    {
        auto editor = std::make_unique<OstrelAudioProcessorEditor> (processor);
        editor->timerCallback();

        if (i % 10 == 0)
            editor->createComponentSnapshot (editor->getLocalBounds());

        // Delivers what the automation has queued while the editor is still alive. The second
        // call, after the reset, runs whatever was queued up to its destruction, which must no
        // longer reach it.
        dispatchPendingMessages();
        editor.reset();
        dispatchPendingMessages();
    }

    // The order matters: stop the loop, wait for the last block, then release. Releasing earlier
    // could pull resources from under processBlock, and a thread that is not joined ends the
    // program when it is destroyed.
    running = false;
    audio.join();
    processor.releaseResources();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

//==============================================================================
namespace
{
/** Counts how often the area under it is painted: see-through, laid over a part of the window. */
struct PaintCounter : juce::Component
{
    // Lets the mouse through to the canvas underneath. Not being opaque, the counter is painted
    // along with any repaint of the area it covers, even one requested by a component below it.
    PaintCounter() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

// Painting is driven by the window system in real time, so a single dispatch is not enough; this
// keeps handling messages for a while and sleeps in between to leave the processor free.
void pumpMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        dispatchPendingMessages();
        juce::Thread::sleep (5);
    }
}

// Takes the value in the parameter's own range. Unlike the fixture's setFromHost, it names the
// processor, so it can move another track.
void setParameter (OstrelAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Whether the host was told that something outside the parameters changed. */
struct DirtyFlagRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Once set, the mark stays: a later notice without the flag does not clear it.
        marked = marked || details.nonParameterStateChanged;
    }
    bool marked = false;
};
} // namespace

TEST_F (EditorFixture, AnotherTracksMoveShowsAtTheNextTickAndAnIdleWindowPaintsNothing)
{
    // A second processor in the same process stands for another track. Nothing connects the two
    // here; the canvas has to find it by itself.
    OstrelAudioProcessor other;
    other.updateTrackProperties ({ "Strings", juce::Colour (0xff5fa0e0) });

    PaintCounter canvasPaints;
    editor->addAndMakeVisible (canvasPaints);
    canvasPaints.setBounds (probe.canvas().getBounds());
    // Without a window on the desktop nothing is painted and the counter would stay at 0 whatever
    // the canvas did.
    editor->addToDesktop (0);
    editor->setVisible (true);
    pumpMessagesFor (300);

    editor->timerCallback();
    // An ASSERT, because the next line reads the first entry.
    ASSERT_EQ (probe.canvas().getOtherInstances().size(), 1u);
    EXPECT_EQ (probe.canvas().getOtherInstances()[0].name, "Strings");
    // The new track causes a repaint of its own; it has to be finished before the count starts.
    pumpMessagesFor (200);

    canvasPaints.paints = 0;
    for (int tick = 0; tick < 5; ++tick)
    {
        editor->timerCallback();
        // Gives a repaint requested by this tick time to arrive, so it is counted instead of
        // slipping past the check.
        pumpMessagesFor (60);
    }
    EXPECT_EQ (canvasPaints.paints, 0) << "nothing changed, nothing painted";

    setParameter (other, ParameterIds::pan, 0.1f);
    editor->timerCallback();
    EXPECT_NEAR (probe.canvas().getOtherInstances()[0].pan, 0.1f, 1e-4f) << "at the first tick after the move";
    pumpMessagesFor (150);
    // Only more than zero: the window system may merge or split repaints, so an exact count would
    // not be stable.
    EXPECT_GT (canvasPaints.paints, 0);

    editor->removeFromDesktop();
}

TEST_F (EditorFixture, OtherTracksSwitchHidesThemMarksTheProjectAndFollowsARestoredState)
{
    OstrelAudioProcessor other;
    DirtyFlagRecorder host;
    processor.addListener (&host);

    editor->timerCallback();
    EXPECT_TRUE (probe.othersButton().getToggleState());
    EXPECT_EQ (probe.canvas().getOtherInstances().size(), 1u);

    probe.othersButton().triggerClick();
    dispatchPendingMessages();
    // The switch is not among the parameters, so the host learns of it only through the
    // nonParameterStateChanged flag that the recorder collects.
    EXPECT_FALSE (processor.isShowingOtherInstances());
    EXPECT_TRUE (host.marked) << "the host learns that the project changed";
    editor->timerCallback();
    EXPECT_TRUE (probe.canvas().getOtherInstances().empty());

    // A project that shows them, restored while the window is open.
    juce::MemoryBlock showing;
    // The switch was turned off only in the fixture's processor. The state of `other` still says
    // "show", so it can stand in for a saved project.
    other.getStateInformation (showing);
    processor.setStateInformation (showing.getData(), (int) showing.getSize());
    editor->timerCallback();
    EXPECT_TRUE (probe.othersButton().getToggleState());
    EXPECT_EQ (probe.canvas().getOtherInstances().size(), 1u);

    // The recorder is a local that goes away before the fixture's processor, which would otherwise
    // keep a dangling listener.
    processor.removeListener (&host);
}

TEST_F (EditorFixture, PanSliderDimsButStaysInUseWhilePanDoesNotMoveTheSource)
{
    // The slider dims only when focal is 0 and an environment is active. Choice 15 counts as Off,
    // so it behaves like 0, while 14 is the last one that dims.
    const struct
    {
        int focal, environment;
        bool dimmed;
    } cases[] {
        { 0, 0, false },
        { 0, 3, true },
        { 2, 3, false },
        { 0, 14, true },
        { 0, 15, false },
    };

    for (const auto& c : cases)
    {
        setFromHost (ParameterIds::focal, (float) c.focal);
        setFromHost (ParameterIds::environment, (float) c.environment);
        editor->timerCallback();
        // The tolerance covers the 8-bit alpha: 0.45 is kept as 115 / 255, about 0.451.
        EXPECT_NEAR (probe.panSlider().getAlpha(), c.dimmed ? 0.45f : 1.0f, 0.01f) << c.focal << " " << c.environment;
        EXPECT_NEAR (probe.panLabel().getAlpha(), c.dimmed ? 0.58f : 1.0f, 0.01f) << c.focal << " " << c.environment;
        EXPECT_TRUE (probe.panSlider().isEnabled());
    }

    // Dimmed, it still sets Pan: the echo's side and the divergence follow it.
    setFromHost (ParameterIds::focal, 0.0f);
    setFromHost (ParameterIds::environment, 3.0f);
    editor->timerCallback();
    // Mirroring changes only where the handle sits, not the value, so 0.2 on the slider is 0.2 in
    // the parameter. The synchronous notification writes it before the next line.
    probe.panSlider().setValue (0.2, juce::sendNotificationSync);
    EXPECT_NEAR (raw (ParameterIds::pan), 0.2f, 1e-4f);
}
