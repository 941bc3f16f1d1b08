#pragma once

#include <juce_core/juce_core.h>

/** The arguments after the program's name, as the user typed them: UTF-8 bytes on POSIX,
    the wide-character command line on Windows (its narrow argv is in the console's code
    page). Empty arguments are kept: `--set ""` is a value, not nothing. Throws ToolError
    (usage) for an argument that is not text. */
juce::StringArray commandLineArguments (int argc, char* argv[]);
