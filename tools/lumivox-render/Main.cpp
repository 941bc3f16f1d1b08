// lumivox-render: renders audio files through the built VST3 bundle, as a DAW's bounce does.
// Everything here runs on the message thread, except the block loop of a --realtime render.

#include "Automation.h"
#include "CommandLine.h"
#include "CommandLineArguments.h"
#include "HostSupport.h"
#include "HostedParameters.h"
#include "ImpulseResponse.h"
#include "InputAudio.h"
#include "Interruption.h"
#include "OutputFiles.h"
#include "PluginState.h"
#include "ProgressBar.h"
#include "RenderPlot.h"
#include "RenderSession.h"
#include "ToolError.h"

#include <iostream>
#include <set>

namespace
{
// Listing loads the plug-in without preparing it or processing audio, so this rate and block size
// serve just to load it.
constexpr double listingSampleRate = 48000.0;
constexpr int listingBlockSize = 512;
constexpr double impulseSampleRate = 48000.0; // the rate the models are recorded at

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, bool withSend)
{
    juce::String error;
    auto plugin = HostSupport::loadPlugin (bundle, sampleRate, blockSize, error);
    if (plugin == nullptr)
        fail (ExitCode::plugin, "cannot load the plug-in: " + error);

    auto layout = plugin->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        fail (ExitCode::plugin, plugin->getName() + " has no audio input or output");

    // All buses are switched off first, so extra ones the plug-in offers stay disabled. The wanted
    // buses are then enabled and the layout is submitted in one call, which the plug-in takes or
    // refuses as a whole.
    for (auto& bus : layout.inputBuses)
        bus = juce::AudioChannelSet::disabled();
    for (auto& bus : layout.outputBuses)
        bus = juce::AudioChannelSet::disabled();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    if (withSend)
    {
        if (layout.outputBuses.size() < 2)
            fail (ExitCode::plugin, plugin->getName() + " has no second output bus for --send");
        layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    }

    if (! plugin->setBusesLayout (layout))
        fail (ExitCode::plugin, plugin->getName() + " refuses a mono input with a stereo output"
                                    + juce::String (withSend ? " and a stereo send" : ""));
    return plugin;
}

/** What applyParameters leaves: the automation lanes, and the state for --save-state. */
struct AppliedParameters
{
    // The render session is handed these lanes, so the callers declare this struct before the
    // session and it outlives it.
    std::vector<std::unique_ptr<AutomationLane>> lanes;
    juce::MemoryBlock savedState; // empty without --save-state
};

/** Applies --load-state, --set, and --automate's first values, before the plug-in is prepared;
    then takes the state for --save-state. */
AppliedParameters applyParameters (const RenderOptions& options, const HostedParameters& parameters, bool withSend,
                                   juce::AudioPluginInstance& plugin)
{
    // The state goes in first so that --set and --automate override what it holds.
    if (options.stateInput != juce::File())
    {
        juce::MemoryBlock data;
        if (! options.stateInput.loadFileAsData (data) || data.isEmpty())
            fail (ExitCode::input, "cannot read the state " + options.stateInput.getFullPathName());

        // The plug-in passes over a state it does not take, and a host would not say so.
        juce::MemoryBlock reference;
        plugin.getStateInformation (reference);
        const auto state = PluginState::checked (data, reference, options.stateInput);
        plugin.setStateInformation (state.getData(), (int) state.getSize());
    }

    // Holds the entries' own IDs, not the text the user typed, so two spellings of one parameter
    // count as the same.
    std::set<juce::String> touched;

    for (const auto& s : options.settings)
    {
        const auto& entry = parameters.find (s.id);
        entry.parameter->setValue (parameters.toNormalised (entry, s.value));
        touched.insert (entry.id);
    }

    AppliedParameters applied;
    for (const auto& a : options.automation)
    {
        const auto& entry = parameters.find (a.id);
        // Lanes are recorded in the set as well, so a second --automate for one parameter is
        // refused just like a clash with --set.
        if (touched.count (entry.id) != 0)
            fail (ExitCode::usage, entry.id + " is given more than once (--set and --automate)");

        applied.lanes.push_back (std::make_unique<AutomationLane> (parameters, entry, a.value));
        // The parameter already stands at the lane's value for time 0 when the plug-in is
        // prepared, and the saved state includes it.
        entry.parameter->setValue (applied.lanes.back()->valueAt (0.0));
        touched.insert (entry.id);
    }

    // Asking for a send file turns the send on unless the user set or automated it. This comes
    // after the state is loaded, so it also overrides a state that has the send off.
    if (withSend && touched.count ("sendToReverb") == 0)
    {
        for (const auto& entry : parameters.entries())
            if (entry.id == "sendToReverb")
                entry.parameter->setValue (1.0f);
    }

    // Taken last, so the saved state includes the loaded state, the settings, the first automation
    // values and the send switch.
    if (options.stateOutput != juce::File())
        plugin.getStateInformation (applied.savedState);

    return applied;
}

