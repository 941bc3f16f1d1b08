/*
 * Checks how parameter values turn into text and back, what a fresh processor reports to the host,
 * and how its saved state survives good, damaged and foreign input. The state tests share one
 * path: setValue puts a processor into a known condition, stateOf or wrapXml yields a binary
 * block, setStateInformation loads it, and valueOf reads the outcome. Starting values are chosen
 * to differ from the defaults or from the block's contents, so that a load, a reset and no change
 * at all can be told apart. Processors are local to their test, so no parameter value carries over
 * from one test to the next.
 */
#include "shared/ParameterText.h"
#include "processor/PluginProcessor.h"
#include "ScopedHome.h"
#include "TypedValueChecks.h"

#include <gtest/gtest.h>

namespace
{
// One row of the text table. The std::function member lets formatters of different types, here
// separate lambdas, sit in the same array.
struct TextCase
{
    const char* name;
    std::function<juce::String (float)> format;
    float value;
    const char* expected;
};

// Reads the value in the parameter's own units, not the host's 0 to 1: a choice parameter gives
// its index, a gain its decibels. The id must name an existing parameter, since the returned
// pointer is dereferenced directly.
float valueOf (OstrelAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Takes a value in the parameter's own units, as valueOf returns it. setValueNotifyingHost expects
// 0 to 1, so the value goes through convertTo0to1 first; passing 11 for a choice directly would
// not select index 11.
void setValue (OstrelAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::MemoryBlock stateOf (OstrelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Puts hand-written XML into the binary envelope JUCE uses for plugin state, so that a test
// reaches the handling of the content rather than failing at the header. The text must be
// well-formed, because the parse result is dereferenced.
juce::MemoryBlock wrapXml (const juce::String& xmlText)
{
    auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}
} // namespace

TEST (ParameterText, ValueTexts)
{
    const auto pan = [] (float v) { return formatPan (v); };
    const auto percent = [] (float v) { return formatPercent (v); };
    const auto decibels = [] (float v) { return formatDecibels (v); };
    const auto delay = [] (float v) { return DelayTimeText {}(v); };

    // Pan runs backwards: the text is (0.5 - value) * 200, so 0.25 gives +50 and 1.0 gives -100.
    // Delay follows the square of the value times 500 ms: 0.1 gives 5, 0.5 gives 125 and 0.9 gives
    // 405. Zero carries no sign in the pan and decibel texts, while positive values carry a plus.
    const TextCase cases[] = {
        { "pan right", pan, 0.0f, "+100 %" },
        { "pan quarter", pan, 0.25f, "+50 %" },
        { "pan centre", pan, 0.5f, "0 %" },
        { "pan left", pan, 1.0f, "-100 %" },
        { "pan near centre", pan, 0.49f, "+2 %" },
        { "percent half", percent, 0.5f, "50 %" },
        { "percent zero", percent, 0.0f, "0 %" },
        { "percent full", percent, 1.0f, "100 %" },
        { "percent rounds half up", percent, 0.125f, "13 %" },
        { "delay zero", delay, 0.0f, "0 ms" },
        { "delay tenth", delay, 0.1f, "5 ms" },
        { "delay half", delay, 0.5f, "125 ms" },
        { "delay 0.9", delay, 0.9f, "405 ms" },
        { "delay full", delay, 1.0f, "500 ms" },
        { "dB positive", decibels, 3.5f, "+3.5 dB" },
        { "dB zero", decibels, 0.0f, "0.0 dB" },
        { "dB floor", decibels, -24.0f, "-24.0 dB" },
        { "dB small positive", decibels, 0.1f, "+0.1 dB" },
        { "dB small negative", decibels, -0.1f, "-0.1 dB" },
        { "dB top", decibels, 12.0f, "+12.0 dB" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.format (c.value), juce::String (c.expected)) << c.name;
}

TEST (ParameterText, RoundsHalvesAwayFromZero)
{
    // The cases separate this rule from its neighbours: floor (x + 0.5) would turn -0.5 into 0,
    // and rounding halves to even would turn 2.5 into 2. -2.4 shows that values other than halves
    // still go to the nearest integer.
    EXPECT_EQ (roundHalfAwayFromZero (0.5), 1);
    EXPECT_EQ (roundHalfAwayFromZero (-0.5), -1);
    EXPECT_EQ (roundHalfAwayFromZero (2.5), 3);
    EXPECT_EQ (roundHalfAwayFromZero (-2.4), -2);
}

TEST (Parameters, FreshInstanceDefaultsAndTexts)
{
    OstrelAudioProcessor processor;
    struct DefaultCase
    {
        const char* id;
        float value;
        const char* text;
    };
    // The rows stand in the order in which the host sees the parameters, because the loop below
    // pairs them by index. Moving a parameter in the processor therefore fails here even when its
    // default is unchanged.
    const DefaultCase cases[] = {
        { ParameterIds::pan, 0.5f, "0 %" },
        { ParameterIds::depth, 0.0f, "0 %" },
        { ParameterIds::focal, 0.0f, "Wide" },
        { ParameterIds::divergenceManual, 0.0f, "Off" },
        { ParameterIds::divergence, 0.0f, "0 %" },
        { ParameterIds::delayTime, 0.0f, "0 ms" },
        { ParameterIds::delayLevel, 1.0f, "100 %" },
        { ParameterIds::environment, 0.0f, "Off" },
        { ParameterIds::wetSend, 0.0f, "Off" },
        { ParameterIds::sendToReverb, 0.0f, "Off" },
        { ParameterIds::inputGain, 0.0f, "0.0 dB" },
        { ParameterIds::outputGain, 0.0f, "0.0 dB" },
        { ParameterIds::softBypass, 0.0f, "Off" },
    };

    const auto& all = processor.getParameters();
    // Stops the test before the loop indexes past either list, and makes a parameter added without
    // a row here fail.
    ASSERT_EQ ((size_t) all.size(), std::size (cases));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        // The processor's list holds base class pointers, which do not offer getParameterID; the
        // cast gives access to it.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[(int) i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), juce::String (c.id)) << "host order";
        // The value is looked up by id and the text by position, so both ways to the parameter
        // have to agree with the row.
        EXPECT_FLOAT_EQ (valueOf (processor, c.id), c.value) << c.id;
        EXPECT_EQ (parameter->getCurrentValueAsText(), juce::String (c.text)) << c.id;
    }
}

TEST (Parameters, TypedTextIsReadAsItsOwnValueTextWritesIt)
{
    OstrelAudioProcessor processor;
    TypedValueChecks::expectEveryTextReadsBack (processor.getParameters());
    TypedValueChecks::expectTypedTextsMeanWhatTheyShow (processor.getParameters());
    TypedValueChecks::expectUnreadableTextsKeepTheValue (processor.getParameters());

    auto* environment = processor.parameters.getParameter (ParameterIds::environment);
    // Sixteen steps are the indices 0 to 15, so the normalized value 1.0 is index 15, the last
    // choice. getValueForText also answers in normalized form, hence 1.0 and not 15, and it must
    // ignore case.
    EXPECT_EQ (environment->getNumSteps(), 16);
    EXPECT_EQ (environment->getText (1.0f, 64), "Reserved - IR Expansion");
    EXPECT_FLOAT_EQ (environment->getValueForText ("reserved - ir expansion"), 1.0f);
}

TEST (ParameterText, ReadersLimitToTheRangeAndRefuseWhatIsNotANumber)
{
    EXPECT_FLOAT_EQ (*readPan ("+50 %"), 0.25f);
    // The literal is split after \x92 because a hex escape takes in as many hex digits as follow
    // it; joined, the 5 and 0 of "50" would become part of the escape. The minus mirrors the case
    // above: -50 % is 0.75 where +50 % is 0.25.
    EXPECT_FLOAT_EQ (*readPan (juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"
                                                                     "50 %"))),
                     0.75f)
        << "typographic minus";
    EXPECT_FLOAT_EQ (*readPercent ("100%"), 1.0f);
    // The inverse of the square law: sqrt (5 / 500) = 0.1.
    EXPECT_FLOAT_EQ (*readDelayTime ("5 ms"), 0.1f);
    EXPECT_FLOAT_EQ (*readDecibels ("+3.5 dB", -24.0f, 12.0f), 3.5f);
    // A number beyond the range is still a number, so it is limited to 12 instead of being
    // refused.
    EXPECT_FLOAT_EQ (*readDecibels ("40", -24.0f, 12.0f), 12.0f);
    EXPECT_EQ (readChoice (focalChoiceNames(), "close-up"), 3);

    // Signs or a point without digits are not numbers. "1e3" and "0x10" would pass a C library
    // parser such as strtod, so the readers must be stricter than that. A doubled unit and a unit
    // ahead of the number are refused too.
    for (auto* text : { "", "+", "-", ".", "1e3", "3 %%", "ms 5", "0x10", "five" })
    {
        EXPECT_FALSE (readPercent (text).has_value()) << text;
        EXPECT_FALSE (readDelayTime (text).has_value()) << text;
    }

    // "Wide" is a choice, so this fails if names are matched by their beginning only.
    EXPECT_FALSE (readChoice (focalChoiceNames(), "Wider").has_value());
}

TEST (Processor, FixedAnswersToTheHost)
{
    OstrelAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Indices outside the single program, including a negative one, must get the same name.
    for (int index : { 0, 1, 7, -1 })
        EXPECT_EQ (processor.getProgramName (index), "Prototype");
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "Prototype");
    EXPECT_EQ (processor.getStatusText(), "Model not prepared");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.5);
}

