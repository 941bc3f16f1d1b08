// Tells the machine's stalls from a session's own overruns. One thread on each core, at the
// highest real-time priority, wakes on a fixed period and reports every wake-up that came late
// by more than a threshold. Nothing in a user process can hold such a thread off for long, so a
// late wake-up means the core itself was taken away (a virtual machine's host, the kernel): an
// audio cycle that overran at that moment overran whatever the plug-ins did.
//
//   StallProbe [--period-us P] [--threshold-us T]
//
// Runs until SIGINT or SIGTERM. Prints, on standard output,
//   STALL <time of the late wake-up, CLOCK_MONOTONIC us> <lateness us> <core>
// as they happen, and on leaving
//   PROBE <wake-ups> <longest lateness us> <threads made real-time> <cores>
// Exit codes: 0 success, 2 usage.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
std::atomic<bool> stopping { false };
std::mutex printing;

int64_t microseconds (const timespec& t)
{
    return (int64_t) t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

timespec fromMicroseconds (int64_t us)
{
    return { (time_t) (us / 1000000), (long) (us % 1000000) * 1000 };
}

int64_t now()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return microseconds (t);
}

struct CoreProbe
{
    int core = 0;
    bool realtime = false;
    int64_t wakeups = 0;
    int64_t longestLateness = 0;
};

void watch (CoreProbe& probe, int64_t period, int64_t threshold)
{
    cpu_set_t cores;
    CPU_ZERO (&cores);
    CPU_SET (probe.core, &cores);
    pthread_setaffinity_np (pthread_self(), sizeof cores, &cores);
    sched_param priority {};
    priority.sched_priority = sched_get_priority_max (SCHED_FIFO);
    probe.realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;

    int64_t due = now() + period;
    while (! stopping.load (std::memory_order_relaxed))
    {
        const auto wake = fromMicroseconds (due);
        while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR
               && ! stopping.load (std::memory_order_relaxed))
        {
        }
        const auto woke = now();
        const auto lateness = woke - due;
        ++probe.wakeups;
        probe.longestLateness = std::max (probe.longestLateness, lateness);
        if (lateness > threshold)
        {
            const std::lock_guard<std::mutex> lock (printing);
            std::printf ("STALL %lld %lld %d\n", (long long) woke, (long long) lateness, probe.core);
            std::fflush (stdout);
        }
        // After a stall the next wake-up is a period from now, not a burst catching up.
        due = std::max (due + period, woke + period / 2);
    }
}

bool readMicroseconds (const char* text, int64_t& value)
{
    char* end = nullptr;
    const auto parsed = std::strtoll (text, &end, 10);
    if (end == text || *end != '\0' || parsed <= 0 || parsed > 10000000)
        return false;
    value = parsed;
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    int64_t period = 1000;
    int64_t threshold = 500;
    for (int i = 1; i < argc; ++i)
    {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp (argv[i], "--period-us") == 0 && hasValue && readMicroseconds (argv[i + 1], period))
            ++i;
        else if (std::strcmp (argv[i], "--threshold-us") == 0 && hasValue && readMicroseconds (argv[i + 1], threshold))
            ++i;
        else
        {
            std::fprintf (stderr, "usage: StallProbe [--period-us P] [--threshold-us T]\n");
            return 2;
        }
    }

    // The signals go to this thread alone, which waits for them while the probes run.
    sigset_t endings;
    sigemptyset (&endings);
    sigaddset (&endings, SIGINT);
    sigaddset (&endings, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &endings, nullptr);

    const auto coreCount = (int) std::max (1L, sysconf (_SC_NPROCESSORS_ONLN));
    std::vector<CoreProbe> probes ((size_t) coreCount);
    std::vector<std::thread> threads;
    for (int core = 0; core < coreCount; ++core)
    {
        probes[(size_t) core].core = core;
        threads.emplace_back (watch, std::ref (probes[(size_t) core]), period, threshold);
    }

    int received = 0;
    sigwait (&endings, &received);
    stopping = true;
    for (auto& thread : threads)
        thread.join();

    int64_t wakeups = 0, longest = 0;
    int realtime = 0;
    for (const auto& probe : probes)
    {
        wakeups += probe.wakeups;
        longest = std::max (longest, probe.longestLateness);
        realtime += probe.realtime ? 1 : 0;
    }
    std::printf ("PROBE %lld %lld %d %d\n", (long long) wakeups, (long long) longest, realtime, coreCount);
    return 0;
}