/** Reserves the --save-state file among the outputs and fills it. */
void addSavedState (OutputFiles& files, const RenderOptions& options, const AppliedParameters& applied)
{
    if (options.stateOutput != juce::File())
        files.writeData (files.addData (options.stateOutput), applied.savedState);
}

/** A plug-in whose model files fail their checks passes its input through dry: right for a
    host, whose session must go on, but a file tool must not present that as a render. */
void checkModels (const RenderOptions& options, juce::AudioPluginInstance& plugin)
{
    // An empty message means no fault. Both callers ask after prepareToPlay and before any audio
    // is processed, so a failure stops them before a dry file is made.
    const auto fault = PluginState::modelFault (plugin);
    if (fault.message.isEmpty())
        return;

    auto what = fault.message;
    // The file is appended when the message does not already name it.
    if (fault.file.isNotEmpty() && ! what.contains (fault.file))
        what << " (" << fault.file << ")";

    if (! options.allowDry)
        fail (ExitCode::plugin, "the plug-in cannot use its model files: " + what
                                    + "; it would pass the input through dry (--allow-dry renders that)");

    std::cerr << "lumivox-render: warning: the plug-in cannot use its model files: " << what
              << "; rendering the dry input, as --allow-dry asks" << std::endl;
}

PlotDescription describeRender (const RenderOptions& options, const HostedParameters& parameters,
                                const std::vector<std::unique_ptr<AutomationLane>>& lanes,
                                const juce::AudioPluginInstance& plugin, double sampleRate, double inputSeconds)
{
    PlotDescription d;
    d.title = plugin.getName() + ": " + options.input.getFileName() + "  >  " + options.output.getFileName();
    d.inputSeconds = inputSeconds;
    d.details.add (juce::String (sampleRate, 0) + " Hz, blocks of " + juce::String (options.blockSize) + ", "
                   + (options.realtime ? "real time" : "offline") + "; the input ends at the dashed line ("
                   + juce::String (inputSeconds, 2) + " s), then the tail");

    juce::StringArray settings;
    for (const auto& s : options.settings)
    {
        const auto& entry = parameters.find (s.id);
        // The value is read back from the parameter, so the plot shows the setting in its own
        // units instead of repeating the typed text.
        settings.add (entry.id + " " + parameters.describeValue (entry, entry.parameter->getValue()));
    }
    if (! settings.isEmpty())
        d.details.add ("set: " + settings.joinIntoString (", "));

    for (const auto& lane : lanes)
    {
        const auto& entry = lane->getEntry();
        PlotDescription::Lane l;
        l.label = entry.id + " (" + entry.name + ")";
        for (const auto& p : lane->getPoints())
        {
            // Points are placed by their normalised value, so lanes with different units share one
            // scale; the plug-in's texts go alongside as labels.
            l.points.push_back ({ (float) p.seconds, p.normalised });
            l.pointTexts.add (entry.parameter->getText (p.normalised, 64));
        }
        d.lanes.push_back (std::move (l));
    }

    return d;
}