TEST (Processor, SilentBeforePreparationAndAfterRelease)
{
    OstrelAudioProcessor processor;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    // processBlock works in place, so the buffer is filled with ones before each call. Without
    // that, the silence left by the first call would be the input of the second, and the check for
    // sound after preparation would test nothing.
    const auto renderOnes = [&] {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, buffer.getNumSamples());
        processor.processBlock (buffer, midi);
        return juce::jmax (buffer.getMagnitude (0, 0, 256), buffer.getMagnitude (1, 0, 256));
    };

    // Compared with exactly zero: an unprepared processor has to clear the buffer, not merely
    // leave the ones in it or turn them down.
    EXPECT_EQ (renderOnes(), 0.0f);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_GT (renderOnes(), 0.0f);
    processor.releaseResources();
    EXPECT_EQ (renderOnes(), 0.0f);
}

TEST (SavedState, RoundTripRestoresAllThirteenValues)
{
    // Each value differs from the default listed in FreshInstanceDefaultsAndTexts, so a parameter
    // that is not saved or not restored shows up as its default.
    const std::pair<const char*, float> values[] = {
        { ParameterIds::pan, 0.2f },
        { ParameterIds::depth, 0.7f },
        { ParameterIds::focal, 2.0f },
        { ParameterIds::divergenceManual, 1.0f },
        { ParameterIds::divergence, 0.35f },
        { ParameterIds::delayTime, 0.6f },
        { ParameterIds::delayLevel, 0.25f },
        { ParameterIds::environment, 11.0f },
        { ParameterIds::wetSend, 1.0f },
        { ParameterIds::sendToReverb, 1.0f },
        { ParameterIds::inputGain, -6.5f },
        { ParameterIds::outputGain, 3.25f },
        { ParameterIds::softBypass, 1.0f },
    };

    OstrelAudioProcessor source;
    for (const auto& [id, value] : values)
        setValue (source, id, value);

    const auto block = stateOf (source);
    // JUCE's envelope takes 4 bytes of marker, 4 of text length and a closing zero, 9 in all;
    // anything larger holds some XML text.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (block.getData()), 0x21324356u);

    OstrelAudioProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    // The tolerance covers the way through the 0 to 1 range and through decimal text.
    for (const auto& [id, value] : values)
        EXPECT_NEAR (valueOf (restored, id), value, 1e-4f) << id;
}

