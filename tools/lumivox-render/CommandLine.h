#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** What the command line asks for, before anything is opened. */
struct RenderOptions
{
    /** "id=value" of --set, or "id=time:value,..." of --automate, split at the first '='. */
    struct Assignment
    {
        juce::String id;
        juce::String value;
    };

    juce::File input, output;
    juce::File sendOutput;    // "Reverb Send" file; none when it does not exist as a path
    juce::File plotOutput;    // PNG; none when empty
    juce::File impulseOutput; // --impulse: the placement's impulse response instead of a render
    juce::File plugin;        // the bundle to load
    juce::File stateInput;    // --load-state: a saved plug-in state applied before --set
    juce::File stateOutput;   // --save-state: the plug-in's state once the settings are applied
    std::vector<Assignment> settings;
    std::vector<Assignment> automation;
    int blockSize = 512;
    double sampleRate = 0.0; // 0: the input file's own rate
    bool realtime = false;
    bool quiet = false;
    bool listParameters = false;
    bool allowDry = false; // render the dry input when the plug-in's models fail to load
    bool showHelp = false, showVersion = false;

    bool wantsSend() const { return sendOutput != juce::File(); }
    bool wantsPlot() const { return plotOutput != juce::File(); }
    bool wantsImpulse() const { return impulseOutput != juce::File(); }
};

/** Reads the arguments after the program name, empty ones included. Throws ToolError (usage)
    on anything it cannot take, naming the argument. */
RenderOptions parseCommandLine (const juce::StringArray& arguments, const juce::File& defaultPlugin);

/** The text of --help, exit codes included. */
juce::String helpText();
