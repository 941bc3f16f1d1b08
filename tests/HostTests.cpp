/*
 * Checks what a host can learn from and do with the plug-in: its description, bus layouts,
 * parameters and their texts, saved state, and rendering. Each test loads its own instance, so no
 * parameter values carry over from one test to another. The last test also loads a damaged copy of
 * the bundle and temporarily changes the HOME variable of the whole process, which it must put
 * back for whatever runs later.
 */
#include "HostSupport.h"
#include "TypedValueChecks.h"

#include <gtest/gtest.h>

// Talks to the built bundle only through JUCE's VST3 hosting, as a DAW does.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// ASSERT macros need a function returning void, so a failed load is only recorded here and null is
// returned. Callers therefore assert on the pointer again before using it.
std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin()
{
    juce::String error;
    auto plugin = HostSupport::loadPlugin (HostSupport::builtBundle(), sampleRate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// Returns nullptr when no parameter has that name.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}

// The order of the output buses matters: main is bus 0 and send is bus 1, as BusLayouts confirms
// by name.
juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet input, juce::AudioChannelSet main, juce::AudioChannelSet send)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (main);
    layout.outputBuses.add (send);
    return layout;
}
} // namespace

TEST (HostedPlugin, IdentityAsTheHostSeesIt)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, HostSupport::builtBundle().getFullPathName());
    // Fatal on purpose, because found[0] is read next. The array owns the descriptions, so d stays
    // valid until the test ends.
    ASSERT_EQ (found.size(), 1);
    const auto& d = *found[0];
    EXPECT_EQ (d.name, "Lumivox");
    EXPECT_EQ (d.manufacturerName, "Quillfen");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_TRUE (d.category.startsWith ("Fx"));
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 1);
    // Two is the main stereo pair; the send, a second output bus, adds nothing to this count.
    EXPECT_EQ (d.numOutputChannels, 2);

    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Lumivox");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_TRUE (plugin->hasEditor());
    EXPECT_LE (plugin->getNumPrograms(), 1); // a single program is not exposed as a list
    EXPECT_GE (plugin->getTailLengthSeconds(), 0.5);
}

TEST (HostedPlugin, BusLayouts)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getBusCount (true), 1);
    EXPECT_EQ (plugin->getBusCount (false), 2);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (false, 1)->getName(), "Reverb Send");

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();

    // Each rejected case changes one bus of an accepted layout, so a failure points at the rule
    // for that bus.
    struct LayoutCase
    {
        const char* name;
        juce::AudioChannelSet in, main, send;
        bool accepted;
    };
    const LayoutCase cases[] = {
        { "mono in, stereo out, send off", mono, stereo, disabled, true },
        { "stereo send", mono, stereo, stereo, true },
        { "stereo main input", stereo, stereo, disabled, false },
        { "mono send", mono, stereo, mono, false },
        { "mono main output", mono, mono, disabled, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layoutOf (c.in, c.main, c.send)), c.accepted) << c.name;

    // Unlike the checks above, which only ask, these calls try to apply a layout. The second one
    // shows that a stereo input is refused even with a valid stereo send.
    EXPECT_TRUE (plugin->setBusesLayout (layoutOf (mono, stereo, stereo)));
    EXPECT_FALSE (plugin->setBusesLayout (layoutOf (stereo, stereo, stereo)));
}

TEST (HostedPlugin, ParametersWithNamesDefaultsAndTexts)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    // Rows are in host order, because the loop pairs them with parameters by index. Inserting or
    // moving a parameter in the plug-in means changing the table at the same place.
    struct ParameterCase
    {
        const char* name;
        float defaultNormalised;
        const char* text;
    };
    const ParameterCase cases[] = {
        { "Pan", 0.5f, "0 %" },
        { "Depth", 0.0f, "0 %" },
        { "Focal", 0.0f, "Wide" },
        { "Divergence Manual", 0.0f, "Off" },
        { "Divergence", 0.0f, "0 %" },
        { "Delay Time", 0.0f, "0 ms" },
        { "Delay Level", 1.0f, "100 %" },
        { "Environment", 0.0f, "Off" },
        { "Wet Send", 0.0f, "Off" },
        { "Send To Reverb", 0.0f, "Off" },
        { "Input", 2.0f / 3.0f, "0.0 dB" },
        { "Output", 2.0f / 3.0f, "0.0 dB" },
        { "Soft Bypass", 0.0f, "Off" },
    };

    const auto& parameters = plugin->getParameters();
    // The host may list more parameters than the table has, so only a minimum is required; it must
    // be fatal because the loop indexes that far.
    ASSERT_GE (parameters.size(), (int) std::size (cases));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        auto* p = parameters[(int) i];
        EXPECT_EQ (p->getName (64), juce::String (c.name)) << "host order";
        EXPECT_NEAR (p->getDefaultValue(), c.defaultNormalised, 1e-4f) << c.name;
        // A fresh instance must also start at its defaults, not merely report them. The tolerance
        // allows for rounding of values such as 2/3.
        EXPECT_NEAR (p->getValue(), c.defaultNormalised, 1e-4f) << c.name;
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (c.text)) << c.name;
    }

    auto* pan = findParameter (*plugin, "Pan");
    ASSERT_NE (pan, nullptr);
    // The shown percentage falls as the value rises: (0.5 - 0.25) * 200 gives +50, and (0.5 - 1.0)
    // * 200 gives -100. Positive therefore means right, since the sound tests find pan 0 on the
    // right.
    EXPECT_EQ (pan->getText (0.25f, 64), "+50 %");
    EXPECT_EQ (pan->getText (1.0f, 64), "-100 %");
    auto* delay = findParameter (*plugin, "Delay Time");
    ASSERT_NE (delay, nullptr);
    EXPECT_EQ (delay->getText (0.5f, 64), "125 ms");
}

