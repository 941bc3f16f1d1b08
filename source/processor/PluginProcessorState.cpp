#include "processor/PluginProcessor.h"
#include "processor/StateBlockCheck.h"

#include <cmath>

namespace
{
// An attribute of the root, beside the parameters: builds without it read only the PARAM
// children and pass it by.
constexpr const char* showOtherTracksAttribute = "showOtherTracks";
// Written only while the models failed to load, and never read back: they tell a program that
// hosts the plug-in (the command-line renderer) why its output would be the dry input.
constexpr const char* modelFaultAttribute = "modelFault";
constexpr const char* modelFaultFileAttribute = "modelFaultFile";

const juce::XmlElement* findParameterElement (const juce::XmlElement& state, const juce::String& id)
{
    for (auto* child : state.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}
} // namespace

void OstrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty (showOtherTracksAttribute, showOtherInstances.load(), nullptr);
    if (const auto fault = getModelFault(); fault.message.isNotEmpty())
    {
        state.setProperty (modelFaultAttribute, fault.message, nullptr);
        if (fault.file != juce::File())
            state.setProperty (modelFaultFileAttribute, fault.file.getFullPathName(), nullptr);
    }
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void OstrelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || ! isSafeStateBlock (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    replaceParameterTree (xml.get());
    // A project saved before the switch existed shows the other tracks.
    showOtherInstances = xml->getBoolAttribute (showOtherTracksAttribute, true);
}

void OstrelAudioProcessor::replaceParameterTree (const juce::XmlElement* stored)
{
    // Rebuild the tree from what the block says about each parameter: a block from an older,
    // edited or damaged project may lack values, repeat or invent entries, or hold values out
    // of range. Each parameter takes its stored value snapped to its range, else its default,
    // in the order the host lists them, so that every save is complete and reads back the same.
    juce::ValueTree restored (parameters.state.getType());
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto& range = ranged->getNormalisableRange();
        auto value = range.convertFrom0to1 (ranged->getDefaultValue());

        if (auto* element = stored != nullptr ? findParameterElement (*stored, ranged->getParameterID()) : nullptr)
        {
            const auto storedValue = element->getDoubleAttribute ("value", std::numeric_limits<double>::quiet_NaN());
            if (std::isfinite (storedValue))
                value = range.convertFrom0to1 (range.convertTo0to1 ((float) storedValue));
        }

        restored.appendChild (juce::ValueTree ("PARAM", { { "id", ranged->getParameterID() }, { "value", value } }), nullptr);
    }

    parameters.replaceState (restored);
}