void listParameters (const RenderOptions& options)
{
    auto plugin = loadPlugin (options.plugin, listingSampleRate, listingBlockSize, false);
    const HostedParameters parameters (*plugin);
    // Options are applied before listing, so CURRENT can differ from DEFAULT. The listing has no
    // send bus, and the false leaves sendToReverb as the state and settings have it.
    const auto applied = applyParameters (options, parameters, false, *plugin);

    OutputFiles files;
    // --save-state works with a listing too, and its file is committed before anything is printed.
    addSavedState (files, options, applied);
    files.commit();

    std::cout << plugin->getName() << " (" << options.plugin.getFullPathName() << ")\n\n";

    // Text longer than the width is not cut; it pushes the rest of its line to the right.
    const auto column = [] (const juce::String& text, int width) { return text.paddedRight (' ', width) + "  "; };
    std::cout << column ("ID", 18) << column ("NAME", 18) << column ("RANGE", 10) << column ("DEFAULT", 18) << "CURRENT\n";

    for (const auto& e : parameters.entries())
    {
        // describeRange would add every choice to a discrete range, so the column shows the
        // indexes and the names go on a line of their own.
        const auto range = e.discrete ? "0 to " + juce::String (e.choices.size() - 1) : HostedParameters::describeRange (e);
        std::cout << column (e.id, 18) << column (e.name, 18) << column (range, 10)
                  << column (parameters.describeValue (e, e.parameter->getDefaultValue()), 18)
                  << parameters.describeValue (e, e.parameter->getValue()) << "\n";
        // Twenty spaces are the ID column's 18 plus its gap of two, which puts the choices under
        // NAME.
        if (e.discrete)
            std::cout << juce::String().paddedRight (' ', 20) << "choices: " << e.choices.joinIntoString (", ") << "\n";
    }
}

// The input opens first because its rate, after any conversion, sets the rate for the plug-in and
// the output files. Parameters are applied before the plug-in is prepared, and the outputs are
// committed once the whole render and the plot have succeeded. An exception on the way therefore
// leaves before the commit.
void render (const RenderOptions& options)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    InputAudio input (formats, options.input, options.sampleRate);
    const auto sampleRate = input.getSampleRate();

    auto plugin = loadPlugin (options.plugin, sampleRate, options.blockSize, options.wantsSend());
    const HostedParameters parameters (*plugin);
    const auto applied = applyParameters (options, parameters, options.wantsSend(), *plugin);
    const auto& lanes = applied.lanes;

    // Outputs open before the render so that a place that cannot be written fails at once.
    const int bits = input.isFloatingPoint() ? 24 : input.getBitsPerSample();
    OutputFiles files;
    const int mainFile = files.addAudio (formats, options.output, sampleRate, 2, bits);
    // An index of -1 marks an output that was not asked for, and later steps test for it.
    const int sendFile = options.wantsSend() ? files.addAudio (formats, options.sendOutput, sampleRate, 2, bits) : -1;
    const int plotFile = options.wantsPlot() ? files.addImage (options.plotOutput) : -1;
    addSavedState (files, options, applied);

    // The mode is set before prepareToPlay so that the plug-in already knows it while preparing.
    plugin->setNonRealtime (! options.realtime);
    plugin->prepareToPlay (sampleRate, options.blockSize);
    checkModels (options, *plugin);

    RenderSession::Settings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = options.blockSize;
    // Channels 0 and 1 are the main output; 2 and 3, when present, are the send.
    settings.outputChannels = options.wantsSend() ? 4 : 2;
    settings.realtime = options.realtime;
    RenderSession session (*plugin, settings, lanes);

    // The length counts samples at the converted rate, so the duration is right for a resampled
    // input too.
    const auto inputSeconds = (double) input.getLength() / sampleRate;
    // The trace is sized for the input plus the shortest tail: 10 s at 48000 Hz with a minimum
    // tail of 24000 samples gives 10.5 s.
    LevelTrace trace (sampleRate, inputSeconds + (double) session.minimumTailSamples() / sampleRate);
    ProgressBar progress (! options.quiet, sampleRate);

    // The session pulls mono input through the first callback, hands rendered blocks to the second
    // and reports progress to the third. The count it returns covers the input and the tail.
    const auto written = session.run (
        input.getLength(),
        [&] (float* destination, int numSamples) { input.read (destination, numSamples); },
        [&] (const juce::AudioBuffer<float>& block, int numSamples) {
            // Checked for each block before writing it, so a stop request leaves through
            // session.run without reaching the commit.
            Interruption::throwIfRequested();
            const auto* const* channels = block.getArrayOfReadPointers();
            files.write (mainFile, channels, numSamples);
            // Skipping two channel pointers hands the send's left and right to a writer that
            // expects its first channel at index 0.
            if (sendFile >= 0)
                files.write (sendFile, channels + 2, numSamples);
            if (options.wantsPlot())
                trace.add (block, numSamples);
        },
        [&] (juce::int64 done, juce::int64 expected) { progress.update (done, expected); });

    progress.finish (written);
    plugin->releaseResources();

    if (plotFile >= 0)
        files.writeImage (plotFile,
                          drawRenderPlot (trace, describeRender (options, parameters, lanes, *plugin, sampleRate, inputSeconds)));

    // The last chance to stop with nothing written, which covers a request made while the plot was
    // drawn.
    Interruption::throwIfRequested();
    files.commit();

    if (! options.quiet)
    {
        // The tail is what was written beyond the input: 528000 samples at 48000 Hz for a 10 s
        // input give 1.00 s.
        std::cout << "wrote " << files.describe (mainFile) << "; tail "
                  << juce::String ((double) written / sampleRate - inputSeconds, 2) << " s\n";
        if (sendFile >= 0)
            std::cout << "wrote " << files.describe (sendFile) << " (Reverb Send)\n";
        if (options.wantsPlot())
            std::cout << "wrote " << options.plotOutput.getFullPathName() << "\n";
    }
}

