/*
 * Checks each argument after the program's name as UTF-8 before making a string of it, so bytes
 * that are not text end in a usage error.
 */
#include "CommandLineArguments.h"

#include "ToolError.h"

#include <cstring>

juce::StringArray commandLineArguments (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
    {
        const auto length = (int) std::strlen (argv[i]);
        if (! juce::CharPointer_UTF8::isValidString (argv[i], length))
            fail (ExitCode::usage, "argument " + juce::String (i) + " is not UTF-8 text");
        arguments.add (juce::String::fromUTF8 (argv[i], length));
    }
    return arguments;
}
