#pragma once

#include <atomic>

namespace Interruption
{
/** The signal (or console event, as a signal number) that asked to stop, 0 until one does.
    Written by each platform's handler, which may touch nothing but a lock-free atomic. */
extern std::atomic<int> requestedSignal;
} // namespace Interruption