/** Writes the response of the set placement to a unit impulse, for a convolver. */
void exportImpulse (const RenderOptions& options)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // With no file to take a rate from, a missing --rate falls back to the models' own.
    const double sampleRate = options.sampleRate > 0.0 ? options.sampleRate : impulseSampleRate;

    auto plugin = loadPlugin (options.plugin, sampleRate, options.blockSize, options.wantsSend());
    const HostedParameters parameters (*plugin);
    const auto applied = applyParameters (options, parameters, options.wantsSend(), *plugin);
    const auto& lanes = applied.lanes;

    OutputFiles files;
    const int mainFile = files.addAudio (formats, options.impulseOutput, sampleRate, 2, 32);
    const int sendFile = options.wantsSend() ? files.addAudio (formats, options.sendOutput, sampleRate, 2, 32) : -1;
    addSavedState (files, options, applied);

    // An impulse is rendered offline even if the options ask for real time, as options.realtime is
    // not consulted here.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (sampleRate, options.blockSize);
    checkModels (options, *plugin);

    RenderSession::Settings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = options.blockSize;
    settings.outputChannels = options.wantsSend() ? 4 : 2;
    // The session gets the same threshold that audibleLength trims with, so both judge silence
    // alike.
    settings.silence = ImpulseResponse::silence;
    RenderSession session (*plugin, settings, lanes);

    // The whole response stays in memory because its trimmed length is known only after the last
    // block.
    ImpulseResponse response (settings.outputChannels);
    // The source writes a one at index 0 on each call and ignores the count, so it suits an input
    // of exactly one sample. The empty last argument means no progress is shown.
    session.run (
        1, [] (float* destination, int) { destination[0] = 1.0f; },
        [&] (const juce::AudioBuffer<float>& block, int n) {
            Interruption::throwIfRequested();
            response.append (block, n);
        },
        {});
    const auto tailSeconds = plugin->getTailLengthSeconds();
    plugin->releaseResources();

    // Main and send are trimmed separately, so the two files may differ in length. A silent pair
    // still writes one sample, the least audibleLength returns.
    const auto writeTrimmed = [&] (int file, int firstChannel) {
        const int length = response.audibleLength (firstChannel, 2);
        const float* channels[] = { response.samples().getReadPointer (firstChannel),
                                    response.samples().getReadPointer (firstChannel + 1) };
        files.write (file, channels, length);
        return length;
    };
    const int mainLength = writeTrimmed (mainFile, 0);
    const int sendLength = sendFile >= 0 ? writeTrimmed (sendFile, 2) : 0;
    Interruption::throwIfRequested();
    files.commit();

    if (options.quiet)
        return;

    const auto summary = [&] (int firstChannel, int length) {
        // The plus sign is added by hand because a negative difference already brings its own
        // sign.
        return juce::String (length) + " samples (" + juce::String (length / sampleRate, 3) + " s), peak "
             + juce::String (response.peakDb (firstChannel), 1) + " dBFS, level difference left - right "
             + (response.levelDifferenceDb (firstChannel) >= 0.0f ? "+" : "")
             + juce::String (response.levelDifferenceDb (firstChannel), 1) + " dB";
    };
    std::cout << "wrote " << options.impulseOutput.getFullPathName() << ": " << summary (0, mainLength) << "\n";
    // The send counts as silent when it was trimmed to one sample and its peak sits at the -200 dB
    // floor. A response whose sole audible sample is the first also has length 1, so the length
    // alone could not tell them apart.
    if (sendFile >= 0)
        std::cout << "wrote " << options.sendOutput.getFullPathName() << " (Reverb Send): "
                  << (sendLength > 1 || response.peakDb (2) > -200.0f ? summary (2, sendLength)
                                                                      : juce::String ("silent (no environment selected, or sendToReverb off)"))
                  << "\n";
    // Gives the untrimmed length beside the tail the plug-in reports, so a user can see whether
    // the render covered it.
    std::cout << "32-bit float, " << juce::String (sampleRate, 0) << " Hz; rendered "
              << juce::String (response.length() / sampleRate, 2) << " s (the plug-in reports a tail of "
              << juce::String (tailSeconds, 2) << " s), trimmed where it stays below -120 dBFS\n";
}

