/*
 * Turns the program's arguments into a checked RenderOptions, or stops with a usage error that
 * quotes what was wrong. parseCommandLine first reads every argument in one pass, then applies the
 * rules of the mode asked for: help or version, parameter list, impulse response, or an ordinary
 * render. Rules that involve several options wait until the pass is over, so the order of options
 * on the command line does not matter to them. The helpers resolve file names, split assignments,
 * read whole numbers and compare output paths; none of them opens a file.
 */
#include "CommandLine.h"

#include "InputAudio.h"
#include "ToolError.h"

#include <utility>
#include <vector>

namespace
{
// Resolves a relative name against the working directory and takes an absolute path as it stands.
// The option text only serves the error message, so callers may pass a phrase such as "the input".
juce::File fileFromArgument (const juce::String& option, const juce::String& text)
{
    // An empty name would otherwise resolve to the working directory itself.
    if (text.trim().isEmpty())
        fail (ExitCode::usage, option + " needs a file name, got '" + text + "'");
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

/** Two outputs naming one file would leave only the one written last. */
void checkOutputsDiffer (const std::vector<std::pair<juce::String, juce::File>>& outputs, const juce::File& input)
{
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& [name, file] = outputs[i];
        // An output that was not asked for is an empty File. Skipping it keeps two unset outputs
        // from counting as a clash, and keeps an unset output from matching the empty input that
        // the impulse mode passes.
        if (file == juce::File())
            continue;
        if (file == input)
            fail (ExitCode::usage, "an output would overwrite the input " + input.getFullPathName());
        // Starting after i compares each pair once. An unset later output cannot match, since file
        // is known to be set here.
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (outputs[j].second == file)
                fail (ExitCode::usage, name + " and " + outputs[j].first + " name the same file " + file.getFullPathName());
    }
}

// Cuts at the first '=' only, so a value may contain more of them. "pan = 60" gives the id "pan"
// and the value "60", both trimmed.
RenderOptions::Assignment splitAssignment (const juce::String& option, const juce::String& text)
{
    const int equals = text.indexOfChar ('=');
    // Without an '=', equals is -1; jmax keeps the range valid and leaves the id empty, and the
    // test below then refuses the text.
    const auto id = text.substring (0, juce::jmax (0, equals)).trim();
    const auto value = text.substring (equals + 1).trim();

    if (equals <= 0 || id.isEmpty() || value.isEmpty())
        fail (ExitCode::usage, option + " needs id=value, got '" + text + "'");

    return { id, value };
}

// Accepts plain digits only, so signs, decimals and units are refused. On failure it returns false
// and leaves result as it was.
bool parseWholeNumber (const juce::String& text, int& result)
{
    const auto t = text.trim();
    // Nine digits reach at most 999999999, which fits an int, so getIntValue cannot overflow.
    if (t.isEmpty() || ! t.containsOnly ("0123456789") || t.length() > 9)
        return false;
    result = t.getIntValue();
    return true;
}
} // namespace

