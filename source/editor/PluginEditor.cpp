/*
 * Builds the editor window, lays it out and keeps it in step with the processor. The constructor
 * configures the controls and ties most of them to parameters through attachments; the focal and
 * AUTO buttons write theirs through setParameterAsGesture(). resized() places everything in design
 * coordinates and scales each child by the same factor that paint() uses. From then on
 * timerCallback() polls the processor and updates what no attachment covers: lit buttons, dimming,
 * other tracks, status and readout. The destructor undoes this in a fixed order, because the
 * native window may already be gone.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"
#include "editor/EditorTexts.h"
#include "models/ModelFileReading.h"
#include "shared/ParameterText.h"

using namespace EditorPalette;
using EditorTexts::chinese;

namespace
{
/** Room for the FOCAL caption left of the focal buttons. */
constexpr int focalCaptionWidth = 56;

/** Where the OTHER TRACKS switch sits in the canvas panel's title row. */
constexpr int othersSwitchLeft = 116, othersSwitchWidth = 98;

// The id must belong to a parameter of the processor: jassert checks it in debug builds only, and
// the pointer is dereferenced straight after.
juce::RangedAudioParameter& parameterFor (OstrelAudioProcessor& processor, const char* id)
{
    auto* parameter = processor.parameters.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}
} // namespace

