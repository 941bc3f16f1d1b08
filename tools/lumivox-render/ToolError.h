#pragma once

#include <juce_core/juce_core.h>

/** Exit codes of lumivox-render; a failure is one line on standard error and one of these. */
enum class ExitCode
{
    ok = 0,
    usage = 2,  // command line, parameter, choice or range
    input = 3,  // input file missing, unreadable or empty
    plugin = 4, // bundle that does not load or refuses the buses
    output = 5  // an output file that cannot be written
};

/** Thrown by every unit of the tool; Main turns it into the message and the exit code. */
struct ToolError
{
    ExitCode code;
    juce::String message;
};

[[noreturn]] inline void fail (ExitCode code, const juce::String& message)
{
    throw ToolError { code, message };
}
