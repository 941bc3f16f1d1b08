/*
 * Drives the editor by key presses, direct mouse calls and a damaged model file, and checks the
 * parameter values, host events and component state that result. The editor tests change a
 * parameter as a host would, then run the editor's timer callback by hand where they check what it
 * refreshes. Gestures are judged by a recorder attached to the processor, whose take() hands over
 * the events gathered since the last call. The fault test works from a HOME folder of its own, so
 * it can put a broken file in place before it creates a processor.
 */
#include "models/ModelFileReading.h"
#include "EditorTestSupport.h"

#include <cstdlib>

// Keyboard, screen reader and fault state: what a user who does not drag the mouse, or whose
// model files are broken, meets in the window.
namespace
{
// The text character is 0, so the receiver has to recognise the key by its code and modifiers.
juce::KeyPress key (int code, juce::ModifierKeys mods = {})
{
    return juce::KeyPress (code, mods, 0);
}

const juce::ModifierKeys ctrl { juce::ModifierKeys::ctrlModifier };
const juce::ModifierKeys alt { juce::ModifierKeys::altModifier };
const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier };
} // namespace

//==============================================================================
TEST_F (EditorFixture, TabVisitsTheControlsInTheOrderTheyAreSeen)
{
    // Manual mode comes first because the divergence slider is a focus stop only while it is
    // enabled; the timer callback then lets the editor take in the mode.
    setFromHost (ParameterIds::divergenceManual, 1.0f);
    editor->timerCallback();

    // Each slider is followed by its value box, where a value can be typed.
    std::vector<juce::Component*> expected;
    // The value box is found by its type among the slider's children, so each slider adds itself
    // first and then its Label.
    const auto add = [&] (juce::Component& c) {
        expected.push_back (&c);
        if (auto* slider = dynamic_cast<juce::Slider*> (&c))
            for (auto* child : slider->getChildren())
                if (dynamic_cast<juce::Label*> (child) != nullptr)
                    expected.push_back (child);
    };

    for (auto* c : std::initializer_list<juce::Component*> {
             &probe.bypassButton(), &probe.focal (0), &probe.focal (1), &probe.focal (2), &probe.focal (3),
             &probe.othersButton(), &probe.canvas(), &probe.panSlider(), &probe.depthSlider(), &probe.autoButton(), &probe.manualButton(),
             &probe.divergenceSlider(), &probe.delayTimeSlider(), &probe.delayLevelSlider(), &probe.inputSlider(),
             &probe.environmentBox(), &probe.wetButton(), &probe.sendButton(), &probe.outputSlider() })
        add (*c);

    // 19 controls, 7 of them sliders with a value box: 19 + 7 = 26.
    EXPECT_EQ (expected.size(), 26u);
    EXPECT_EQ (juce::KeyboardFocusTraverser().getAllComponents (editor.get()), expected);

    // In automatic mode the dimmed divergence slider and its box are left out.
    setFromHost (ParameterIds::divergenceManual, 0.0f);
    editor->timerCallback();
    const auto automatic = juce::KeyboardFocusTraverser().getAllComponents (editor.get());
    EXPECT_EQ (std::find (automatic.begin(), automatic.end(), &probe.divergenceSlider()), automatic.end());
    // 26 - 2 = 24: the slider and its box go, and no other stop goes with them.
    EXPECT_EQ (automatic.size(), expected.size() - 2);
}