//==============================================================================
OstrelAudioProcessorEditor::OstrelAudioProcessorEditor (OstrelAudioProcessor& p)
    : AudioProcessorEditor (p),
      processor (p),
      spatialCanvas (p.parameters),
      faultBanner (ModelFileReading::modelFileFolders())
{
    spatialCanvas.setTitle ("Pan and Depth spatial canvas");
    spatialCanvas.setDescription ("Drag to position the source. Shift constrains Pan to centre. "
                                  "Right click locks Pan; Shift-right-click locks Depth. Double click resets. "
                                  "Arrow keys move the source; with Ctrl or Alt in fine steps, with Shift Pan snaps to centre. "
                                  "Click another track's marker to select it, Shift-click to add more, Ctrl-drag to select "
                                  "by rectangle; dragging or the arrow keys then move the selected tracks, and a double click "
                                  "resets one. "
                                  "] and [ step through the tracks, Escape returns to this source.");
    spatialCanvas.setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    // A new window starts unlocked, and other windows' edits keep to its locks.
    processor.setWindowLocks (false, false);
    spatialCanvas.onLocksChanged = [this] (bool pan, bool depth) { processor.setWindowLocks (pan, depth); };

    setLookAndFeel (&lookAndFeel);
    tooltipWindow.setLookAndFeel (&lookAndFeel);
    // The tip is a rounded shape: its corners must show what lies beneath, not stale pixels.
    tooltipWindow.setOpaque (false);
    // An opaque component must cover all of its area; paint() does so by filling it with a
    // gradient between two opaque colours.
    setOpaque (true);

    setResizable (true, true);
    // The limits are 0.9 and 1.2 times 520 by 680, so both ends agree with the fixed aspect ratio
    // set next. setSize() calls resized() at once, before the children are added, which works
    // because resized() reaches them as members.
    setResizeLimits (468, 612, 624, 816);
    getConstrainer()->setFixedAspectRatio (520.0 / 680.0);
    setSize (520, 680);

    titleLabel.setText ("Lumivox", juce::dontSendNotification);
    titleLabel.setFont (uiFont (22.0f));
    titleLabel.setColour (juce::Label::textColourId, wine);

    subtitleLabel.setText ("SPATIAL POSITIONER", juce::dontSendNotification);
    subtitleLabel.setFont (uiFont (9.0f));
    subtitleLabel.setColour (juce::Label::textColourId, muted);

    statusLabel.setText (processor.getStatusText(), juce::dontSendNotification);
    statusLabel.setFont (uiFont (9.0f));
    statusLabel.setColour (juce::Label::textColourId, muted);
    statusLabel.setJustificationType (juce::Justification::centredRight);

    for (auto* label : { &titleLabel, &subtitleLabel, &statusLabel })
        addAndMakeVisible (*label);

    addAndMakeVisible (spatialCanvas);
    spatialCanvas.setTooltip (chinese ("空间定位：拖动红十字调左右与远近；右键锁左右，Shift+右键锁远近，双击重置"));
    spatialCanvas.setHelpText (spatialCanvas.getTooltip());
    // addChildComponent() leaves the banner hidden for now. It is added after the canvas because
    // its bounds lie inside the canvas's, and later children are drawn on top.
    addChildComponent (faultBanner);

    setUpButtons();

    // A click only writes the parameter; the button lights up when timerCallback() reads the new
    // value back. The index is captured by value because the loop variable is gone by the time of
    // the click.
    for (size_t i = 0; i < focalButtons.size(); ++i)
        focalButtons[i].onClick = [this, i] { setParameterAsGesture (ParameterIds::focal, (float) i); };

    setUpSliders();
    // These two calls must follow setUpSliders(), which gives rotary sliders a text box below the
    // knob; here the boxes move to the side that faces the middle of the panel.
    inputSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 22);
    outputSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 52, 22);

    autoButton.onClick = [this] { setParameterAsGesture (ParameterIds::divergenceManual, 0.0f); };
    othersButton.setToggleState (processor.isShowingOtherInstances(), juce::dontSendNotification);
    // The button toggles on click, so getToggleState() already holds the new state when onClick
    // runs.
    othersButton.onClick = [this] { processor.setShowingOtherInstances (othersButton.getToggleState()); };

    configureCaption (environmentLabel, "ENVIRONMENT");

    auto environmentNames = environmentChoiceNames();
    // Only the first 15 names are offered. They get the ids 1 to 15, since a combo box reserves 0
    // for no selection.
    environmentNames.removeRange (15, environmentNames.size() - 15);
    environmentBox.addItemList (environmentNames, 1);
    const auto environmentTooltip = chinese ("环境类型：选择不同空间的早期反射特征");
    environmentBox.setTooltip (environmentTooltip);
    environmentBox.setTitle ("Environment");
    environmentBox.setHelpText (environmentTooltip);
    environmentLabel.setTooltip (environmentTooltip);
    environmentLabel.setAccessible (false);
    addAndMakeVisible (environmentBox);

    auto& tree = processor.parameters;
    // Each SliderAttachment gives its slider the parameter's range, text conversion and current
    // value, which is why setUpSliders() sets none of them.
    panAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::pan, panSlider);
    depthAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::depth, depthSlider);
    divergenceAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::divergence, divergenceSlider);
    delayTimeAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::delayTime, delayTimeSlider);
    delayLevelAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::delayLevel, delayLevelSlider);
    inputAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::inputGain, inputSlider);
    outputAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::outputGain, outputSlider);
    environmentAttachment = std::make_unique<EditorEnvironmentAttachment> (parameterFor (processor, ParameterIds::environment),
                                                                           environmentBox);
    manualAttachment = std::make_unique<ButtonAttachment> (tree, ParameterIds::divergenceManual, manualButton);
    wetAttachment = std::make_unique<ButtonAttachment> (tree, ParameterIds::wetSend, wetButton);
    sendAttachment = std::make_unique<ButtonAttachment> (tree, ParameterIds::sendToReverb, sendButton);
    bypassAttachment = std::make_unique<ButtonAttachment> (tree, ParameterIds::softBypass, bypassButton);

    // Tab order follows the eye: header, focal row, canvas and its sliders, focus controls,
    // routing from left to right.
    juce::Component* const focusOrder[] {
        &bypassButton,
        &focalButtons[0],
        &focalButtons[1],
        &focalButtons[2],
        &focalButtons[3],
        &othersButton,
        &spatialCanvas,
        &panSlider,
        &depthSlider,
        &autoButton,
        &manualButton,
        &divergenceSlider,
        &delayTimeSlider,
        &delayLevelSlider,
        &inputSlider,
        &environmentBox,
        &wetButton,
        &sendButton,
        &outputSlider,
    };

    // Focus order counts from 1, because JUCE reads 0 as no explicit order. The 19 entries
    // therefore get 1 to 19, and a control inserted in the array shifts the later ones by itself.
    for (int i = 0; i < (int) std::size (focusOrder); ++i)
    {
        focusOrder[i]->setExplicitFocusOrder (i + 1);
        focusOrder[i]->setWantsKeyboardFocus (true);
    }

    for (auto* label : { &titleLabel, &subtitleLabel, &panLabel, &depthLabel, &divergenceLabel, &delayTimeLabel,
                         &delayLevelLabel, &inputLabel, &outputLabel })
        label->setWantsKeyboardFocus (false);

    setTitle ("Lumivox");
    // As a focus container, the editor keeps Tab moving among its own controls in the order given
    // above.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    // A tick every 50 ms makes 20 updates a second. It starts last, when everything
    // timerCallback() touches has been set up.
    startTimer (50);
}

