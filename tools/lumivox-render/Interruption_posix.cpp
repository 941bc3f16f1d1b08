#include "Interruption.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace
{
std::atomic<int> requestedSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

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
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    // Reads and writes carry on rather than fail half-done; the render sees the flag next block.
    action.sa_flags = SA_RESTART;
    for (auto s : stopSignals)
        sigaction (s, &action, nullptr);
}

bool requested() noexcept
{
    return requestedSignal.load() != 0;
}

void throwIfRequested()
{
    if (requested())
        throw Interrupted {};
}

void exitAsRequested()
{
    const int signalNumber = requestedSignal.load();
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
    _exit (128 + signalNumber);
}
} // namespace Interruption
