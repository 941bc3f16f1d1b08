#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

/** A command-line tool of the project run as a child process, as a user runs it. */
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
};

/** Runs program with the arguments; `errorsOnly` captures standard error alone, else both
    streams; `environment` is set in the child only. The output goes through a file and the
    exit status comes from a blocking waitpid, so that a loaded machine can neither cut the
    output short nor lose the status. */
inline ToolRun runTool (const char* program, const juce::StringArray& arguments, bool errorsOnly = false,
                        const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    std::vector<std::string> words { program };
    for (const auto& a : arguments)
        words.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    const juce::TemporaryFile capture;
    const auto capturePath = capture.getFile().getFullPathName().toStdString();

    const pid_t pid = fork();
    if (pid < 0)
        return {};
    if (pid == 0)
    {
        const int fd = ::open (capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nullFd = ::open ("/dev/null", O_WRONLY);
        if (fd < 0 || nullFd < 0)
            _exit (127);
        dup2 (errorsOnly ? nullFd : fd, STDOUT_FILENO);
        dup2 (fd, STDERR_FILENO);
        for (const auto& [name, value] : environment)
            ::setenv (name.c_str(), value.c_str(), 1);
        execv (argv[0], argv.data());
        _exit (127);
    }

    int status = 0;
    while (waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return {};

    ToolRun run;
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    run.output = capture.getFile().loadFileAsString();
    return run;
}