/** Runs what the command line asks for; a failure is one line on standard error and an exit code. */
int run (int argc, char* argv[])
{
    // The plug-in, the files and the session live in functions called inside this block, so their
    // destructors have run before a handler prints its message or ends the process.
    try
    {
        const auto arguments = commandLineArguments (argc, argv);
        // Empty arguments are kept in the list, so this catches a command line with no arguments
        // at all, not one with an empty value.
        if (arguments.isEmpty())
            fail (ExitCode::usage, "needs an input and an output file (see --help)");

        // Help and version come first in the chain and need no plug-in; listing wins over an
        // impulse export, and a plain render is what remains.
        const auto options = parseCommandLine (arguments, HostSupport::defaultBundle());
        if (options.showHelp)
            std::cout << helpText();
        else if (options.showVersion)
            std::cout << "lumivox-render " << LUMIVOX_VERSION << "\n";
        else if (options.listParameters)
            listParameters (options);
        else if (options.wantsImpulse())
            exportImpulse (options);
        else
            render (options);
    }
    catch (const Interruption::Interrupted&)
    {
        // Everything has unwound: the temporary files are gone.
        std::cerr << "lumivox-render: stopped; nothing written" << std::endl;
        // Does not return, so no exit code is needed after it.
        Interruption::exitAsRequested();
    }
    catch (const ToolError& e)
    {
        std::cerr << "lumivox-render: error: " << e.message << std::endl;
        // Each ToolError carries its own exit code, while other standard exceptions end in 1.
        return (int) e.code;
    }
    catch (const std::exception& e)
    {
        std::cerr << "lumivox-render: error: " << e.what() << std::endl;
        return 1;
    }

    // A stop asked for after the outputs were in place still ends the program as asked.
    if (Interruption::requested())
        Interruption::exitAsRequested();
    return (int) ExitCode::ok;
}
} // namespace

int main (int argc, char* argv[])
{
    // Handlers go in before JUCE starts and before any output is opened, so an early stop request
    // is recorded too.
    Interruption::install();
    // Must be built before run and destroyed after it, since the plug-in and its parameters need
    // the message manager for as long as they exist.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    return run (argc, argv);
}
