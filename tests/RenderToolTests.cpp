// Runs the built lumivox-render as a user would, on small files made here.

#include "HostSupport.h"
#include "ScopedHome.h"
#include "ToolRun.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;

/** HOME for the tool: the plug-in's user model folder lies under it. */
ToolEnvironment homeAt (const juce::File& home)
{
    return { { "HOME", home.getFullPathName().toStdString() } };
}

struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
};

AudioFile readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    AudioFile result;
    if (reader == nullptr)
        return result;
    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int) reader->bitsPerSample;
    return result;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr);
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned) samples.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

juce::AudioBuffer<float> noise (int channels, double seconds, float level = 0.3f)
{
    juce::AudioBuffer<float> b (channels, (int) (seconds * rate));
    juce::Random random (1234);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, level * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

float energy (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return (float) sum;
}

float levelDifferenceDb (const juce::AudioBuffer<float>& b, int start, int length)
{
    return 10.0f * std::log10 ((energy (b, 0, start, length) + 1e-12f) / (energy (b, 1, start, length) + 1e-12f));
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Unique across the test processes ctest runs side by side.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lumivox-render-test-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
        // The plug-in never reads the user's own model folder here.
        home = folder.getSiblingFile (folder.getFileName() + "-home");
        ASSERT_TRUE (home.createDirectory());
        input = file ("in.wav");
        writeAudio (input, noise (1, 1.0), rate, 24);
    }

    void TearDown() override
    {
        folder.deleteRecursively();
        home.deleteRecursively();
    }

    ToolRun runTool (const juce::StringArray& arguments, bool errorsOnly = false) const
    {
        return ::runTool (LUMIVOX_RENDER_TOOL, arguments, errorsOnly, homeAt (home));
    }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    /** The plug-in's user model folder under the tool's HOME. */
    juce::File userModelFolder() const { return home.getChildFile (".config/Quillfen/Ostrel"); }

    juce::StringArray namesInFolder() const
    {
        juce::StringArray names;
        // Hidden files count: a temporary left behind would be one.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        return names;
    }

    /** The plug-in runs its dry path (no models): left and right are then the same everywhere. */
    bool soundIsDry()
    {
        const auto out = file ("dry-check.wav");
        const auto run = runTool ({ "--quiet", "--set", "pan=100", input.getFullPathName(), out.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        const auto audio = readAudio (out);
        out.deleteFile();
        for (int i = 0; i < audio.samples.getNumSamples(); ++i)
            if (audio.samples.getSample (0, i) != audio.samples.getSample (1, i))
                return false;
        return true;
    }

    juce::File folder, home, input;
};

#define SKIP_IF_DRY() \
    if (soundIsDry()) \
        GTEST_SKIP() << "the plug-in runs its dry path (no models in the bundle)";
} // namespace

//==============================================================================
TEST_F (RenderTool, ParameterValuesInTheUnitsTheirTextsShowAndChoiceNames)
{
    struct Case
    {
        const char* setting;
        int exitCode;
        const char* shown;
    };
    const Case cases[] = {
        { "pan=60", 0, "60 (+60 %)" },
        { "pan=-100", 0, "-100 (-100 %)" },
        { "outputGain=-3", 0, "-3 (-3.0 dB)" },
        { "inputGain=12", 0, "12 (+12.0 dB)" },
        { "delayTime=125", 0, "125 (125 ms)" },
        { "depth=25", 0, "25 (25 %)" },
        { "focal=tight", 0, "Tight" },
        { "focal=3", 0, "Close-Up" },
        { "environment=Small Wood Room", 0, "Small Wood Room" },
        { "ENVIRONMENT=large glass room", 0, "Large Glass Room" },
        { "divergenceManual=on", 0, "On" },
        { "softBypass=true", 0, "On" },
        { "pan=120", 2, "out of range" },
        { "delayTime=501", 2, "out of range" },
        { "outputGain=12.5", 2, "out of range" },
        { "inputGain=-25", 2, "out of range" },
        { "focal=Narrow", 2, "unknown choice" },
        { "focal=1.5", 2, "not a whole number" },
        { "environment=16", 2, "out of range" },
        { "depth=deep", 2, "not a number" },
        { "loudness=1", 2, "unknown parameter 'loudness'" },
        { "pan", 2, "needs id=value" },
        // Typed values, as a host reads them: the unit the texts show may follow the number.
        { "delayTime=125 ms", 0, "125 (125 ms)" },
        { "outputGain=+3.5 dB", 0, "3.5 (+3.5 dB)" },
        { "pan=+20 %", 0, "20 (+20 %)" },
        { "depth=40%", 0, "40 (40 %)" },
        { "delayTime=250 dB", 2, "not a number" },
    };

    for (const auto& c : cases)
    {
        const auto run = runTool ({ "--list-params", "--set", c.setting });
        EXPECT_EQ (run.exitCode, c.exitCode) << c.setting << "\n"
                                             << run.output;
        EXPECT_TRUE (run.output.contains (c.shown)) << c.setting << "\n"
                                                    << run.output;
    }
}

TEST_F (RenderTool, ListsEveryParameterWithRangeDefaultAndCurrentValue)
{
    const auto run = runTool ({ "--list-params", "--set", "depth=25" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    struct Row
    {
        const char* id;
        const char* range;
        const char* defaultText;
    };
    const Row rows[] = {
        { "pan", "-100 to 100", "0 (0 %)" },
        { "depth", "0 to 100", "0 (0 %)" },
        { "focal", "0 to 3", "Wide" },
        { "divergenceManual", "0 to 1", "Off" },
        { "divergence", "0 to 100", "0 (0 %)" },
        { "delayTime", "0 to 500", "0 (0 ms)" },
        { "delayLevel", "0 to 100", "100 (100 %)" },
        { "environment", "0 to 15", "Off" },
        { "wetSend", "0 to 1", "Off" },
        { "sendToReverb", "0 to 1", "Off" },
        { "inputGain", "-24 to 12", "0 (0.0 dB)" },
        { "outputGain", "-24 to 12", "0 (0.0 dB)" },
        { "softBypass", "0 to 1", "Off" },
    };

    const auto lines = juce::StringArray::fromLines (run.output);
    for (const auto& r : rows)
    {
        juce::String row;
        for (const auto& l : lines)
            if (l.startsWith (juce::String (r.id) + " "))
                row = l;
        ASSERT_TRUE (row.isNotEmpty()) << r.id << "\n"
                                       << run.output;
        EXPECT_TRUE (row.contains (r.range)) << row;
        EXPECT_TRUE (row.contains (r.defaultText)) << row;
    }

    EXPECT_TRUE (run.output.contains ("25 (25 %)")) << "current value after --set";
    EXPECT_TRUE (run.output.contains ("Reserved - IR Expansion"));
}

TEST_F (RenderTool, StateSavedByOneRunRestoresEveryParameterInAnother)
{
    const auto state = file ("saved.state");
    const auto currentValues = [] (const juce::String& listing) {
        // Everything below the title line: the table, whose last column is the current value.
        return juce::StringArray::fromLines (listing.fromFirstOccurrenceOf ("\n", false, false).trim());
    };

    const auto saved = runTool ({ "--list-params", "--set", "pan=-37.5", "--set", "focal=Close-Up", "--set", "delayTime=180",
                                  "--set", "environment=Large Glass Room", "--set", "outputGain=2.25", "--set", "wetSend=on",
                                  "--save-state", state.getFullPathName() });
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    ASSERT_GT (state.getSize(), 0);

    const auto loaded = runTool ({ "--list-params", "--load-state", state.getFullPathName() });
    const auto defaults = runTool ({ "--list-params" });
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;
    EXPECT_EQ (currentValues (loaded.output), currentValues (saved.output));
    EXPECT_NE (currentValues (loaded.output), currentValues (defaults.output));

    // --set still wins over the loaded state.
    const auto overridden = runTool ({ "--list-params", "--load-state", state.getFullPathName(), "--set", "pan=10" });
    EXPECT_TRUE (overridden.output.contains ("10 (+10 %)")) << overridden.output;
    EXPECT_FALSE (overridden.output.contains ("-37.5")) << overridden.output;
}

TEST_F (RenderTool, AutomationErrorsAreUsageErrors)
{
    const char* specs[] = { "pan=0s:-100,0s:100", "pan=2s:-100,1s:100", "pan=xs:1", "pan=0s", "pan=0s:200", "focal=0s:Wide,1s:Narrow", "pan=-1s:0" };
    for (auto* spec : specs)
    {
        const auto run = runTool ({ "--list-params", "--automate", spec }, true);
        EXPECT_EQ (run.exitCode, 2) << spec;
        EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << spec << "\n"
                                                                               << run.output;
    }

    const auto both = runTool ({ "--list-params", "--set", "pan=100", "--automate", "pan=0s:-100,1s:100" });
    EXPECT_EQ (both.exitCode, 2) << both.output;
}

//==============================================================================
TEST_F (RenderTool, AutomatedPanMovesTheSourceFromLeftToRight)
{
    SKIP_IF_DRY();

    const auto out = file ("out.wav");
    const auto run = runTool ({ "--quiet", "--automate", "pan=0s:-100,1s:100", input.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto audio = readAudio (out);
    const int quarter = (int) (0.25 * rate);
    float previous = 100.0f;
    for (int q = 0; q < 4; ++q)
    {
        const auto difference = levelDifferenceDb (audio.samples, q * quarter, quarter);
        EXPECT_LT (difference, previous - 1.0f) << "quarter " << q << ": the source keeps moving right";
        previous = difference;
        if (q == 0)
        {
            EXPECT_GT (difference, 3.0f) << "pan -100 % is left";
        }
        if (q == 3)
        {
            EXPECT_LT (difference, -3.0f) << "pan +100 % is right";
        }
    }
}

TEST_F (RenderTool, OfflineRendersAreByteIdentical)
{
    const juce::StringArray settings { "--quiet", "--automate", "pan=0s:-100,0.8s:100", "--automate", "depth=0s:0,1s:100",
                                       "--set", "focal=Medium", "--set", "environment=Courtyard", "--set", "delayTime=80",
                                       "--block", "300" };
    for (auto name : { "first.wav", "second.wav" })
    {
        auto arguments = settings;
        arguments.addArray ({ input.getFullPathName(), file (name).getFullPathName(), "--send", file (juce::String ("send-") + name).getFullPathName() });
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
    }

    juce::MemoryBlock first, second, firstSend, secondSend;
    ASSERT_TRUE (file ("first.wav").loadFileAsData (first));
    ASSERT_TRUE (file ("second.wav").loadFileAsData (second));
    ASSERT_TRUE (file ("send-first.wav").loadFileAsData (firstSend));
    ASSERT_TRUE (file ("send-second.wav").loadFileAsData (secondSend));
    EXPECT_GT (first.getSize(), (size_t) rate * 6);
    EXPECT_TRUE (first == second);
    EXPECT_TRUE (firstSend == secondSend);
}

TEST_F (RenderTool, SendFileOnlyWhenAskedAndFedByDefault)
{
    const auto out = file ("out.wav");
    const auto plain = runTool ({ "--quiet", "--set", "environment=Medium Concrete Room", "--set", "focal=Tight",
                                  input.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (plain.exitCode, 0) << plain.output;
    EXPECT_EQ (namesInFolder(), juce::StringArray ({ "in.wav", "out.wav" }));

    const auto send = file ("send.wav");
    const auto withSend = runTool ({ "--quiet", "--set", "environment=Medium Concrete Room", "--set", "focal=Tight",
                                     input.getFullPathName(), out.getFullPathName(), "--send", send.getFullPathName() });
    ASSERT_EQ (withSend.exitCode, 0) << withSend.output;

    const auto main = readAudio (out);
    const auto sent = readAudio (send);
    ASSERT_EQ (sent.samples.getNumChannels(), 2);
    EXPECT_EQ (sent.samples.getNumSamples(), main.samples.getNumSamples());
    EXPECT_EQ (sent.sampleRate, main.sampleRate);

    const auto silentSend = file ("send-off.wav");
    const auto off = runTool ({ "--quiet", "--set", "environment=Medium Concrete Room", "--set", "focal=Tight", "--set",
                                "sendToReverb=off", input.getFullPathName(), file ("out-off.wav").getFullPathName(), "--send",
                                silentSend.getFullPathName() });
    ASSERT_EQ (off.exitCode, 0) << off.output;
    EXPECT_EQ (readAudio (silentSend).samples.getMagnitude (0, readAudio (silentSend).samples.getNumSamples()), 0.0f)
        << "sendToReverb set off by the user stays off";

    SKIP_IF_DRY();
    EXPECT_GT (sent.samples.getRMSLevel (0, 0, sent.samples.getNumSamples()), 1.0e-3f)
        << "the send carries the reflections: --send turns sendToReverb on";
}

TEST_F (RenderTool, TailOutlastsTheInputUntilEchoesDieAway)
{
    const ScopedHome scopedHome (home);
    juce::String error;
    auto plugin = HostSupport::loadPlugin (HostSupport::builtBundle(), rate, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (rate, 512);
    const auto tailSeconds = plugin->getTailLengthSeconds();
    plugin->releaseResources();

    // A 20 ms burst in a 300 ms file: its echo 320 ms later must still be in the file.
    juce::AudioBuffer<float> burst (1, (int) (0.3 * rate));
    burst.clear();
    auto shortNoise = noise (1, 0.02, 0.5f);
    burst.copyFrom (0, 0, shortNoise, 0, 0, shortNoise.getNumSamples());
    const auto burstFile = file ("burst.wav");
    writeAudio (burstFile, burst, rate, 24);

    const auto render = [&] (const char* level) {
        const auto out = file (juce::String ("out-") + level + ".wav");
        const auto run = runTool ({ "--quiet", "--set", "delayTime=320", "--set", juce::String ("delayLevel=") + level,
                                    burstFile.getFullPathName(), out.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return readAudio (out);
    };

    const auto audio = render ("100");
    EXPECT_GE (audio.samples.getNumSamples(), burst.getNumSamples() + (int) (tailSeconds * rate));

    const int last = (int) (0.01 * rate);
    const int end = audio.samples.getNumSamples();
    EXPECT_LT (juce::jmax (audio.samples.getMagnitude (0, end - last, last), audio.samples.getMagnitude (1, end - last, last)), 1.0e-4f)
        << "the file ends once the output has died away";

    SKIP_IF_DRY();
    const auto withoutEcho = render ("0");
    const auto echoEnergy = [] (const AudioFile& a) {
        const int from = (int) (0.31 * rate), length = (int) (0.05 * rate);
        return energy (a.samples, 0, from, length) + energy (a.samples, 1, from, length);
    };
    EXPECT_GT (echoEnergy (audio), 10.0f * echoEnergy (withoutEcho) + 1.0e-4f) << "the echo at 320 ms is in the file";
}

//==============================================================================
TEST_F (RenderTool, FormatsRatesAndBitDepths)
{
    struct Case
    {
        const char* input;
        int channels;
        double inputRate;
        int inputBits;
        const char* output;
        const char* extra;
        double outputRate;
        int outputBits;
        bool mixedNotice;
    };
    const Case cases[] = {
        { "stereo.flac", 2, 44100.0, 16, "a.wav", nullptr, 44100.0, 16, true },
        { "mono.aiff", 1, 48000.0, 24, "b.flac", nullptr, 48000.0, 24, false },
        { "float.wav", 1, 48000.0, 32, "c.aif", nullptr, 48000.0, 24, false },
        { "low.wav", 1, 44100.0, 16, "d.wav", "48000", 48000.0, 16, false },
    };

    for (const auto& c : cases)
    {
        const auto in = file (c.input);
        const auto seconds = 0.25;
        auto samples = noise (c.channels, seconds);
        samples.setSize (c.channels, (int) (seconds * c.inputRate), true);
        writeAudio (in, samples, c.inputRate, c.inputBits);

        juce::StringArray arguments { "--quiet", "--set", "softBypass=on", in.getFullPathName(), file (c.output).getFullPathName() };
        if (c.extra != nullptr)
            arguments.addArray ({ "--rate", c.extra });
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << c.input << "\n"
                                    << run.output;
        EXPECT_EQ (run.output.contains ("mix to mono"), c.mixedNotice) << c.input << "\n"
                                                                       << run.output;

        const auto out = readAudio (file (c.output));
        EXPECT_EQ (out.samples.getNumChannels(), 2) << c.output;
        EXPECT_EQ (out.sampleRate, c.outputRate) << c.output;
        EXPECT_EQ (out.bitsPerSample, c.outputBits) << c.output;
        EXPECT_GE (out.samples.getNumSamples(), (int) (seconds * c.outputRate)) << c.output;
    }
}

TEST_F (RenderTool, SoftBypassedOutputIsTheInputSampleForSample)
{
    // The pre-roll and latency handling must not shift the audio.
    const auto out = file ("out.wav");
    const auto run = runTool ({ "--quiet", "--set", "softBypass=on", "--block", "97", input.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto original = readAudio (input);
    const auto audio = readAudio (out);
    ASSERT_GE (audio.samples.getNumSamples(), original.samples.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < original.samples.getNumSamples(); ++i)
            ASSERT_EQ (audio.samples.getSample (c, i), original.samples.getSample (0, i)) << "channel " << c << " sample " << i;
}

TEST_F (RenderTool, RealtimeRenderBuildsKernelsOnTheMessageThreadAndPlots)
{
    const auto shortInput = noise (1, 0.6);
    const auto in = file ("short.wav");
    writeAudio (in, shortInput, rate, 24);

    const auto out = file ("rt.wav");
    const auto plot = file ("rt.png");
    const auto run = runTool ({ "--quiet", "--realtime", "--automate", "pan=0:-100,0.6s:100", "--plot", plot.getFullPathName(),
                                in.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto audio = readAudio (out);
    EXPECT_EQ (audio.samples.getNumChannels(), 2);
    EXPECT_GT (audio.samples.getNumSamples(), shortInput.getNumSamples());

    const auto image = juce::ImageFileFormat::loadFrom (plot);
    ASSERT_TRUE (image.isValid());
    EXPECT_GE (image.getWidth(), 800);

    // In real time the plug-in builds kernels off the audio thread; the movement must still be heard.
    SKIP_IF_DRY();
    const int part = (int) (0.15 * rate);
    EXPECT_GT (levelDifferenceDb (audio.samples, 0, part) - levelDifferenceDb (audio.samples, 4 * part - part / 2, part), 6.0f);
}

//==============================================================================
TEST_F (RenderTool, ErrorsGiveOneLineAnExitCodeAndLeaveNoFiles)
{
    const auto garbage = file ("garbage.wav");
    garbage.replaceWithText ("not audio");
    const auto aFolder = file ("folder.wav");
    aFolder.createDirectory();
    const auto out = file ("out.wav").getFullPathName();
    const auto in = input.getFullPathName();

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int exitCode;
    };
    const Case cases[] = {
        { "missing input", { file ("missing.wav").getFullPathName(), out }, 3 },
        { "unreadable input", { garbage.getFullPathName(), out }, 3 },
        { "bundle that does not load", { "--plugin", file ("none.vst3").getFullPathName(), in, out }, 4 },
        { "folder that is no bundle", { "--plugin", folder.getFullPathName(), in, out }, 4 },
        { "unknown parameter", { "--set", "width=1", in, out }, 2 },
        { "value out of range", { "--set", "outputGain=20", in, out }, 2 },
        { "unknown option", { "--loud", in, out }, 2 },
        { "output type", { in, file ("out.mp3").getFullPathName() }, 2 },
        { "output folder missing", { in, file ("nowhere/out.wav").getFullPathName() }, 5 },
        { "output is a folder", { in, aFolder.getFullPathName() }, 5 },
        { "send folder missing", { in, out, "--send", file ("nowhere/send.wav").getFullPathName() }, 5 },
        { "plot folder missing", { in, out, "--plot", file ("nowhere/plot.png").getFullPathName() }, 5 },
        { "impulse with an input", { "--impulse", out, in }, 2 },
        { "impulse not WAV", { "--impulse", file ("ir.flac").getFullPathName() }, 2 },
        { "impulse send not WAV", { "--impulse", out, "--send", file ("send.aif").getFullPathName() }, 2 },
        { "impulse automated", { "--impulse", out, "--automate", "pan=0s:100,1s:-100" }, 2 },
        { "impulse in real time", { "--impulse", out, "--realtime" }, 2 },
        { "impulse folder missing", { "--impulse", file ("nowhere/ir.wav").getFullPathName() }, 5 },
        { "impulse send folder missing", { "--impulse", out, "--send", file ("nowhere/send.wav").getFullPathName() }, 5 },
        { "state missing", { "--load-state", file ("none.state").getFullPathName(), in, out }, 3 },
        { "state folder missing", { "--save-state", file ("nowhere/saved.state").getFullPathName(), in, out }, 5 },
        // Two outputs naming one file would leave only the one written last.
        { "state is the output", { "--save-state", out, in, out }, 2 },
        { "send is the output", { "--send", out, in, out }, 2 },
        { "plot is the output", { "--plot", file ("out.png").getFullPathName(), in, file ("out.png").getFullPathName() }, 2 },
        { "state is the send", { "--save-state", file ("s.wav").getFullPathName(), "--send", file ("s.wav").getFullPathName(), in, out }, 2 },
        { "state is the impulse", { "--impulse", out, "--save-state", out }, 2 },
    };

    for (const auto& c : cases)
    {
        const auto run = runTool (c.arguments, true);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << "\n"
                                             << run.output;
        const auto lines = juce::StringArray::fromLines (run.output.trim());
        EXPECT_EQ (lines.size(), 1) << c.name << "\n"
                                    << run.output;
        EXPECT_TRUE (lines[0].startsWith ("lumivox-render: error: ")) << c.name << "\n"
                                                                      << run.output;
        EXPECT_EQ (namesInFolder(), juce::StringArray ({ "folder.wav", "garbage.wav", "in.wav" })) << c.name;
    }
}

//==============================================================================
namespace
{
/** y = x * h, sample by sample, for the first `length` samples. */
std::vector<double> convolve (const float* x, int xLength, const float* h, int hLength, int length)
{
    std::vector<double> y ((size_t) length, 0.0);
    for (int i = 0; i < xLength; ++i)
    {
        const double v = x[i];
        const int count = juce::jmin (hLength, length - i);
        for (int k = 0; k < count; ++k)
            y[(size_t) (i + k)] += v * h[k];
    }
    return y;
}
} // namespace

TEST_F (RenderTool, ExportedImpulseConvolvedWithNoiseIsTheRenderOfThatNoise)
{
    struct Case
    {
        const char* name;
        juce::StringArray settings;
        double sampleRate;
        bool withSend;
        float pan;
    };
    const Case cases[] = {
        { "tight, right", { "--set", "pan=70", "--set", "focal=Tight", "--set", "depth=30" }, 48000.0, false, 0.15f },
        { "medium, left, echo and courtyard, 44.1 kHz",
          { "--set", "pan=-80", "--set", "focal=Medium", "--set", "depth=60", "--set", "delayTime=180", "--set",
            "environment=Courtyard", "--set", "inputGain=-3" },
          44100.0,
          true,
          0.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto rateText = juce::String ((int) c.sampleRate);
        juce::AudioBuffer<float> source (1, (int) (0.3 * c.sampleRate));
        juce::Random random (99);
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (0, i, 0.4f * (2.0f * random.nextFloat() - 1.0f));
        const auto noiseFile = file ("noise-" + rateText + ".wav");
        writeAudio (noiseFile, source, c.sampleRate, 32);

        auto impulseArguments = c.settings;
        impulseArguments.addArray ({ "--rate", rateText, "--impulse", file ("ir.wav").getFullPathName() });
        auto renderArguments = c.settings;
        renderArguments.addArray ({ "--quiet", noiseFile.getFullPathName(), file ("rendered.wav").getFullPathName() });
        if (c.withSend)
        {
            impulseArguments.addArray ({ "--send", file ("ir-send.wav").getFullPathName() });
            renderArguments.addArray ({ "--send", file ("rendered-send.wav").getFullPathName() });
        }

        const auto exported = runTool (impulseArguments);
        ASSERT_EQ (exported.exitCode, 0) << exported.output;
        EXPECT_TRUE (exported.output.contains ("wrote " + file ("ir.wav").getFullPathName())) << exported.output;
        const auto rendered = runTool (renderArguments);
        ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

        const auto impulse = readAudio (file ("ir.wav"));
        ASSERT_EQ (impulse.samples.getNumChannels(), 2);
        EXPECT_EQ (impulse.sampleRate, c.sampleRate);
        EXPECT_EQ (impulse.bitsPerSample, 32);
        const int length = impulse.samples.getNumSamples();
        EXPECT_GT (juce::jmax (std::abs (impulse.samples.getSample (0, length - 1)), std::abs (impulse.samples.getSample (1, length - 1))), 1.0e-6f)
            << "trimmed right after the last sample above -120 dBFS";

        const auto compare = [&] (const juce::File& impulseFile, const juce::File& renderFile) {
            const auto h = readAudio (impulseFile);
            const auto y = readAudio (renderFile);
            const int n = y.samples.getNumSamples();
            const float peak = y.samples.getMagnitude (0, n);
            ASSERT_GT (peak, 1.0e-3f);
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto expected = convolve (source.getReadPointer (0), source.getNumSamples(), h.samples.getReadPointer (ch),
                                                h.samples.getNumSamples(), n);
                float worst = 0.0f;
                int worstAt = 0;
                for (int i = 0; i < n; ++i)
                {
                    const float error = std::abs ((float) expected[(size_t) i] - y.samples.getSample (ch, i));
                    if (error > worst)
                    {
                        worst = error;
                        worstAt = i;
                    }
                }
                EXPECT_LE (worst, 1.0e-4f * peak) << impulseFile.getFileName() << " channel " << ch << " at sample " << worstAt;
                std::cout << "[ figures  ] " << c.name << ", " << impulseFile.getFileName() << " channel " << ch
                          << ": largest difference " << juce::Decibels::gainToDecibels (worst / peak, -200.0f) << " dB of the peak\n";
            }
        };

        SKIP_IF_DRY();
        compare (file ("ir.wav"), file ("rendered.wav"));
        if (c.withSend)
        {
            ASSERT_TRUE (exported.output.contains ("(Reverb Send)")) << exported.output;
            compare (file ("ir-send.wav"), file ("rendered-send.wav"));
        }

        const auto difference = levelDifferenceDb (impulse.samples, 0, length);
        EXPECT_GT (difference * (c.pan - 0.5f), 0.0f) << "level difference " << difference << " dB for pan " << c.pan;
        EXPECT_GT (std::abs (difference), 3.0f);
    }
}

//==============================================================================
namespace
{
/** A 16-bit mono PCM WAV whose header claims claimedFrames. It holds writtenFrames of noise,
    and then zeros up to fileFrames, left as a hole in the file: a long file costs no disk. */
void writeLongWav (const juce::File& file, int sampleRate, juce::int64 claimedFrames, juce::int64 writtenFrames,
                   juce::int64 fileFrames)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    const auto dataBytes = (juce::uint32) (claimedFrames * 2);
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort (1); // mono
    out.writeInt (sampleRate);
    out.writeInt (sampleRate * 2);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    juce::Random random (5);
    for (juce::int64 i = 0; i < writtenFrames; ++i)
        out.writeShort ((short) random.nextInt ({ -8000, 8000 }));
    out.flush();
    ASSERT_TRUE (out.getStatus().wasOk());
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 44 + fileFrames * 2), 0);
}

/** Together, the sizes of the hidden files in folder: the temporaries of a render. */
juce::int64 temporaryBytesIn (const juce::File& folder)
{
    juce::int64 bytes = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
        bytes += entry.getFileSize();
    return bytes;
}

bool hasSingleErrorLine (const ToolRun& run)
{
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    return lines.size() == 1 && lines[0].startsWith ("lumivox-render: error: ");
}
} // namespace

TEST_F (RenderTool, PathsAndValuesFromTheCommandLineAreUtf8)
{
    const auto place = file (juce::CharPointer_UTF8 ("\xc3\xbcn\xc3\xaf c\xc3\xb8"
                                                     "d\xc3\xa9 dir"));
    ASSERT_TRUE (place.createDirectory());
    const juce::String inName (juce::CharPointer_UTF8 ("\xc3\xb1"
                                                       "ame with space.wav"));
    const juce::String outName (juce::CharPointer_UTF8 ("\xc3\xa9.wav"));
    const juce::String stateName (juce::CharPointer_UTF8 ("st\xc3\xa5te \xe2\x86\x92 \xf0\x9f\x8e\xa7.state"));
    writeAudio (place.getChildFile (inName), noise (1, 0.3), rate, 24);

    const auto run = runTool ({ "--quiet", "--set", "softBypass=on", "--save-state", place.getChildFile (stateName).getFullPathName(),
                                place.getChildFile (inName).getFullPathName(), place.getChildFile (outName).getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (place, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    juce::StringArray expected { inName, outName, stateName };
    expected.sort (false);
    EXPECT_EQ (names, expected);
    EXPECT_GE (readAudio (place.getChildFile (outName)).samples.getNumSamples(), (int) (0.3 * rate));

    // Read back under its own name too.
    const auto listed = runTool ({ "--list-params", "--load-state", place.getChildFile (stateName).getFullPathName() });
    EXPECT_EQ (listed.exitCode, 0) << listed.output;
}

TEST_F (RenderTool, NegativeOrMalformedOptionValuesAreUsageErrors)
{
    const auto in = input.getFullPathName();
    const auto out = file ("out.wav").getFullPathName();

    const juce::StringArray cases[] = {
        { "--block", "-1" },
        { "--block", "-16" },
        { "--block", "-3" },
        { "--block", "0" },
        { "--block", "1e3" },
        { "--block", "" },
        { "--block=-1" },
        { "--block", "65537" },
        { "--rate", "-1" },
        { "--rate", "48k" },
        { "--rate", "" },
        { "--set", "-1" },
        { "--set", "" },
        { "--set", "=1" },
        { "--automate", "-1" },
        { "--plugin", "" },
        { "--send", "" },
        { "--load-state", "" },
    };

    for (const auto& c : cases)
    {
        auto arguments = c;
        arguments.addArray ({ in, out });
        const auto run = runTool (arguments, true);
        const auto name = c.joinIntoString (" ");
        EXPECT_EQ (run.exitCode, 2) << name << "\n"
                                    << run.output;
        EXPECT_TRUE (hasSingleErrorLine (run)) << name << "\n"
                                               << run.output;
        EXPECT_FALSE (run.output.contains ("in.wav")) << name << ": the value, not the next argument\n"
                                                      << run.output;
        EXPECT_EQ (namesInFolder(), juce::StringArray ({ "in.wav" })) << name;
    }
}

TEST_F (RenderTool, DamagedOrMissingModelFilesStopTheRenderUnlessDryIsAsked)
{
    const auto models = HostSupport::builtBundle().getChildFile ("Contents/Resources").findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (models.isEmpty());
    ASSERT_TRUE (userModelFolder().createDirectory());

    struct Damage
    {
        const char* name;
        int model;
    };
    const Damage damages[] = { { "truncated", 0 }, { "emptied", 1 % models.size() }, { "replaced by text", 2 % models.size() } };

    for (const auto& d : damages)
    {
        SCOPED_TRACE (d.name);
        const auto& source = models.getReference (d.model);
        const auto damaged = userModelFolder().getChildFile (source.getFileName());
        if (juce::String (d.name) == "truncated")
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (source.loadFileAsData (bytes));
            ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize() / 2));
        }
        else
        {
            ASSERT_TRUE (damaged.replaceWithText (juce::String (d.name) == "emptied" ? "" : "not a model"));
        }

        const auto out = file ("out.wav").getFullPathName();
        for (const auto& arguments : { juce::StringArray { "--set", "pan=60", input.getFullPathName(), out },
                                       juce::StringArray { "--impulse", out },
                                       juce::StringArray { "--realtime", "--save-state", file ("s.state").getFullPathName(),
                                                           input.getFullPathName(), out } })
        {
            const auto run = runTool (arguments, true);
            EXPECT_EQ (run.exitCode, 4) << arguments.joinIntoString (" ") << "\n"
                                        << run.output;
            EXPECT_TRUE (hasSingleErrorLine (run)) << run.output;
            EXPECT_TRUE (run.output.contains (damaged.getFullPathName())) << "names the file\n"
                                                                          << run.output;
            EXPECT_TRUE (run.output.contains ("--allow-dry")) << run.output;
            EXPECT_EQ (namesInFolder(), juce::StringArray ({ "in.wav" })) << arguments.joinIntoString (" ");
        }

        damaged.deleteFile();
    }

    // Asked for, the dry render is written, with a warning that says what it is.
    const auto models0 = userModelFolder().getChildFile (models[0].getFileName());
    ASSERT_TRUE (models0.replaceWithText (""));
    const auto out = file ("dry.wav");
    const auto run = runTool ({ "--allow-dry", "--quiet", "--set", "pan=60", input.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("warning")) << run.output;
    EXPECT_TRUE (run.output.contains (models0.getFullPathName())) << run.output;

    const auto original = readAudio (input);
    const auto audio = readAudio (out);
    ASSERT_GE (audio.samples.getNumSamples(), original.samples.getNumSamples());
    for (int i = 0; i < original.samples.getNumSamples(); ++i)
        ASSERT_EQ (audio.samples.getSample (0, i), audio.samples.getSample (1, i)) << "dry: the same on both sides, sample " << i;
}

TEST_F (RenderTool, SixHoursStreamInFlatMemory)
{
    // 6 hours at 48 kHz: 2 GB of 16-bit samples, as a hole in the file after one second of noise.
    const auto longInput = file ("six-hours.wav");
    const juce::int64 frames = (juce::int64) 6 * 3600 * 48000;
    writeLongWav (longInput, 48000, frames, 48000, frames);

    StartedTool tool (LUMIVOX_RENDER_TOOL, { "--quiet", "--set", "softBypass=on", "--block", "4096", longInput.getFullPathName(), file ("long.wav").getFullPathName() },
                      false, homeAt (home));
    ASSERT_TRUE (tool.started());

    // Half an hour of stereo 16-bit output written shows the render well under way; then it is
    // stopped, which also must leave nothing behind.
    const juce::int64 bytesWanted = (juce::int64) 30 * 60 * 48000 * 2 * 2;
    bool ended = false;
    while (! (ended = tool.hasEnded()) && temporaryBytesIn (folder) < bytesWanted)
        juce::Thread::sleep (20);
    ASSERT_FALSE (ended) << tool.wait().output;

    ::kill (tool.pid(), SIGTERM);
    const auto run = tool.wait();
    EXPECT_EQ (run.exitCode, 128 + SIGTERM) << run.output;
    EXPECT_LT (run.peakResidentBytes, 200L * 1024 * 1024) << "peak resident memory";
    std::cout << "[ figures  ] peak resident memory " << run.peakResidentBytes / (1024 * 1024) << " MB\n";
    EXPECT_EQ (namesInFolder(), juce::StringArray ({ "in.wav", "six-hours.wav" }));
}

TEST_F (RenderTool, AnInputShorterThanItsHeaderSaysRendersWhatIsThereWithAWarning)
{
    // 96 KB of samples under a header that claims three hours.
    const auto lying = file ("lying.wav");
    writeLongWav (lying, 48000, (juce::int64) 3 * 3600 * 48000, 48000, 48000);

    const auto out = file ("out.wav");
    const auto run = runTool ({ "--quiet", "--set", "softBypass=on", lying.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto lines = juce::StringArray::fromLines (run.output.trim());
    ASSERT_EQ (lines.size(), 1) << run.output;
    EXPECT_TRUE (lines[0].startsWith ("lumivox-render: warning: lying.wav")) << run.output;
    EXPECT_TRUE (lines[0].contains (juce::String ((juce::int64) 3 * 3600 * 48000 - 48000) + " of ")) << run.output;

    const auto audio = readAudio (out);
    const auto original = readAudio (lying);
    EXPECT_GE (audio.samples.getNumSamples(), 48000);
    EXPECT_LT (audio.samples.getNumSamples(), 48000 + 40 * 48000) << "the missing hours are not padded with silence";
    for (int i = 0; i < 48000; i += 997)
        ASSERT_EQ (audio.samples.getSample (0, i), original.samples.getSample (0, i)) << "sample " << i;
}

TEST_F (RenderTool, StoppedRenderLeavesNothingAndEndsWithTheSignalsStatus)
{
    const auto longInput = file ("long.wav");
    writeAudio (longInput, noise (1, 20.0, 0.1f), rate, 24);

    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signalNumber);
        // In real time the render lasts as long as the input: long enough to be stopped.
        StartedTool tool (LUMIVOX_RENDER_TOOL, { "--quiet", "--realtime", "--set", "environment=Courtyard", "--send", file ("send.wav").getFullPathName(), longInput.getFullPathName(), file ("out.wav").getFullPathName() },
                          false, homeAt (home));
        ASSERT_TRUE (tool.started());

        bool ended = false;
        while (! (ended = tool.hasEnded()) && temporaryBytesIn (folder) < 200000)
            juce::Thread::sleep (10);
        ASSERT_FALSE (ended) << tool.wait().output;

        ::kill (tool.pid(), signalNumber);
        const auto run = tool.wait();
        EXPECT_EQ (run.exitCode, 128 + signalNumber) << run.output;
        EXPECT_EQ (namesInFolder(), juce::StringArray ({ "in.wav", "long.wav" }));
    }
}

TEST_F (RenderTool, StateFilesThePluginDoesNotTakeAreRefused)
{
    const auto states = file ("states");
    ASSERT_TRUE (states.createDirectory());
    const auto saved = states.getChildFile ("saved.state");
    const auto save = runTool ({ "--list-params", "--set", "pan=30", "--save-state", saved.getFullPathName() });
    ASSERT_EQ (save.exitCode, 0) << save.output;

    juce::MemoryBlock bytes;
    ASSERT_TRUE (saved.loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 64u);

    const auto writeCase = [&] (const char* name, const void* data, size_t size) {
        const auto f = states.getChildFile (name);
        f.replaceWithData (data, size);
        return f;
    };

    juce::MemoryBlock flipped (bytes);
    flipped[flipped.getSize() / 2] = (char) ~flipped[flipped.getSize() / 2];
    juce::MemoryBlock random (bytes.getSize());
    juce::Random generator (17);
    generator.fillBitsRandomly (random.getData(), random.getSize());
    juce::MemoryBlock wav;
    ASSERT_TRUE (input.loadFileAsData (wav));

    const juce::File refused[] = {
        writeCase ("truncated.state", bytes.getData(), bytes.getSize() * 2 / 3),
        writeCase ("random.state", random.getData(), random.getSize()),
        writeCase ("flipped.state", flipped.getData(), flipped.getSize()),
        writeCase ("audio.state", wav.getData(), wav.getSize()),
    };

    const auto out = file ("out.wav").getFullPathName();
    for (const auto& state : refused)
    {
        const auto run = runTool ({ "--quiet", "--load-state", state.getFullPathName(), input.getFullPathName(), out }, true);
        EXPECT_EQ (run.exitCode, 3) << state.getFileName() << "\n"
                                    << run.output;
        EXPECT_TRUE (hasSingleErrorLine (run)) << state.getFileName() << "\n"
                                               << run.output;
        EXPECT_TRUE (run.output.contains ("does not accept the state " + state.getFullPathName())) << run.output;
        EXPECT_EQ (namesInFolder(), juce::StringArray ({ "in.wav", "states" })) << state.getFileName();
    }

    // Taken: the file as saved, and the plug-in's own block inside it, as a DAW project holds it.
    juce::MemoryBlock own;
    const auto host = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    ASSERT_NE (host, nullptr);
    ASSERT_NE (host->getChildByName ("IComponent"), nullptr);
    ASSERT_TRUE (own.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText()));
    for (const auto& state : { saved, writeCase ("own.state", own.getData(), own.getSize()) })
    {
        const auto accepted = runTool ({ "--list-params", "--load-state", state.getFullPathName() });
        EXPECT_EQ (accepted.exitCode, 0) << state.getFileName() << "\n"
                                         << accepted.output;
        EXPECT_TRUE (accepted.output.contains ("30 (+30 %)")) << state.getFileName() << "\n"
                                                              << accepted.output;
    }
}

TEST_F (RenderTool, InputsAreKnownByContentAndTheirRatesMustBeRenderable)
{
    // A FLAC file under a .wav name is read as FLAC.
    const auto flac = file ("flac.flac");
    writeAudio (flac, noise (1, 0.2), rate, 16);
    const auto named = file ("named.wav");
    ASSERT_TRUE (flac.moveFileTo (named));
    const auto ok = runTool ({ "--quiet", "--set", "softBypass=on", named.getFullPathName(), file ("a.wav").getFullPathName() });
    EXPECT_EQ (ok.exitCode, 0) << ok.output;
    file ("a.wav").deleteFile();

    for (const int sampleRate : { 1, 4000, 768000 })
    {
        const auto odd = file ("odd.wav");
        writeLongWav (odd, sampleRate, 4000, 4000, 4000);
        const auto run = runTool ({ odd.getFullPathName(), file ("out.wav").getFullPathName() }, true);
        EXPECT_EQ (run.exitCode, 3) << sampleRate << "\n"
                                    << run.output;
        EXPECT_TRUE (hasSingleErrorLine (run)) << run.output;
        EXPECT_TRUE (run.output.contains ("8000 to 384000 Hz")) << run.output;
        EXPECT_EQ (namesInFolder(), juce::StringArray ({ "in.wav", "named.wav", "odd.wav" })) << sampleRate;
    }
}

TEST_F (RenderTool, AnInputItMayNotReadSaysSo)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file: no permission to refuse";
    const auto locked = file ("locked.wav");
    ASSERT_TRUE (input.copyFileTo (locked));
    ASSERT_TRUE (locked.setReadOnly (true));
    ::chmod (locked.getFullPathName().toRawUTF8(), 0);
    const auto run = runTool ({ locked.getFullPathName(), file ("out.wav").getFullPathName() }, true);
    EXPECT_EQ (run.exitCode, 3) << run.output;
    EXPECT_TRUE (run.output.containsIgnoreCase ("permission denied")) << run.output;
}

TEST_F (RenderTool, AutomationOutlastingTheRenderStaysInsideThePlot)
{
    const auto plot = file ("plot.png");
    const auto run = runTool ({ "--quiet", "--automate", "pan=0s:-100,60s:100", "--plot", plot.getFullPathName(),
                                input.getFullPathName(), file ("out.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (plot);
    ASSERT_TRUE (image.isValid());

    // The first lane's colour, to the right of every panel's frame (30 pixels of margin).
    const juce::Colour laneColour (0xff1b9e77);
    int outside = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = image.getWidth() - 26; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getRed() - laneColour.getRed()) < 40 && std::abs (c.getGreen() - laneColour.getGreen()) < 40
                && std::abs (c.getBlue() - laneColour.getBlue()) < 40)
                ++outside;
        }
    EXPECT_EQ (outside, 0);
}

TEST_F (RenderTool, ResampledInputIsTheSameToneAtTheNewRate)
{
    // Longer than the resampler reads at a time, so that its window moves many times.
    struct Case
    {
        double from, to;
    };
    const Case cases[] = { { 44100.0, 48000.0 }, { 96000.0, 44100.0 }, { 8000.0, 384000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " Hz to " + juce::String (c.to) + " Hz");
        constexpr double frequency = 1000.0, seconds = 1.5;
        juce::AudioBuffer<float> tone (1, (int) (seconds * c.from));
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / c.from));
        const auto in = file ("tone.wav");
        writeAudio (in, tone, c.from, 32);

        const auto out = file ("resampled.wav");
        const auto run = runTool ({ "--quiet", "--set", "softBypass=on", "--rate", juce::String ((int) c.to),
                                    in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto audio = readAudio (out);
        ASSERT_EQ (audio.sampleRate, c.to);
        ASSERT_GE (audio.samples.getNumSamples(), (int) std::ceil (seconds * c.to));

        // Away from both ends, where the kernel sees the whole tone.
        float worst = 0.0f;
        for (int n = (int) (0.05 * c.to); n < (int) ((seconds - 0.05) * c.to); ++n)
        {
            const auto expected = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * n / c.to);
            worst = juce::jmax (worst, std::abs (audio.samples.getSample (0, n) - expected));
        }
        EXPECT_LT (worst, 1.0e-3f);
    }
}