OstrelAudioProcessorEditor::~OstrelAudioProcessorEditor()
{
    // The timer stops first so that no tick can reach the controls while they are being taken
    // down.
    stopTimer();
    processor.setWindowLocks (false, false);

    // The host may have destroyed the window we live in before removing us: the peer then goes
    // first, so the host's wrapper sends that window nothing more. Once hidden, the editor and
    // its children stop asking a window whether it shows, handing focus to it and repainting it,
    // so releasing the look and feel and the children touches no X window that may be gone.
    windowLoss.settleBeforeRemoval();

    // Focus is given away before the editor hides, because JUCE offers the focus of a component
    // being hidden to its parent.
    if (auto* focused = getCurrentlyFocusedComponent(); focused != nullptr && isParentOf (focused))
        focused->giveAwayKeyboardFocus();

    setVisible (false);
    // Both must let go of the look and feel before it is destroyed, since JUCE components keep
    // only a reference to it.
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
void OstrelAudioProcessorEditor::setUpButtons()
{
    // Each button with its face, look, whether a click toggles it, tip and screen-reader title.
    const struct
    {
        juce::TextButton* button;
        const char* text;
        const char* look;
        bool toggles;
        const char* tooltip;
        const char* title;
    } buttons[] {
        { &focalButtons[0], EditorTexts::focalCaptions[0], "focal", false, "宽景：声音最开阔，适合建立整体空间", "Wide focal mode" },
        { &focalButtons[1], EditorTexts::focalCaptions[1], "focal", false, "中景：适度收拢声像，兼顾空间与聚焦", "Medium focal mode" },
        { &focalButtons[2], EditorTexts::focalCaptions[2], "focal", false, "近景：进一步集中声像，增强贴近感", "Tight focal mode" },
        { &focalButtons[3], EditorTexts::focalCaptions[3], "focal", false, "特写：最集中的近距离空间呈现", "Close-up focal mode" },
        { &autoButton, "AUTO", "round", false, "自动扩散：由当前空间位置计算扩散量", "Automatic divergence" },
        { &manualButton, "MANUAL", "round", true, "手动扩散：使用 DIVERGENCE 滑杆控制宽散程度", "Manual divergence" },
        { &wetButton, "ENVIRONMENT WET", "round", true, "环境湿声：切换带环境反射的湿声响应", "Environment wet" },
        { &sendButton, "SEND TO REVERB", "round", true, "混响发送：把环境反射单独送到 Reverb Send 输出", "Send to reverb" },
        { &bypassButton, "BYPASS", "power", true, "旁通：暂时跳过全部空间处理", "Bypass" },
        { &othersButton, "OTHER TRACKS", "round", true, "其他轨道：在画布上显示同一宿主里其他 Lumivox 轨道的声源", "Show other tracks" },
    };

    // The look is stored as the component ID. Buttons marked as not toggling, the focal four and
    // AUTO, get their lit state from timerCallback() instead of from the click.
    for (const auto& b : buttons)
    {
        configureButton (*b.button, b.text, b.look, b.toggles, chinese (b.tooltip));
        b.button->setTitle (b.title);
        b.button->setHelpText (b.button->getTooltip());
    }
}

void OstrelAudioProcessorEditor::setUpSliders()
{
    // Each slider with its caption, screen-reader title and tip.
    const struct
    {
        juce::Slider* slider;
        juce::Label* label;
        bool rotary;
        const char* caption;
        const char* title;
        const char* tooltip;
    } sliders[] {
        { &panSlider, &panLabel, false, "PAN", "Pan", "左右位置：决定声音在左右声道中的方向" },
        { &depthSlider, &depthLabel, false, "DEPTH", "Depth", "前后位置：调节声音在空间纵深中的远近" },
        { &divergenceSlider, &divergenceLabel, false, "DIVERGENCE", "Divergence", "声像扩散：调节声音从集中到宽散的程度" },
        { &delayTimeSlider, &delayTimeLabel, false, "DELAY TIME", "Delay time", "主回声时间：设置反射声比直达声晚到多久" },
        { &delayLevelSlider, &delayLevelLabel, false, "MAIN ECHO", "Main echo level", "主回声强度：调节延迟反射声的音量" },
        { &inputSlider, &inputLabel, true, "INPUT", "Input gain", "输入电平：进入空间处理前的音量" },
        { &outputSlider, &outputLabel, true, "OUTPUT", "Output gain", "输出电平：空间处理完成后的主输出音量" },
    };

    for (const auto& s : sliders)
    {
        // The two gain controls are rotary and the other five linear. Everything after this choice
        // is the same for both kinds.
        if (s.rotary)
            configureRotarySlider (*s.slider, *s.label, s.caption);
        else
            configureLinearSlider (*s.slider, *s.label, s.caption);

        // The tip goes on the caption as well, so hovering over either of them shows it, and again
        // into the help text for screen readers.
        s.slider->setTooltip (chinese (s.tooltip));
        s.label->setTooltip (chinese (s.tooltip));
        s.slider->setTitle (s.title);
        s.slider->setHelpText (chinese (s.tooltip));
        s.slider->setWantsKeyboardFocus (true);
        // JUCE asks a component's key listeners before its own keyPressed(), so SliderKeys decides
        // first and the slider sees only the keys it declines.
        s.slider->addKeyListener (&sliderKeys);
        // The caption names the slider for screen readers; it is not a stop of its own.
        s.label->setAccessible (false);
    }
}

void OstrelAudioProcessorEditor::configureButton (juce::TextButton& button, const juce::String& text,
                                                  const juce::String& componentId, bool clickingToggles,
                                                  const juce::String& tooltip)
{
    button.setButtonText (text);
    button.setComponentID (componentId);
    // Text is dark while the button is off and pale while it is on.
    button.setColour (juce::TextButton::textColourOffId, ink);
    button.setColour (juce::TextButton::textColourOnId, palePaper);
    addAndMakeVisible (button);
    button.setClickingTogglesState (clickingToggles);
    button.setTooltip (tooltip);
}

// Shared by the slider captions and the ENVIRONMENT label, so that they keep one font, colour and
// alignment.
void OstrelAudioProcessorEditor::configureCaption (juce::Label& label, const juce::String& caption)
{
    label.setText (caption, juce::dontSendNotification);
    label.setFont (uiFont (10.0f));
    label.setColour (juce::Label::textColourId, ink);
    label.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (label);
}

void OstrelAudioProcessorEditor::configureLinearSlider (juce::Slider& slider, juce::Label& label,
                                                        const juce::String& caption)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 22);
    slider.setColour (juce::Slider::textBoxTextColourId, ink);
    // The cast selects the byte overload of withAlpha(); the other one takes a float from 0 to 1.
    // 0xa3 is 163 of 255, about 64 percent opaque.
    slider.setColour (juce::Slider::textBoxBackgroundColourId, palePaper.withAlpha ((juce::uint8) 0xa3));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);

    configureCaption (label, caption);
    addAndMakeVisible (slider);
}

