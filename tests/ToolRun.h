#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

/** A command-line tool of the project run as a child process, as a user runs it. */
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
    long peakResidentBytes = 0; // the child's largest resident set
};

using ToolEnvironment = std::vector<std::pair<std::string, std::string>>;

/** A tool started as a child process: `errorsOnly` captures standard error alone, else both
    streams; `environment` is set in the child only. The output goes through a file and the
    exit status comes from a blocking wait, so that a loaded machine can neither cut the
    output short nor lose the status. */
class StartedTool
{
public:
    StartedTool (const char* program, const juce::StringArray& arguments, bool errorsOnly = false,
                 const ToolEnvironment& environment = {})
    {
        std::vector<std::string> words { program };
        for (const auto& a : arguments)
            words.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());
        argv.push_back (nullptr);

        const auto capturePath = capture.getFile().getFullPathName().toStdString();
        child = fork();
        if (child == 0)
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
    }

    ~StartedTool()
    {
        if (child > 0)
        {
            ::kill (child, SIGKILL);
            wait();
        }
    }

    StartedTool (const StartedTool&) = delete;
    StartedTool& operator= (const StartedTool&) = delete;

    bool started() const noexcept { return child > 0; }
    pid_t pid() const noexcept { return child; }

    /** True once the child has ended; it is then waited for. */
    bool hasEnded()
    {
        int status = 0;
        struct rusage usage
        {
        };
        if (child <= 0 || wait4 (child, &status, WNOHANG, &usage) != child)
            return child <= 0;
        finish (status, usage);
        return true;
    }

    /** Waits for the child to end; a death by signal N reads as 128 + N, as a shell reports it. */
    ToolRun wait()
    {
        int status = 0;
        struct rusage usage
        {
        };
        while (child > 0)
        {
            if (wait4 (child, &status, 0, &usage) == child)
                finish (status, usage);
            else if (errno != EINTR)
                child = -1;
        }
        result.output = capture.getFile().loadFileAsString();
        return result;
    }

private:
    void finish (int status, const struct rusage& usage)
    {
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        result.peakResidentBytes = usage.ru_maxrss * 1024L;
        child = -1;
    }

    const juce::TemporaryFile capture;
    pid_t child = -1;
    ToolRun result;
};

/** Runs program with the arguments to its end; as StartedTool. */
inline ToolRun runTool (const char* program, const juce::StringArray& arguments, bool errorsOnly = false,
                        const ToolEnvironment& environment = {})
{
    StartedTool tool (program, arguments, errorsOnly, environment);
    if (! tool.started())
        return {};
    return tool.wait();
}