// Options and file names may be mixed freely; whatever is not an option is collected in order as a
// file name, a lone "-" included. Later uses of a single-valued option replace earlier ones, while
// --set and --automate add to their lists in the order given.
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

        // Allows --block=256 as well as --block 256. Only the first '=' separates, so --set=pan=60
        // becomes --set with the value pan=60. File names that contain '=' are left whole unless
        // they start with "--".
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            // The value must be taken first, because the next line cuts it off argument.
            attachedValue = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasAttachedValue = true;
        }

        // Gives the value of the current option, either the attached one or the next argument. It
        // captures i by reference and moves it on, so the loop does not read that value again as
        // an option or file. Call it once per option, since a second call could consume another
        // argument.
        const auto takeValue = [&] {
            // The flag, not the text, decides: --plot= has an attached value that is empty, and
            // must not swallow the next argument.
            if (hasAttachedValue)
                return attachedValue;
            if (i + 1 >= arguments.size())
                fail (ExitCode::usage, argument + " needs a value");
            return arguments[++i];
        };

        if (argument == "--plugin")
            options.plugin = fileFromArgument (argument, takeValue());
        else if (argument == "--set")
            options.settings.push_back (splitAssignment (argument, takeValue()));
        else if (argument == "--automate")
            options.automation.push_back (splitAssignment (argument, takeValue()));
        else if (argument == "--load-state")
            options.stateInput = fileFromArgument (argument, takeValue());
        else if (argument == "--save-state")
            options.stateOutput = fileFromArgument (argument, takeValue());
        else if (argument == "--send")
            options.sendOutput = fileFromArgument (argument, takeValue());
        else if (argument == "--plot")
            options.plotOutput = fileFromArgument (argument, takeValue());
        else if (argument == "--impulse")
            options.impulseOutput = fileFromArgument (argument, takeValue());
        else if (argument == "--block")
        {
            // Kept in a variable because takeValue moves on through the arguments and the error
            // message needs the same text again.
            const auto text = takeValue();
            // Parsing comes first, so the range is tested on a number just read. "0" parses and
            // fails the range; "-5" already fails to parse.
            if (! parseWholeNumber (text, options.blockSize) || options.blockSize < 1 || options.blockSize > 65536)
                fail (ExitCode::usage, "--block needs a whole number of samples from 1 to 65536, got '" + text + "'");
        }
        else if (argument == "--rate")
        {
            const auto text = takeValue();
            // The parser needs an int while the option is a double, and 0 there keeps its meaning
            // of the input's own rate because the range test runs before the assignment.
            int rate = 0;
            if (! parseWholeNumber (text, rate) || rate < InputAudio::lowestRate || rate > InputAudio::highestRate)
                fail (ExitCode::usage, "--rate needs a sample rate in Hz from " + juce::String (InputAudio::lowestRate) + " to "
                                           + juce::String (InputAudio::highestRate) + ", got '" + text + "'");
            options.sampleRate = rate;
        }
        else if (auto* flag = argument == "--realtime"    ? &options.realtime
                            : argument == "--quiet"       ? &options.quiet
                            : argument == "--list-params" ? &options.listParameters
                            : argument == "--allow-dry"   ? &options.allowDry
                            : argument == "--help"        ? &options.showHelp
                            : argument == "-h"            ? &options.showHelp
                            : argument == "--version"     ? &options.showVersion
                                                          : nullptr)
        {
            // A switch can only be turned on, so --quiet=no is refused rather than read as
            // --quiet.
            if (hasAttachedValue)
                fail (ExitCode::usage, argument + " takes no value");
            *flag = true;
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
            fail (ExitCode::usage, "unknown option " + argument + " (see --help)");
        else
            positional.add (argument);
    }

    // Returns before the file rules, so --help works without an input or output. Errors found
    // during the pass above, such as an unknown option, still come first.
    if (options.showHelp || options.showVersion)
        return options;

    // This mode leaves input and output unset, so it has to return before the test for two file
    // names. The --plugin and --set values stay in the options for the caller.
    if (options.listParameters)
    {
        if (options.wantsImpulse())
            fail (ExitCode::usage, "--list-params and --impulse exclude each other");
        if (! positional.isEmpty())
            fail (ExitCode::usage, "--list-params takes no files, got '" + positional[0] + "'");
        return options;
    }

    // Here the rendered signal is generated, so the mode has its own rules and also returns before
    // the two-file test.
    if (options.wantsImpulse())
    {
        if (! positional.isEmpty())
            fail (ExitCode::usage, "--impulse renders a unit impulse and takes no input file, got '" + positional[0] + "'");
        // An impulse response describes one fixed setting, which a moving parameter would not
        // give.
        if (! options.automation.empty())
            fail (ExitCode::usage, "--impulse exports one placement: use --set, not --automate");
        // Either option alone is enough to stop. When both are given, the message names
        // --realtime.
        if (options.realtime || options.wantsPlot())
            fail (ExitCode::usage, juce::String ("--impulse renders offline and draws nothing: leave out ")
                                       + (options.realtime ? "--realtime" : "--plot"));
        if (! options.impulseOutput.hasFileExtension ("wav"))
            fail (ExitCode::usage, "--impulse writes 32-bit float WAV: give a .wav file, got '"
                                       + options.impulseOutput.getFileName() + "'");
        // The send file is held to .wav only in this mode; the ordinary render below makes no such
        // test on its extension.
        if (options.wantsSend() && ! options.sendOutput.hasFileExtension ("wav"))
            fail (ExitCode::usage, "with --impulse, --send writes 32-bit float WAV too: give a .wav file, got '"
                                       + options.sendOutput.getFileName() + "'");
        // There is no input file to protect, hence the empty File. The plot is missing from the
        // list because it was refused above.
        checkOutputsDiffer ({ { "--impulse", options.impulseOutput }, { "--send", options.sendOutput }, { "--save-state", options.stateOutput } }, {});
        return options;
    }

    // Exactly two names are needed. positional[2] is read only when there are more than two, so it
    // exists and is the first one too many.
    if (positional.size() != 2)
        fail (ExitCode::usage, positional.size() < 2 ? juce::String ("needs an input and an output file (see --help)")
                                                     : "too many files: '" + positional[2] + "'");

    // Order decides the roles: input first, output second. An empty argument is counted among the
    // names and refused here, so it cannot silently shift the output into the input's place.
    options.input = fileFromArgument ("the input", positional[0]);
    options.output = fileFromArgument ("the output", positional[1]);

    // All four outputs are compared with one another and with the input. This has to follow the
    // two lines above, as it needs the resolved paths: "a.wav" and its absolute path then count as
    // the same file.
    checkOutputsDiffer ({ { "the output", options.output }, { "--send", options.sendOutput }, { "--plot", options.plotOutput }, { "--save-state", options.stateOutput } },
                        options.input);
    // Only tested when a plot was asked for, since an empty File has no extension and would fail.
    if (options.wantsPlot() && ! options.plotOutput.hasFileExtension ("png"))
        fail (ExitCode::usage, "--plot writes PNG: give a .png file, got '" + options.plotOutput.getFileName() + "'");

    return options;
}