void OstrelAudioProcessorEditor::configureRotarySlider (juce::Slider& slider, juce::Label& label,
                                                        const juce::String& caption)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // For the input and output sliders this box is only a starting point: the constructor replaces
    // it after setUpSliders() returns.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 58, 20);
    slider.setColour (juce::Slider::textBoxTextColourId, ink);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, palePaper.withAlpha ((juce::uint8) 0xb2));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);

    configureCaption (label, caption);
    addAndMakeVisible (slider);
}

// Writes a parameter as one complete user edit. The value is given in the parameter's own units
// and converted to the host's 0 to 1 scale: with a linear range of 0 to 3, 2 becomes about 0.667.
// The begin and end calls let the host record the change as a single gesture. An unknown id does
// nothing.
void OstrelAudioProcessorEditor::setParameterAsGesture (const char* parameterId, float value)
{
    if (auto* parameter = processor.parameters.getParameter (parameterId))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }
}

//==============================================================================
juce::Array<juce::Component*> OstrelAudioProcessorEditor::scaledChildren()
{
    // A child that resized() places must also be listed here, or it keeps its design size and
    // position while the rest of the window scales.
    juce::Array<juce::Component*> children { &spatialCanvas, &faultBanner, &environmentBox };

    for (auto* label : { &titleLabel, &subtitleLabel, &statusLabel, &panLabel, &depthLabel, &divergenceLabel,
                         &delayTimeLabel, &delayLevelLabel, &environmentLabel, &inputLabel, &outputLabel })
        children.add (label);

    for (auto& button : focalButtons)
        children.add (&button);

    for (auto* button : { &autoButton, &manualButton, &wetButton, &sendButton, &bypassButton, &othersButton })
        children.add (button);

    for (auto* slider : std::initializer_list<juce::Slider*> { &panSlider, &depthSlider, &divergenceSlider, &delayTimeSlider,
                                                               &delayLevelSlider, &inputSlider, &outputSlider })
        children.add (slider);

    return children;
}

