/*
 * Links one combo box with one parameter in both directions: parameter changes arrive in
 * showChoice, and picks in the box go out through comboBoxChanged.
 */
#include "editor/EditorEnvironmentAttachment.h"

#include "shared/ParameterText.h"

EditorEnvironmentAttachment::EditorEnvironmentAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& comboBox)
    : box (comboBox),
      attachment (parameter, [this] (float value) { showChoice (value); })
{
    attachment.sendInitialUpdate();
    box.addListener (this);
}

EditorEnvironmentAttachment::~EditorEnvironmentAttachment()
{
    box.removeListener (this);
}

void EditorEnvironmentAttachment::showChoice (float choice)
{
    auto index = roundHalfAwayFromZero (choice);

    // With five items, choice 5 has no item and shows item 0; an empty box gets 0 as well.
    if (index < 0 || index >= box.getNumItems())
        index = 0;

    // No notification: showing the parameter must not write it back.
    box.setSelectedItemIndex (index, juce::dontSendNotification);
}

void EditorEnvironmentAttachment::comboBoxChanged (juce::ComboBox*)
{
    // The index is -1 while no item is selected, and then nothing is written.
    if (const auto index = box.getSelectedItemIndex(); index >= 0)
        attachment.setValueAsCompleteGesture ((float) index);
}