TEST_F (EditorFixture, ArrowKeysMoveTheCanvasSourceAsOneGestureEach)
{
    HostEventRecorder host (processor);
    auto& canvas = probe.canvas();

    struct Case
    {
        int code;
        juce::ModifierKeys mods;
        float pan, depth;
        const char* what;
    };
    // The rows build on each other and must keep their order. Pan starts at 0.5 and depth at 0; a
    // plain step is 0.01 and a fine one 0.001, so the fourth row takes pan from 0.51 to 0.509 and
    // the fifth from there to 0.499.
    const Case cases[] {
        { juce::KeyPress::leftKey, {}, 0.51f, 0.0f, "left moves towards pan 1 (left)" },
        { juce::KeyPress::upKey, {}, 0.51f, 0.01f, "up moves away (far)" },
        { juce::KeyPress::upKey, ctrl, 0.51f, 0.011f, "Ctrl is a fine step" },
        { juce::KeyPress::rightKey, alt, 0.509f, 0.011f, "so is Alt" },
        { juce::KeyPress::rightKey, {}, 0.499f, 0.011f, "right moves towards pan 0 (right)" },
        { juce::KeyPress::upKey, shift, 0.5f, 0.021f, "Shift snaps pan to the centre" },
        { juce::KeyPress::downKey, {}, 0.5f, 0.011f, "down comes nearer" },
    };

    for (const auto& c : cases)
    {
        EXPECT_TRUE (canvas.keyPressed (key (c.code, c.mods))) << c.what;
        EXPECT_NEAR (raw (ParameterIds::pan), c.pan, 1.0e-4f) << c.what;
        EXPECT_NEAR (raw (ParameterIds::depth), c.depth, 1.0e-4f) << c.what;
    }

    const auto events = host.take();
    // front() and back() need at least one event, so the test stops here if there is none.
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.front(), "begin pan");
    EXPECT_EQ (events.back(), "end depth");
    // Seven key presses have to open seven pan gestures; one gesture held across the presses would
    // give a count of 1.
    EXPECT_EQ (std::count (events.begin(), events.end(), "begin pan"), (long) std::size (cases));

    // Locks hold for the keys as for the mouse; the ends are limits.
    canvas.mouseDown (mouseEventAt (canvas, { 10.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier));
    ASSERT_TRUE (canvas.isPanLocked());
    canvas.keyPressed (key (juce::KeyPress::leftKey));
    EXPECT_NEAR (raw (ParameterIds::pan), 0.5f, 1.0e-4f);
    // Depth is 0.011 here, so two presses reach 0 and the other 148 must leave it there.
    for (int i = 0; i < 150; ++i)
        canvas.keyPressed (key (juce::KeyPress::downKey));
    EXPECT_FLOAT_EQ (raw (ParameterIds::depth), 0.0f);
    // Returning false is how a JUCE component passes a key on.
    EXPECT_FALSE (canvas.keyPressed (key ('a'))) << "other keys go on to the host";
}

TEST_F (EditorFixture, ArrowKeysOnSlidersStepWithTheThumbAsOneGestureEach)
{
    HostEventRecorder host (processor);
    // The listener is called directly with the slider as the originating component, which is how
    // it learns which parameter to step.
    auto* keys = &probe.sliderKeys();

    EXPECT_TRUE (keys->keyPressed (key (juce::KeyPress::rightKey), &probe.depthSlider()));
    EXPECT_NEAR (raw (ParameterIds::depth), 0.01f, 1.0e-4f);
    EXPECT_TRUE (keys->keyPressed (key (juce::KeyPress::rightKey, ctrl), &probe.depthSlider()));
    EXPECT_NEAR (raw (ParameterIds::depth), 0.011f, 1.0e-4f);
    // Only depth appears: unlike the canvas, a slider opens a gesture on its own parameter alone.
    EXPECT_EQ (host.take(), (std::vector<std::string> { "begin depth", "set depth", "end depth", "begin depth", "set depth", "end depth" }));

    // The pan slider is mirrored: right moves its thumb right, which is towards pan 0.
    EXPECT_TRUE (keys->keyPressed (key (juce::KeyPress::rightKey), &probe.panSlider()));
    EXPECT_NEAR (raw (ParameterIds::pan), 0.49f, 1.0e-4f);
    // End goes straight to 12 instead of moving by a step.
    EXPECT_TRUE (keys->keyPressed (key (juce::KeyPress::endKey), &probe.inputSlider()));
    EXPECT_FLOAT_EQ (raw (ParameterIds::inputGain), 12.0f);
}