void OstrelAudioProcessorEditor::resized()
{
    // Laid out at the design size, then scaled as a whole.
    const auto scale = juce::AffineTransform::scale (layoutScale());

    for (auto* child : scaledChildren())
        child->setTransform (scale);

    // With a design size of 520 by 680, the margin leaves 500 by 660. Header, focal row, routing
    // and focus panels and their gaps take 334 of the height, and the canvas panel gets the
    // remaining 326. Because it takes what is left, changing any other height changes the canvas.
    auto area = juce::Rectangle<int> (designWidth, designHeight).reduced (10);

    headerArea = area.removeFromTop (44);
    area.removeFromTop (5);
    focalArea = area.removeFromTop (44);
    area.removeFromTop (6);

    routingArea = area.removeFromBottom (105);
    area.removeFromBottom (6);
    focusArea = area.removeFromBottom (118);
    area.removeFromBottom (6);
    canvasArea = area;

    {
        auto header = headerArea;
        auto titleBlock = header.removeFromLeft (184);
        titleLabel.setBounds (titleBlock.removeFromTop (27));
        subtitleLabel.setBounds (titleBlock);
        // The 74-pixel bypass button and a 6-pixel gap come off the right before the status line
        // takes the rest, so a longer status cannot run under the button.
        bypassButton.setBounds (header.removeFromRight (74).reduced (0, 6));
        header.removeFromRight (6);
        statusLabel.setBounds (header);
    }

    {
        // The panel's caption stands left of the buttons, in the row's own height.
        auto row = focalArea.reduced (12, 7);
        row.removeFromLeft (focalCaptionWidth);
        // The 15 pixels are the three gaps of 5 between four buttons. A panel 500 wide leaves 476
        // inside its margins and 420 after the caption, so each button gets 405 / 4 = 101 and one
        // pixel stays unused.
        const auto buttonWidth = (row.getWidth() - 15) / 4;

        for (auto& button : focalButtons)
        {
            button.setBounds (row.removeFromLeft (buttonWidth));
            row.removeFromLeft (5);
        }
    }

    // The switch stands in the canvas panel's title row, between its title and the hint.
    othersButton.setBounds (canvasArea.getX() + othersSwitchLeft, canvasArea.getY() + 5, othersSwitchWidth, 18);

    {
        auto panel = canvasArea.reduced (10);
        panel.removeFromTop (24);
        // Slider row and readout are cut from the bottom first, so the canvas takes whatever
        // height remains: of a 326-pixel panel, 182. The banner then covers the top of the canvas,
        // 8 pixels in.
        auto sliderRow = panel.removeFromBottom (62);
        panel.removeFromBottom (4);
        readoutArea = panel.removeFromBottom (30);
        panel.removeFromBottom (4);
        spatialCanvas.setBounds (panel);
        faultBanner.setBounds (panel.reduced (8).removeFromTop (94));

        // The row is shortened by its left half here, so what remains for the right slider is the
        // other half.
        auto left = sliderRow.removeFromLeft (sliderRow.getWidth() / 2).reduced (3, 1);
        auto right = sliderRow.reduced (3, 1);
        panLabel.setBounds (left.removeFromTop (17));
        panSlider.setBounds (left);
        depthLabel.setBounds (right.removeFromTop (17));
        depthSlider.setBounds (right);
    }

    {
        auto panel = focusArea.reduced (13);
        panel.removeFromTop (23);
        // Both columns are equally wide around a gap of 12: 474 pixels give 231 each.
        auto leftColumn = panel.removeFromLeft ((panel.getWidth() - 12) / 2);
        panel.removeFromLeft (12);
        auto rightColumn = panel;

        auto divergenceRow = leftColumn.removeFromTop (25);
        // The label takes two fifths of the row: 92 of 231 pixels. The other 139 hold the two mode
        // buttons, 67 and 68 wide with a gap of 4, where MANUAL takes the odd pixel.
        divergenceLabel.setBounds (divergenceRow.removeFromLeft (divergenceRow.getWidth() * 2 / 5));
        auto modeButtons = divergenceRow.reduced (0, 2);
        autoButton.setBounds (modeButtons.removeFromLeft ((modeButtons.getWidth() - 4) / 2));
        modeButtons.removeFromLeft (4);
        manualButton.setBounds (modeButtons);
        divergenceSlider.setBounds (leftColumn);

        auto upper = rightColumn.removeFromTop (rightColumn.getHeight() / 2);
        delayTimeLabel.setBounds (upper.removeFromTop (17));
        delayTimeSlider.setBounds (upper);
        delayLevelLabel.setBounds (rightColumn.removeFromTop (17));
        delayLevelSlider.setBounds (rightColumn);
    }

    {
        auto panel = routingArea.reduced (11);
        panel.removeFromTop (23);

        auto input = panel.removeFromLeft (112);
        inputLabel.setBounds (input.removeFromTop (14));
        inputSlider.setBounds (input);

        // Input and output are taken from the two ends, so the environment box and the two buttons
        // share the middle. In a panel 500 wide that leaves 238 after the gaps, and two buttons of
        // 116 with a gap of 6 fill it exactly.
        auto output = panel.removeFromRight (112);
        outputLabel.setBounds (output.removeFromTop (14));
        outputSlider.setBounds (output);

        panel.removeFromLeft (8);
        panel.removeFromRight (8);

        auto environmentRow = panel.removeFromTop (39);
        environmentLabel.setBounds (environmentRow.removeFromTop (14));
        environmentBox.setBounds (environmentRow.reduced (0, 1));
        panel.removeFromTop (4);

        auto buttonRow = panel.removeFromTop (27);
        const auto buttonWidth = (buttonRow.getWidth() - 6) / 2;
        wetButton.setBounds (buttonRow.removeFromLeft (buttonWidth));
        buttonRow.removeFromLeft (6);
        sendButton.setBounds (buttonRow.removeFromLeft (buttonWidth));
    }
}

