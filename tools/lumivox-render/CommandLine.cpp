#include "CommandLine.h"

#include "ToolError.h"

namespace
{
juce::File fileFromArgument (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text.unquoted());
}

RenderOptions::Assignment splitAssignment (const juce::String& option, const juce::String& text)
{
    const int equals = text.indexOfChar ('=');
    const auto id = text.substring (0, juce::jmax (0, equals)).trim();
    const auto value = text.substring (equals + 1).trim();

    if (equals <= 0 || id.isEmpty() || value.isEmpty())
        fail (ExitCode::usage, option + " needs id=value, got '" + text + "'");

    return { id, value };
}

bool parseWholeNumber (const juce::String& text, int& result)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789") || t.length() > 9)
        return false;
    result = t.getIntValue();
    return true;
}
} // namespace

RenderOptions parseCommandLine (const juce::StringArray& arguments, const juce::File& defaultPlugin)
{
    RenderOptions options;
    options.plugin = defaultPlugin;
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];
        juce::String attachedValue;
        bool hasAttachedValue = false;

        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            attachedValue = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasAttachedValue = true;
        }

        const auto takeValue = [&]
        {
            if (hasAttachedValue)
                return attachedValue;
            if (i + 1 >= arguments.size())
                fail (ExitCode::usage, argument + " needs a value");
            return arguments[++i];
        };

        if (argument == "--plugin")
            options.plugin = fileFromArgument (takeValue());
        else if (argument == "--set")
            options.settings.push_back (splitAssignment (argument, takeValue()));
        else if (argument == "--automate")
            options.automation.push_back (splitAssignment (argument, takeValue()));
        else if (argument == "--load-state")
            options.stateInput = fileFromArgument (takeValue());
        else if (argument == "--save-state")
            options.stateOutput = fileFromArgument (takeValue());
        else if (argument == "--send")
            options.sendOutput = fileFromArgument (takeValue());
        else if (argument == "--plot")
            options.plotOutput = fileFromArgument (takeValue());
        else if (argument == "--impulse")
            options.impulseOutput = fileFromArgument (takeValue());
        else if (argument == "--block")
        {
            const auto text = takeValue();
            if (! parseWholeNumber (text, options.blockSize) || options.blockSize < 1 || options.blockSize > 65536)
                fail (ExitCode::usage, "--block needs a whole number of samples from 1 to 65536, got '" + text + "'");
        }
        else if (argument == "--rate")
        {
            const auto text = takeValue();
            int rate = 0;
            if (! parseWholeNumber (text, rate) || rate < 8000 || rate > 384000)
                fail (ExitCode::usage, "--rate needs a sample rate in Hz from 8000 to 384000, got '" + text + "'");
            options.sampleRate = rate;
        }
        else if (argument == "--realtime" || argument == "--quiet" || argument == "--list-params")
        {
            if (hasAttachedValue)
                fail (ExitCode::usage, argument + " takes no value");
            (argument == "--realtime" ? options.realtime
                                      : argument == "--quiet" ? options.quiet : options.listParameters) = true;
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
            fail (ExitCode::usage, "unknown option " + argument + " (see --help)");
        else
            positional.add (argument);
    }

    if (options.listParameters)
    {
        if (options.wantsImpulse())
            fail (ExitCode::usage, "--list-params and --impulse exclude each other");
        if (! positional.isEmpty())
            fail (ExitCode::usage, "--list-params takes no files, got '" + positional[0] + "'");
        return options;
    }

    if (options.wantsImpulse())
    {
        if (! positional.isEmpty())
            fail (ExitCode::usage, "--impulse renders a unit impulse and takes no input file, got '" + positional[0] + "'");
        if (! options.automation.empty())
            fail (ExitCode::usage, "--impulse exports one placement: use --set, not --automate");
        if (options.realtime || options.wantsPlot())
            fail (ExitCode::usage, juce::String ("--impulse renders offline and draws nothing: leave out ")
                                       + (options.realtime ? "--realtime" : "--plot"));
        if (! options.impulseOutput.hasFileExtension ("wav"))
            fail (ExitCode::usage, "--impulse writes 32-bit float WAV: give a .wav file, got '"
                                       + options.impulseOutput.getFileName() + "'");
        if (options.wantsSend() && ! options.sendOutput.hasFileExtension ("wav"))
            fail (ExitCode::usage, "with --impulse, --send writes 32-bit float WAV too: give a .wav file, got '"
                                       + options.sendOutput.getFileName() + "'");
        if (options.sendOutput == options.impulseOutput)
            fail (ExitCode::usage, "the send file must differ from the impulse file");
        return options;
    }

    if (positional.size() != 2)
        fail (ExitCode::usage, positional.size() < 2 ? juce::String ("needs an input and an output file (see --help)")
                                                      : "too many files: '" + positional[2] + "'");

    options.input = fileFromArgument (positional[0]);
    options.output = fileFromArgument (positional[1]);

    const juce::File outputs[] = { options.output, options.sendOutput, options.plotOutput, options.stateOutput };
    for (const auto& file : outputs)
        if (file != juce::File() && file == options.input)
            fail (ExitCode::usage, "an output would overwrite the input " + options.input.getFullPathName());

    if (options.wantsSend() && (options.sendOutput == options.output || options.sendOutput == options.plotOutput))
        fail (ExitCode::usage, "the send file must differ from the other outputs");
    if (options.wantsPlot() && options.plotOutput == options.output)
        fail (ExitCode::usage, "the plot file must differ from the output");
    if (options.wantsPlot() && ! options.plotOutput.hasFileExtension ("png"))
        fail (ExitCode::usage, "--plot writes PNG: give a .png file, got '" + options.plotOutput.getFileName() + "'");

    return options;
}

