/*
 * Ignores main's parameters and splits the process's wide command line instead, skipping the
 * program's name. The words share one allocation, released with LocalFree once each has been
 * copied into a string.
 */
#include "CommandLineArguments.h"

#include "ToolError.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

juce::StringArray commandLineArguments (int, char*[])
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW (GetCommandLineW(), &count);
    if (words == nullptr)
        fail (ExitCode::usage, "cannot read the command line");

    juce::StringArray arguments;
    for (int i = 1; i < count; ++i)
        arguments.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (words[i]))));

    LocalFree (words);
    return arguments;
}