//==============================================================================
juce::String OstrelAudioProcessorEditor::statusLineText (const juce::String& status)
{
    // A status containing "ready" in any letter case leaves the line empty, so "Ready" shows
    // nothing. Other texts pass unchanged. The fault banner is given the full status, not this
    // shortened form.
    return status.containsIgnoreCase ("ready") ? juce::String() : status;
}

void OstrelAudioProcessorEditor::timerCallback()
{
    // Must come before anything that could repaint: once the window is lost, the tick ends here.
    if (windowLoss.check())
        return;

    auto& tree = processor.parameters;

    if (auto* focal = tree.getRawParameterValue (ParameterIds::focal))
    {
        // Unlike the readout, this index is not limited to 0 to 3, so a value outside that range
        // lights no button. A value of 2.4 rounds to 2 and lights TIGHT.
        const auto index = roundHalfAwayFromZero (focal->load());

        // States are set without notification, so following the parameter does not count as a
        // click that would write it again.
        for (size_t i = 0; i < focalButtons.size(); ++i)
            focalButtons[i].setToggleState ((int) i == index, juce::dontSendNotification);
    }

    if (auto* manualValue = tree.getRawParameterValue (ParameterIds::divergenceManual))
    {
        // The threshold matches the readout's, which shows AUTO below 0.5, so buttons and text
        // agree on the mode.
        const auto manual = manualValue->load() >= 0.5f;
        autoButton.setToggleState (! manual, juce::dontSendNotification);
        manualButton.setToggleState (manual, juce::dontSendNotification);
        divergenceSlider.setAlpha (manual ? 1.0f : 0.45f);
        divergenceLabel.setAlpha (manual ? 1.0f : 0.58f);
        // Dimmed means out of use: no drag, click, wheel or key reaches it in automatic mode.
        divergenceSlider.setEnabled (manual);
    }

    // Where Pan does not move the source its slider is dimmed but stays in use: it still turns
    // the echo to the source's side and steers the divergence, and it counts again as soon as
    // the focal mode or the room changes.
    const auto panActive = spatialCanvas.isPanActive();
    panSlider.setAlpha (panActive ? 1.0f : 0.45f);
    panLabel.setAlpha (panActive ? 1.0f : 0.58f);

    // A restored state may have switched the other tracks off or on.
    const auto showOthers = processor.isShowingOtherInstances();
    othersButton.setToggleState (showOthers, juce::dontSendNotification);

    // When the switch is off the list is emptied instead of kept, so the canvas is not handed
    // tracks from an earlier tick.
    if (showOthers)
        InstanceDirectory::shared().collect (otherInstances, processor.getDirectorySlot());
    else
        otherInstances.clear();

    spatialCanvas.setOtherInstances (otherInstances);
    spatialCanvas.repaintIfChangedElsewhere();

    const auto status = processor.getStatusText();
    statusLabel.setText (statusLineText (status), juce::dontSendNotification);
    faultBanner.showStatus (status);

    // An idle window draws nothing: repaint the readout only when a value it shows changed.
    if (auto texts = readoutTexts(); texts != paintedReadout)
    {
        paintedReadout = std::move (texts);
        // The area is in design units and has to be scaled to window pixels. Rounding outwards
        // keeps the edges from going stale: at a scale of 1.2, a strip from 329 to 359 becomes
        // 394.8 to 430.8, so 394 to 431 is repainted.
        repaint (readoutArea.toFloat().transformedBy (juce::AffineTransform::scale (layoutScale())).getSmallestIntegerContainer());
    }
}