juce::String helpText()
{
    // The raw string is returned exactly as laid out here, line breaks and column spacing
    // included. The limits and defaults are typed in by hand, whereas the --rate error takes its
    // bounds from InputAudio, so a change to a limit, a default or an exit code has to be made
    // here as well.
    return R"(lumivox-render: renders an audio file through a VST3 plug-in (Lumivox by default), as a DAW's bounce does.

Usage:
  lumivox-render [options] input output
  lumivox-render --impulse response.wav [--send send.wav] [--set id=value ...] [--rate R]
  lumivox-render --list-params [--plugin bundle] [--set id=value ...]
  lumivox-render --help | --version

The input is a WAV, AIFF or FLAC file (known by its content) at 8000 to 384000 Hz; a file
with more than one channel is mixed to mono (with a note). It is read, rendered and written
block by block, so memory does not grow with its length. A file whose data ends before its
header says is rendered as far as its data goes, with a one-line warning saying how much is
missing. The output is stereo, of the input's sample rate and bit depth (24-bit when the
input is floating point); its type follows its extension (.wav, .aif, .aiff, .flac). Rendering
goes on past the end of the input until echoes and reflections have died away. Paths and
values are read as UTF-8 text.

When a model file of the plug-in is missing or fails its checks, the plug-in passes its input
through dry; lumivox-render then stops with the plug-in's message (exit 4) and writes nothing,
unless --allow-dry asks for the dry render.

Options:
  --plugin bundle     the .vst3 bundle to load (default: the one this build made, else the
                      first Lumivox.vst3 in the system's VST3 folders)
  --set id=value      sets a parameter before rendering, in the units its text shows (the
                      unit may follow the number) or by a choice name (case-insensitive):
                      pan=60 (60 % right)  depth=25  delayTime="250 ms"  focal=Tight
                      outputGain=-3  environment="Small Wood Room"  divergenceManual=on
  --automate id=t:v,t:v,...
                      moves a parameter linearly between time points, applied before every
                      block: pan=0s:-100,4s:100   depth=0:0,2.5s:80   (times in s or ms)
  --load-state file   applies a state the plug-in saved (--save-state's file, or the
                      plug-in's own block from a host's project) before --set; a state the
                      plug-in would not take whole is an input error
  --save-state file   writes the plug-in's state once the settings are applied, as a host
                      saves it into a project
  --send file         also writes the "Reverb Send" output (turns sendToReverb on unless
                      it is set or automated)
  --plot file.png     draws levels, interaural level difference and automation over time
  --block N           block size in samples, 1 to 65536 (default 512)
  --rate R            renders at R Hz, 8000 to 384000, resampling the input (default: the
                      input's rate)
  --realtime          renders as a live host does, one block per block of wall time, with
                      the plug-in building kernels on its message thread (default: offline,
                      sample-accurate and identical on every run)
  --quiet             no progress bar and no summary
  --allow-dry         renders even when the plug-in's models fail to load: the output is
                      then the dry input (a warning says so)
  --list-params       prints every parameter: ID, name, range, default and current value
  --impulse file.wav  writes the stereo impulse response of the placement the --set options
                      make, instead of rendering a file: a unit impulse rendered offline,
                      as long as the plug-in's tail, trimmed of what follows below -120 dBFS,
                      as 32-bit float WAV at --rate (default 48000 Hz); with --send, the
                      send's response too. Load it into any convolver.

Every output (the render, --send, --plot, --impulse, --save-state) is written beside its
target under a hidden temporary name and put in place, all together, only when everything
succeeded. No two outputs may name the same file, nor the input.

Exit codes:
  0  done
  1  unexpected failure
  2  usage or parameter error (unknown option, parameter or choice; a value that is negative,
     malformed or out of range; two outputs naming one file)
  3  input error (missing, unreadable or not an audio file; a sample rate outside 8000 to
     384000 Hz; a state file the plug-in does not accept)
  4  plug-in error (the bundle does not load or refuses the bus layout; a model file is
     missing or damaged, without --allow-dry)
  5  output error (a file cannot be written)
  128+N  stopped by signal N (SIGINT, SIGTERM or SIGHUP; Ctrl+C or closing the console on
     Windows)
On any failure or stop, no output is written and no temporary file is left behind.
)";
}