TEST_F (EditorFixture, EveryControlHasAnEnglishTitleAReadableValueAndItsChineseTipAsHelp)
{
    setFromHost (ParameterIds::delayTime, 0.5f);
    setFromHost (ParameterIds::environment, 7.0f);
    // Changes that reach the controls by message must have arrived before their value texts are
    // read.
    dispatchPendingMessages();
    editor->addToDesktop (0); // screen readers only see components in a window

    // A null value means that only title and help are checked. Pan is spoken relative to the
    // centre, so its 0.5 reads as 0 %; delay time 0.5 and environment 7, set above, give 125 ms
    // and Medium Wood Room.
    const struct
    {
        juce::Component* control;
        const char* title;
        const char* value;
    } cases[] {
        { &probe.panSlider(), "Pan", "0 %" },
        { &probe.depthSlider(), "Depth", "0 %" },
        { &probe.delayTimeSlider(), "Delay time", "125 ms" },
        { &probe.inputSlider(), "Input gain", "0.0 dB" },
        { &probe.outputSlider(), "Output gain", "0.0 dB" },
        { &probe.delayLevelSlider(), "Main echo level", "100 %" },
        { &probe.divergenceSlider(), "Divergence", "0 %" },
        { &probe.environmentBox(), "Environment", "Medium Wood Room" },
        { &probe.canvas(), "Pan and Depth spatial canvas", "Pan 0 %, depth 0 %" },
        { &probe.focal (3), "Close-up focal mode", nullptr },
        { &probe.autoButton(), "Automatic divergence", nullptr },
        { &probe.wetButton(), "Environment wet", nullptr },
        { &probe.bypassButton(), "Bypass", nullptr },
        { &probe.othersButton(), "Show other tracks", nullptr },
    };

    for (const auto& c : cases)
    {
        auto* handler = c.control->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr) << c.title;
        EXPECT_EQ (handler->getTitle(), juce::String (c.title));

        const auto help = handler->getHelp();
        EXPECT_TRUE (help.isNotEmpty()) << c.title;
        // A help text of nothing but Latin letters and spaces would be an English one; a single
        // other character is enough to pass.
        EXPECT_FALSE (help.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ")) << c.title << ": the Chinese tip";
        // The cast result is used unchecked, so a control added to the table has to be a
        // SettableTooltipClient.
        EXPECT_EQ (help, dynamic_cast<juce::SettableTooltipClient*> (c.control)->getTooltip()) << c.title;

        if (c.value != nullptr)
        {
            auto* value = handler->getValueInterface();
            ASSERT_NE (value, nullptr) << c.title;
            EXPECT_EQ (value->getCurrentValueAsString(), juce::String (c.value)) << c.title;
        }
    }

    // Captions name their controls and are no stops of their own.
    EXPECT_EQ (probe.panLabel().getAccessibilityHandler(), nullptr);
}

TEST_F (EditorFixture, DimmedDivergenceSliderTakesNoInputInAutomaticMode)
{
    // No mode is set first, because a new processor starts in automatic mode.
    editor->timerCallback();
    auto& slider = probe.divergenceSlider();
    EXPECT_FALSE (slider.isEnabled());
    EXPECT_NEAR (slider.getAlpha(), 0.45f, 0.01f);

    // A click that would set divergence reaches nothing.
    const auto before = raw (ParameterIds::divergence);
    juce::Desktop::getInstance().getMainMouseSource(); // the slider ignores the event when disabled
    // These calls go straight to the slider's handlers, so it is the slider's own check of its
    // enabled state that is tested.
    slider.mouseDown (mouseEventAt (slider, { 150.0f, 22.0f }, juce::ModifierKeys::leftButtonModifier));
    slider.mouseDrag (mouseEventAt (slider, { 200.0f, 22.0f }, juce::ModifierKeys::leftButtonModifier));
    slider.mouseUp (mouseEventAt (slider, { 200.0f, 22.0f }, {}));
    EXPECT_FLOAT_EQ (raw (ParameterIds::divergence), before);

    setFromHost (ParameterIds::divergenceManual, 1.0f);
    editor->timerCallback();
    EXPECT_TRUE (slider.isEnabled());
    slider.mouseDown (mouseEventAt (slider, { 150.0f, 22.0f }, juce::ModifierKeys::leftButtonModifier));
    slider.mouseUp (mouseEventAt (slider, { 150.0f, 22.0f }, {}));
    // The value was still the same after the automatic part, so a rise can only come from this
    // click.
    EXPECT_GT (raw (ParameterIds::divergence), before) << "the same click works in manual mode";
}

TEST (EditorHint, TellsEveryGesture)
{
    // Joining the lines lets a gesture stand on any line of the hint, as long as its wording is
    // not split between two.
    const auto hint = OstrelAudioProcessorEditor::canvasHint().joinIntoString ("  /  ");
    for (auto* gesture : { "DRAG", "DOUBLE CLICK = RESET", "SHIFT = CENTRE", "RIGHT CLICK = LOCK PAN", "SHIFT + RIGHT CLICK = LOCK DEPTH" })
        EXPECT_TRUE (hint.contains (gesture)) << gesture;
}

//==============================================================================
/** A processor whose model files are looked for under a home folder of the test's own. */
class FaultBannerFixture : public ::testing::Test
{
protected:
    FaultBannerFixture()
    {
        home.getFile().createDirectory();
        // HOME has to be read before the next line overwrites it.
        previousHome = std::getenv ("HOME");
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    }