//==============================================================================
std::unique_ptr<juce::AccessibilityHandler> OstrelAudioProcessorEditor::TitledComboBox::createAccessibilityHandler()
{
    // Lets a screen reader read the chosen item as text. It is read-only, and setting a value does
    // nothing, because a choice is made through the popup.
    struct Choice : juce::AccessibilityTextValueInterface
    {
        explicit Choice (juce::ComboBox& b) : box (b) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return box.getText(); }
        void setValueAsString (const juce::String&) override {}
        juce::ComboBox& box;
    };

    // Both the press and the show-menu action open the popup, and the help text is read from the
    // tooltip on each request, so a later change of the tip is picked up. Keeping a reference to
    // the box is sound because a component owns its accessibility handler.
    struct Handler : juce::AccessibilityHandler
    {
        explicit Handler (juce::ComboBox& b)
            : AccessibilityHandler (b, juce::AccessibilityRole::comboBox,
                                    juce::AccessibilityActions()
                                        .addAction (juce::AccessibilityActionType::press, [&b] { b.showPopup(); })
                                        .addAction (juce::AccessibilityActionType::showMenu, [&b] { b.showPopup(); }),
                                    { std::make_unique<Choice> (b) }),
              box (b)
        {
        }

        juce::String getHelp() const override { return box.getTooltip(); }
        juce::ComboBox& box;
    };

    return std::make_unique<Handler> (*this);
}

// Moves a slider by keyboard. Returning false passes a key on, which happens for keys not handled
// here and for a disabled slider, such as the divergence slider in automatic mode.
bool OstrelAudioProcessorEditor::SliderKeys::keyPressed (const juce::KeyPress& key, juce::Component* component)
{
    auto* slider = dynamic_cast<juce::Slider*> (component);

    if (slider == nullptr || ! slider->isEnabled())
        return false;

    const auto mods = key.getModifiers();
    const auto fine = mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown();
    // Steps are shares of the slider's length, not of its value, so a skewed range moves evenly
    // along the track. Arrows move 1 percent, or 0.1 percent with Ctrl, Alt or Command; the page
    // keys move 10 percent whatever the modifiers.
    const auto step = fine ? 0.001 : 0.01;
    auto proportion = slider->valueToProportionOfLength (slider->getValue());
    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey)
        proportion += step;
    else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey)
        proportion -= step;
    else if (code == juce::KeyPress::pageUpKey)
        proportion += 0.1;
    else if (code == juce::KeyPress::pageDownKey)
        proportion -= 0.1;
    else if (code == juce::KeyPress::homeKey)
        proportion = 0.0;
    else if (code == juce::KeyPress::endKey)
        proportion = 1.0;
    else
        return false;

    // Starts a drag now and ends it on leaving the function, so the attachment reports the key
    // press to the host as one gesture. The value is sent synchronously to fall inside it.
    const juce::Slider::ScopedDragNotification gesture (*slider);
    // Limiting the proportion lets a step past an end stop there: 0.995 plus 0.01 is set as 1.0.
    slider->setValue (slider->proportionOfLengthToValue (juce::jlimit (0.0, 1.0, proportion)), juce::sendNotificationSync);
    return true;
}
