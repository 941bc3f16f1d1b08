/*
 * Checks a saved state before it is given to the plug-in, and reads the plug-in's own report of a
 * model fault. A state has two layers, an outer host element and a base64 block inside it, and
 * both go through parse(), so a null pointer stands for damage at either level. checked() compares
 * the inner layer with a reference state and returns bytes in the wrapped form, adding the wrapper
 * when the file lacks it.
 */
#include "PluginState.h"

#include "ToolError.h"
#include "processor/StateBlockCheck.h"

#include <cmath>

namespace
{
// These two names have to match the ones JUCE's VST3 host writes and looks for, since a wrapper
// built here goes back to that host.
constexpr const char* hostTag = "VST3PluginState";
constexpr const char* componentTag = "IComponent";

/** JUCE's XML reader misbehaves on some malformed text: only blocks the plug-in's own check
    passes are parsed. */
std::unique_ptr<juce::XmlElement> parse (const juce::MemoryBlock& block)
{
    // JUCE's binary form starts with an 8-byte header, so a block this short holds no text.
    if (block.getSize() <= 8 || ! isSafeStateBlock (block.getData(), (int) block.getSize()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

/** The plug-in's own block inside a host state; false when there is none to decode. */
bool componentBlock (const juce::XmlElement& hostState, juce::MemoryBlock& block)
{
    const auto* component = hostState.getChildByName (componentTag);
    return component != nullptr && block.fromBase64Encoding (component->getAllSubText()) && block.getSize() > 0;
}

std::unique_ptr<juce::XmlElement> pluginXmlOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock block;
    const auto host = parse (hostState);
    if (host == nullptr || ! host->hasTagName (hostTag) || ! componentBlock (*host, block))
        return nullptr;
    return parse (block);
}

// The character test turns away words such as nan and inf; the finite test then catches a number
// too large for a double, such as 1e999.
bool isNumber (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789+-.eE"))
        return false;
    return std::isfinite (t.getDoubleValue());
}
} // namespace

namespace PluginState
{
juce::MemoryBlock checked (const juce::MemoryBlock& fileData, const juce::MemoryBlock& reference, const juce::File& file)
{
    // fail() throws, so the lines after a refusal can use the pointer that was just tested.
    const auto refused = [&] (const juce::String& why) {
        fail (ExitCode::input, "the plug-in does not accept the state " + file.getFullPathName() + ": " + why);
    };

    juce::MemoryBlock block;
    const auto outer = parse (fileData);
    if (outer == nullptr)
        refused ("not a saved plug-in state");

    // A plug-in whose own block is not JUCE's XML can only be checked for the host's wrapper.
    const auto expected = pluginXmlOf (reference);
    if (expected == nullptr)
    {
        if (! outer->hasTagName (hostTag) || ! componentBlock (*outer, block))
            refused ("not a state saved by this renderer");
        return fileData;
    }

    auto hostState = fileData;
    if (outer->hasTagName (hostTag))
    {
        if (! componentBlock (*outer, block))
            refused ("the plug-in's part of it is missing or damaged");
    }
    else
    {
        // The plug-in's own block, as a DAW keeps it: wrapped as the VST3 host expects.
        block = fileData;
        // Only the returned state gets the wrapper; block keeps the inner bytes for the checks
        // below, which are the same for both forms.
        juce::XmlElement wrapper (hostTag);
        wrapper.createNewChildElement (componentTag)->addTextElement (block.toBase64Encoding());
        hostState.reset();
        juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
    }

    const auto state = parse (block);
    if (state == nullptr)
        refused ("the plug-in's part of it is damaged");
    if (! state->getTagName().equalsIgnoreCase (expected->getTagName()))
        refused ("it is the state of another plug-in (" + state->getTagName() + ")");

    juce::StringArray known;
    for (auto* p : expected->getChildWithTagNameIterator ("PARAM"))
        known.add (p->getStringAttribute ("id"));

    // Children with other tags are skipped, and a parameter the state leaves out is no error. A
    // PARAM without a value gives an empty string, which isNumber() refuses.
    for (auto* child : state->getChildIterator())
    {
        if (! child->hasTagName ("PARAM"))
            continue;
        const auto id = child->getStringAttribute ("id");
        if (! known.contains (id))
            refused ("it names no parameter of the plug-in ('" + id + "')");
        if (! isNumber (child->getStringAttribute ("value")))
            refused ("the value of " + id + " is not a number ('" + child->getStringAttribute ("value") + "')");
    }

    return hostState;
}

ModelFault modelFault (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto state = pluginXmlOf (hostState);
    // A state that cannot be decoded gives two empty strings, the same as no fault; so do missing
    // attributes.
    if (state == nullptr)
        return {};
    return { state->getStringAttribute ("modelFault"), state->getStringAttribute ("modelFaultFile") };
}
} // namespace PluginState