TEST (HostedPlugin, TypedValuesThroughStringToValue)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getParameters();

    TypedValueChecks::expectEveryTextReadsBack (parameters);
    TypedValueChecks::expectTypedTextsMeanWhatTheyShow (parameters);

    // The host hands its values over on a timer; taking the state sends them at once, so the
    // plug-in knows the value an unreadable text must keep.
    for (const auto& [name, value] : { std::pair { "Pan", 0.3f }, std::pair { "Depth", 0.42f }, std::pair { "Delay Time", 0.6f },
                                       std::pair { "Input", 0.8f }, std::pair { "Focal", 2.0f / 3.0f },
                                       std::pair { "Environment", 5.0f / 15.0f } })
        TypedValueChecks::byName (parameters, name)->setValueNotifyingHost (value);

    juce::MemoryBlock state;
    // The block itself is not used; the call is made for its side effect of passing the values on.
    plugin->getStateInformation (state);
    TypedValueChecks::expectUnreadableTextsKeepTheValue (parameters);
}

TEST (HostedPlugin, StateTravelsBetweenInstances)
{
    auto first = loadBuiltPlugin();
    auto second = loadBuiltPlugin();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // None of these is a default value, so the second instance, which is never set directly, can
    // match only if the state really carried them over.
    const std::pair<const char*, float> changes[] = {
        { "Pan", 0.2f },
        { "Depth", 0.65f },
        { "Focal", 1.0f },
        { "Environment", 7.0f / 15.0f },
        { "Output", 0.5f },
        { "Soft Bypass", 1.0f },
    };
    for (const auto& [name, value] : changes)
        findParameter (*first, name)->setValueNotifyingHost (value);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    second->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& [name, value] : changes)
    {
        auto* restored = findParameter (*second, name);
        EXPECT_NEAR (restored->getValue(), value, 1e-4f) << name;
        // Comparing the texts as well shows that both instances interpret the restored value
        // alike, not only that the number arrived.
        EXPECT_EQ (restored->getCurrentValueAsText(), findParameter (*first, name)->getCurrentValueAsText()) << name;
    }
}

TEST (HostedPlugin, RendersFiniteAudioWithTheSendSilentWhenOff)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);

    // The one buffer serves as input and output: the mono source goes into channel 0 and the
    // result comes back in both channels.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (7);
    float peak = 0.0f;

    for (int block = 0; block < 40; ++block)
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (0, i, random.nextFloat() * 0.5f - 0.25f);
        plugin->processBlock (buffer, midi);
        // Fatal, so the first NaN or infinite sample ends the test and does not repeat the failure
        // for thousands more.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
        peak = juce::jmax (peak, buffer.getMagnitude (0, blockSize), buffer.getMagnitude (1, blockSize));
    }

    // Silence would pass the finite check, so at least one sample in the 40 blocks must be
    // non-zero.
    EXPECT_GT (peak, 0.0f);
    plugin->releaseResources();
}

TEST (HostedPlugin, ReadsItsModelsFromItsOwnBundle)
{
    // A copy of the bundle whose runtime model is broken: if the plug-in reads its own
    // Contents/Resources it must fall back to the dry path (both channels equal).
    const juce::TemporaryFile folder;
    const auto root = folder.getFile();
    ASSERT_TRUE (root.createDirectory());
    const auto copy = root.getChildFile ("Lumivox.vst3");
    ASSERT_TRUE (HostSupport::builtBundle().copyDirectoryTo (copy));
    const auto runtime = copy.getChildFile ("Contents/Resources/veyra_runtime_v30.bin");
    // replaceWithData would create a missing file, so without this check a renamed model would go
    // unnoticed and the copy would not be broken at all.
    ASSERT_TRUE (runtime.existsAsFile());
    // Leaves a file of seven bytes, so the model is present under its usual name but has no usable
    // content.
    ASSERT_TRUE (runtime.replaceWithData ("VYRRV30", 7));

    // Keep the user's own model folder out of the way.
    const auto home = root.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    // Copied into a String before setenv, which may invalidate the pointer that getenv returns.
    const juce::String previousHome (getenv ("HOME"));
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // Loads the given bundle, pans fully to one side and reports whether any sample differs
    // between the channels. A failed load also returns false, which the first call below would
    // accept, so EXPECT_NE records it separately.
    const auto channelsDiffer = [] (const juce::File& bundle) {
        juce::String error;
        auto plugin = HostSupport::loadPlugin (bundle, sampleRate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        if (plugin == nullptr)
            return false;
        plugin->prepareToPlay (sampleRate, blockSize);
        findParameter (*plugin, "Pan")->setValueNotifyingHost (1.0f);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (3);
        bool differ = false;
        for (int block = 0; block < 20; ++block)
        {
            buffer.clear();
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (0, i, random.nextFloat() - 0.5f);
            plugin->processBlock (buffer, midi);
            // An exact comparison is intended: the dry path puts identical samples on both
            // channels, so a single difference in 20 blocks proves that a model was used.
            for (int i = 0; i < blockSize; ++i)
                differ = differ || buffer.getSample (0, i) != buffer.getSample (1, i);
        }
        plugin->releaseResources();
        return differ;
    };

    EXPECT_FALSE (channelsDiffer (copy)) << "the broken copy in the bundle was not the one read";
    // The counter-check: with the same HOME and the same noise, the intact bundle must give
    // different channels. Without it, equal channels could come from the test setup and not from
    // the broken model.
    EXPECT_TRUE (channelsDiffer (HostSupport::builtBundle()));

    // The checks after the first setenv are non-fatal, so a failed expectation still reaches this
    // line and HOME is put back.
    setenv ("HOME", previousHome.toRawUTF8(), 1);
}