TEST (SavedState, MalformedOrForeignBlocksChangeNothing)
{
    OstrelAudioProcessor reference;
    // Pan is 0.9 in the block that the damaged copies come from, while a fresh processor has 0.5,
    // so a copy that is loaded after all gives itself away.
    setValue (reference, ParameterIds::pan, 0.9f);
    const auto valid = stateOf (reference);

    auto truncated = valid;
    // Six bytes end inside the 8-byte header, in the middle of the length field.
    truncated.setSize (6);
    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[0] ^= 0x55;
    auto brokenXml = valid;
    // Byte 8 is the first character after the header, the opening bracket of the XML; marker and
    // length stay valid, so only the parser can refuse this one.
    static_cast<char*> (brokenXml.getData())[8] = '#';
    // Only the length field, bytes 4 to 7, is set to zero; the text behind it stays.
    auto zeroLength = valid;
    juce::ByteOrder::littleEndianInt (zeroLength.getData());
    *reinterpret_cast<uint32_t*> (static_cast<char*> (zeroLength.getData()) + 4) = 0;

    const auto foreign = wrapXml (R"(<OTHER_PLUGIN><PARAM id="pan" value="0.9"/></OTHER_PLUGIN>)");
    juce::MemoryBlock empty;
    // 29 characters and the terminating zero make 30 bytes.
    const juce::MemoryBlock garbage ("not a state at all, just text", 30);

    const std::pair<const char*, const juce::MemoryBlock*> blocks[] = {
        { "truncated", &truncated },
        { "wrong magic", &wrongMagic },
        { "broken xml", &brokenXml },
        { "zero length", &zeroLength },
        { "foreign tag", &foreign },
        { "garbage", &garbage },
        { "empty", &empty },
    };

    for (const auto& [name, block] : blocks)
    {
        OstrelAudioProcessor processor;
        // Pan and depth catch different failures. Pan leaves its default 0.5 if the block is
        // loaded; depth falls from 0.3 to its default 0 if a refused block resets the parameters.
        setValue (processor, ParameterIds::depth, 0.3f);
        processor.setStateInformation (block->getData(), (int) block->getSize());
        EXPECT_FLOAT_EQ (valueOf (processor, ParameterIds::pan), 0.5f) << name;
        EXPECT_NEAR (valueOf (processor, ParameterIds::depth), 0.3f, 1e-6f) << name;
    }
}