juce::String helpText()
{
    return R"(lumivox-render: renders an audio file through a VST3 plug-in (Lumivox by default), as a DAW's bounce does.

Usage:
  lumivox-render [options] input output
  lumivox-render --impulse response.wav [--send send.wav] [--set id=value ...] [--rate R]
  lumivox-render --list-params [--plugin bundle] [--set id=value ...]
  lumivox-render --help | --version

The input is a WAV, AIFF or FLAC file; a file with more than one channel is mixed to mono
(with a note). The output is stereo, of the input's sample rate and bit depth (24-bit when the
input is floating point); its type follows its extension (.wav, .aif, .aiff, .flac). Rendering
goes on past the end of the input until echoes and reflections have died away.

Options:
  --plugin bundle     the .vst3 bundle to load (default: the one this build made, else the
                      first Lumivox.vst3 in the system's VST3 folders)
  --set id=value      sets a parameter before rendering, in the units its text shows or by
                      a choice name (case-insensitive): pan=60 (60 % right)  depth=25
                      delayTime=250 (ms)  focal=Tight  outputGain=-3
                      environment="Small Wood Room"  divergenceManual=on
  --automate id=t:v,t:v,...
                      moves a parameter linearly between time points, applied before every
                      block: pan=0s:-100,4s:100   depth=0:0,2.5s:80   (times in s or ms)
  --load-state file   applies a state the plug-in saved (a host's project data) before --set
  --save-state file   writes the plug-in's state once the settings are applied, as a host
                      saves it into a project
  --send file         also writes the "Reverb Send" output (turns sendToReverb on unless
                      it is set or automated)
  --plot file.png     draws levels, interaural level difference and automation over time
  --block N           block size in samples (default 512)
  --rate R            renders at R Hz, resampling the input (default: the input's rate)
  --realtime          renders as a live host does, one block per block of wall time, with
                      the plug-in building kernels on its message thread (default: offline,
                      sample-accurate and identical on every run)
  --quiet             no progress bar and no summary
  --list-params       prints every parameter: ID, name, range, default and current value
  --impulse file.wav  writes the stereo impulse response of the placement the --set options
                      make, instead of rendering a file: a unit impulse rendered offline,
                      as long as the plug-in's tail, trimmed of what follows below -120 dBFS,
                      as 32-bit float WAV at --rate (default 48000 Hz); with --send, the
                      send's response too. Load it into any convolver.

Exit codes:
  0  done
  1  unexpected failure
  2  usage or parameter error (unknown option, parameter or choice; value out of range)
  3  input error (missing, unreadable or not an audio file)
  4  plug-in error (the bundle does not load or refuses the bus layout)
  5  output error (a file cannot be written; nothing is left behind)
)";
}