    // The environment belongs to the whole process, so tests that run later would otherwise look
    // for model files under this test's folder.
    ~FaultBannerFixture() override { setenv ("HOME", previousHome.toRawUTF8(), 1); }

    juce::TemporaryFile home;
    juce::String previousHome;
};

TEST_F (FaultBannerFixture, ShowsWhileAModelFileIsDamagedAndGoesOnRepair)
{
    const auto folders = ModelFileReading::modelFileFolders();
    // Stops the test before it writes a broken file into a real model folder, should the lookup
    // not follow HOME.
    ASSERT_TRUE (folders[0].isAChildOf (home.getFile()));
    ASSERT_TRUE (folders[0].createDirectory());
    const auto damaged = folders[0].getChildFile (VeyraDelayModel::fileName);
    ASSERT_TRUE (damaged.replaceWithText ("VYRDV0"));

    // Created after the damaged file is in place, and declared before the editor, which refers to
    // it and so must be destroyed first.
    OstrelAudioProcessor processor;
    auto editor = std::make_unique<OstrelAudioProcessorEditor> (processor);
    editor->addToDesktop (0);
    EditorTestProbe probe { *editor };
    auto& banner = probe.faultBanner();

    editor->timerCallback();
    EXPECT_FALSE (banner.isVisible()) << "a processor that was never prepared is no fault";

    // Preparing is what loads the models and sets the status; the banner follows at the next timer
    // callback.
    processor.prepareToPlay (48000.0, 256);
    editor->timerCallback();
    const auto status = processor.getStatusText();
    ASSERT_EQ (status, "Delay model magic mismatch");
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (banner.getStatus(), status);
    EXPECT_EQ (probe.statusLabel().getText(), status) << "the status line stays as it is";

    // It names the folders in lookup order, and reads them to a screen reader.
    const auto lines = banner.getLines();
    // One status line and three folders; the count is asserted because the lines are indexed next.
    ASSERT_EQ (lines.size(), 4);
    EXPECT_EQ (lines[0], status);
    // A lookup place can be an empty File, and its line is then not checked. Otherwise only the
    // end of the line has to be the path, so words may stand before it.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (folders[(size_t) i] == juce::File() || lines[i + 1].endsWith (folders[(size_t) i].getFullPathName())) << lines[i + 1];
    EXPECT_TRUE (banner.getAccessibilityHandler()->getDescription().contains (folders[0].getFullPathName()));

    // Across the canvas, clearly tinted red.
    const auto canvasArea = probe.canvas().getBounds();
    EXPECT_TRUE (canvasArea.contains (banner.getBounds()));
    EXPECT_GE (banner.getWidth(), canvasArea.getWidth() - 16);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    // The banner's own coordinates index the editor's snapshot, which holds only while the banner
    // is a direct child of the editor.
    const auto tint = image.getPixelAt (banner.getX() + 4, banner.getBottom() - 6);
    EXPECT_GT ((int) tint.getRed(), (int) tint.getGreen() + 60) << tint.toDisplayString (true);

    // Clicks still reach the canvas beneath.
    bool bannerTakes = true, childrenTake = true;
    // The flags start as true, so a false below must have been written by the banner.
    banner.getInterceptsMouseClicks (bannerTakes, childrenTake);
    EXPECT_FALSE (bannerTakes);

    // Repair here means removing the file: the next preparation then finds a usable model
    // elsewhere.
    ASSERT_TRUE (damaged.deleteFile());
    processor.prepareToPlay (48000.0, 256);
    editor->timerCallback();
    EXPECT_TRUE (processor.getStatusText().containsIgnoreCase ("ready")) << processor.getStatusText();
    EXPECT_FALSE (banner.isVisible()) << "gone once a preparation succeeds";
    processor.releaseResources();
}

TEST (EditorFaultBanner, OnlyFailedLoadsAreFaults)
{
    // The status text alone decides, without a processor or editor, so rewording a status can move
    // it to the other side.
    EXPECT_FALSE (EditorFaultBanner::reportsFault ("Model not prepared"));
    EXPECT_FALSE (EditorFaultBanner::reportsFault ("Runtime v30 + Delay v4 + Environment v2 ready"));
    EXPECT_FALSE (EditorFaultBanner::reportsFault (""));
    EXPECT_TRUE (EditorFaultBanner::reportsFault ("Cannot open runtime model: /x/veyra_runtime_v30.bin"));
    EXPECT_TRUE (EditorFaultBanner::reportsFault ("Environment model has trailing bytes"));
}
