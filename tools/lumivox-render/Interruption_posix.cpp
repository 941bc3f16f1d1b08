#include "Interruption.h"
#include "InterruptionRequest.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace
{
using Interruption::requestedSignal;

constexpr int stopSignals[] = { SIGINT, SIGTERM, SIGHUP };

extern "C" void onStopSignal (int signalNumber)
{
    int none = 0;
    if (requestedSignal.compare_exchange_strong (none, signalNumber))
        return;

    // Asked twice: the user will not wait for the render to reach its next block.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}
} // namespace

namespace Interruption
{
void install()
{
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    // Reads and writes carry on rather than fail half-done; the render sees the flag next block.
    action.sa_flags = SA_RESTART;
    for (auto s : stopSignals)
        sigaction (s, &action, nullptr);
}

void exitAsRequested()
{
    const int signalNumber = requestedSignal.load();
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
    _exit (128 + signalNumber);
}
} // namespace Interruption
