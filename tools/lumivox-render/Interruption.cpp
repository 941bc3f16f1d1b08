/*
 * Holds the one flag the signal handlers set, and lets the render poll it or turn it into an
 * exception.
 */
#include "Interruption.h"
#include "InterruptionRequest.h"

namespace Interruption
{
std::atomic<int> requestedSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

bool requested() noexcept
{
    return requestedSignal.load() != 0;
}

void throwIfRequested()
{
    if (requested())
        throw Interrupted {};
}
} // namespace Interruption
