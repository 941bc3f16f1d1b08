#pragma once

/** A request to stop from outside: SIGINT, SIGTERM or SIGHUP on POSIX; Ctrl+C, Ctrl+Break or
    closing the console on Windows. The handler only records the request (it is async-signal
    safe); the render polls it, unwinds, which removes its temporary files, and then ends the
    process as the request asked. A second signal ends the process at once. */
namespace Interruption
{
/** Installs the handlers; once, from main, before any output is opened. */
void install();

/** Whether a stop was asked for. Any thread; lock-free. */
bool requested() noexcept;

/** Throws Interrupted when a stop was asked for. */
void throwIfRequested();

/** Thrown by throwIfRequested; caught by main once everything has unwound. */
struct Interrupted
{
};

/** Ends the process with the asked-for signal's conventional status (128 + its number):
    re-raised with its default action on POSIX, as the exit code on Windows. Call only once
    the outputs are cleaned up. */
[[noreturn]] void exitAsRequested();
} // namespace Interruption
