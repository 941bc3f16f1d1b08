#include "Interruption.h"
#include "InterruptionRequest.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace
{
using Interruption::requestedSignal;

std::atomic<bool> cleanedUp { false };

// Windows calls this on a thread of its own.
BOOL WINAPI onConsoleEvent (DWORD event)
{
    int none = 0;
    switch (event)
    {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            requestedSignal.compare_exchange_strong (none, SIGINT);
            return TRUE;

        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends as soon as this returns: give the render a few seconds to
            // remove its temporary files first.
            requestedSignal.compare_exchange_strong (none, 1 /* SIGHUP */);
            for (int i = 0; i < 400 && ! cleanedUp.load(); ++i)
                Sleep (10);
            return TRUE;

        default:
            return FALSE;
    }
}
} // namespace

namespace Interruption
{
void install()
{
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
}

void exitAsRequested()
{
    cleanedUp = true;
    std::_Exit (128 + requestedSignal.load());
}
} // namespace Interruption