TEST (SavedState, TagDifferingOnlyInCaseIsAccepted)
{
    const auto block = wrapXml (R"(<ostrel_state><PARAM id="pan" value="0.125"/><PARAM id="focal" value="3"/></ostrel_state>)");
    OstrelAudioProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_NEAR (valueOf (processor, ParameterIds::pan), 0.125f, 1e-6f);
    EXPECT_FLOAT_EQ (valueOf (processor, ParameterIds::focal), 3.0f);

    // The next save writes the canonical tag again.
    const auto saved = stateOf (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "OSTREL_STATE");
}

TEST (SavedState, BlocksThatWouldDerailTheXmlReaderAreIgnored)
{
    // Inputs found by fuzzing: each made JUCE's XML reader read past its text or loop forever.
    const auto folder = juce::File (LUMIVOX_TEST_SOURCE_DIR).getChildFile ("fuzz/regressions/FuzzSavedState");
    for (const auto* name : { "invalid-utf8-overread", "unterminated-entity-overread", "pi-inside-element-hangs", "overlong-utf8" })
    {
        const auto file = folder.getChildFile (name);
        ASSERT_TRUE (file.existsAsFile()) << name;
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        OstrelAudioProcessor processor;
        // 0.3 is not the default of 0.5, so a reset is noticed as well as a load.
        setValue (processor, ParameterIds::pan, 0.3f);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_NEAR (valueOf (processor, ParameterIds::pan), 0.3f, 1e-6f) << file.getFileName();
    }

    // Escaped text of the five named kinds and numeric references still reads.
    const auto escaped = wrapXml (R"(<OSTREL_STATE note="a &amp; b &#x41; &#66; &lt;c&gt;"><PARAM id="pan" value="0.25"/></OSTREL_STATE>)");
    // This guards the other side of the checks above: refusing a block merely because it contains
    // an ampersand would leave pan at 0.5.
    OstrelAudioProcessor processor;
    processor.setStateInformation (escaped.getData(), (int) escaped.getSize());
    EXPECT_NEAR (valueOf (processor, ParameterIds::pan), 0.25f, 1e-6f);
}

TEST (SavedState, PartialOrDamagedStateRestoresCompletelyAndSavesStably)
{
    // An older or edited project: a missing value, a repeated entry, an unknown one, a value
    // out of range and one that is not a number.
    const auto block = wrapXml (R"(<OSTREL_STATE>
        <PARAM id="pan" value="0.25"/><PARAM id="pan" value="0.75"/>
        <PARAM id="depth"/>
        <PARAM id="inputGain" value="40"/>
        <PARAM id="outputGain" value="loud"/>
        <PARAM id="focal" value="2"/>
        <SOMETHING id="else" value="1"/>
        </OSTREL_STATE>)");

    OstrelAudioProcessor processor;
    // Depth and output gain start away from their defaults of 0. The zeros expected below can then
    // only come from the load, which must not leave the old values standing where an entry is
    // unusable.
    setValue (processor, ParameterIds::depth, 0.6f);
    setValue (processor, ParameterIds::outputGain, -6.0f);
    processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_NEAR (valueOf (processor, ParameterIds::pan), 0.25f, 1e-6f);    // the first entry counts
    EXPECT_FLOAT_EQ (valueOf (processor, ParameterIds::depth), 0.0f);      // missing: default
    EXPECT_FLOAT_EQ (valueOf (processor, ParameterIds::inputGain), 12.0f); // clamped to the range
    EXPECT_FLOAT_EQ (valueOf (processor, ParameterIds::outputGain), 0.0f); // not a number: default
    EXPECT_FLOAT_EQ (valueOf (processor, ParameterIds::focal), 2.0f);

    // The next save holds every parameter with its value, and reads back to the same bytes.
    const auto saved = stateOf (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    // One child for each parameter: the second pan entry and the unknown element are gone, and the
    // parameters that the block did not mention have been added.
    EXPECT_EQ (xml->getNumChildElements(), 13);
    for (auto* child : xml->getChildIterator())
        EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");

    // Loading its own output must change nothing, so the whole blocks are compared byte for byte
    // and not just the values.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (stateOf (processor), saved);
}

TEST (SavedState, TheOtherTracksSwitchTravelsBesideTheParametersAndOldProjectsShowThem)
{
    OstrelAudioProcessor hiding;
    EXPECT_TRUE (hiding.isShowingOtherInstances());
    hiding.setShowingOtherInstances (false);
    setValue (hiding, ParameterIds::pan, 0.3f);
    const auto saved = stateOf (hiding);

    OstrelAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (restored.isShowingOtherInstances());
    EXPECT_NEAR (valueOf (restored, ParameterIds::pan), 0.3f, 1e-4f);

    // An attribute of the root, beside thirteen PARAM children that older builds read alone;
    // neither a parameter nor anything the host can automate.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 13);
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM");
    // Written as "0" even though no parameter stands behind it; the size check below confirms that
    // the switch has not entered the host's list.
    EXPECT_EQ (xml->getStringAttribute ("showOtherTracks"), "0");
    EXPECT_EQ (restored.getParameters().size(), 13);

    // A project from before the switch, or one that lost it, shows the other tracks.
    const auto older = wrapXml (R"(<OSTREL_STATE><PARAM id="pan" value="0.75"/></OSTREL_STATE>)");
    // The processor is still hiding the other tracks from the earlier load, so the change to
    // showing must come from the missing attribute.
    restored.setStateInformation (older.getData(), (int) older.getSize());
    EXPECT_TRUE (restored.isShowingOtherInstances());

    // A block that is ignored leaves it as it was.
    restored.setShowingOtherInstances (false);
    // The foreign root carries the attribute with the opposite value, so reading it before
    // checking the tag would flip the switch.
    const auto foreign = wrapXml (R"(<OTHER_PLUGIN showOtherTracks="1"/>)");
    restored.setStateInformation (foreign.getData(), (int) foreign.getSize());
    EXPECT_FALSE (restored.isShowingOtherInstances());
}

TEST (SavedState, NamesTheModelFileThatFailedOnlyWhileItFails)
{
    // Declared ahead of scopedHome and the processors, and therefore destroyed after them.
    const juce::TemporaryFile home;
    const auto userFolder = home.getFile().getChildFile (".config/Quillfen/Ostrel");
    ASSERT_TRUE (userFolder.createDirectory());
    const ScopedHome scopedHome (home.getFile());
    const auto damaged = userFolder.getChildFile (VeyraDelayModel::fileName);
    // The file exists but holds only six characters, so the failure concerns its content and not
    // its absence.
    ASSERT_TRUE (damaged.replaceWithText ("VYRDV0"));

    // getStringAttribute gives an empty string for an absent attribute, so "" below means that no
    // fault was saved. The strings are copied into the pair and outlive the parsed XML.
    const auto faultOf = [] (OstrelAudioProcessor& p) {
        const auto block = stateOf (p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        return std::make_pair (xml->getStringAttribute ("modelFault"), xml->getStringAttribute ("modelFaultFile"));
    };

    OstrelAudioProcessor processor;
    EXPECT_EQ (faultOf (processor).first, "") << "nothing read yet";

    processor.prepareToPlay (48000.0, 512);
    const auto [message, file] = faultOf (processor);
    // The saved message has to be the very text that the status shows, and the file is given by
    // its full path.
    EXPECT_EQ (message, processor.getStatusText());
    EXPECT_TRUE (message.startsWith ("Delay")) << message;
    EXPECT_EQ (file, damaged.getFullPathName());

    // Read by nobody: the state loads as if it were not there, and saves the same.
    setValue (processor, ParameterIds::pan, 0.4f);
    const auto saved = stateOf (processor);
    OstrelAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (valueOf (restored, ParameterIds::pan), 0.4f, 1e-4f);
    // This processor was never prepared and has no fault of its own; a message here would have
    // been taken over from the loaded block.
    EXPECT_EQ (faultOf (restored).first, "");

    // Repaired: the next preparation clears it.
    damaged.deleteFile();
    // The fault belongs to the last preparation, so deleting the file is not enough: the processor
    // is released and prepared again before the state is expected to be free of it.
    processor.releaseResources();
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (faultOf (processor).first, "") << processor.getStatusText();
    EXPECT_EQ (faultOf (processor).second, "");
}
