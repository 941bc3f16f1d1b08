// Loads the built bundle into one process again and again, as a mix with the plug-in on many
// tracks does, and reports what each further prepared instance costs in resident memory and
// how long preparing it takes against the first; then the CPU all of them take together while
// they play and while they are silent. Figures, not pass or fail.
#include "HostSupport.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace
{
double residentMiB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

struct Load
{
    double coreShare = 0.0;               // the process's CPU time (every thread) over audio time
    double processBlockShare = 0.0;       // the calling thread's CPU time in the instances' processBlock calls
    double slowestCycleOverAverage = 0.0; // one host cycle (every instance's block) at its costliest
    double slowestBlockMs = 0.0;          // slowest single processBlock of any instance, wall clock
};

/** Every instance renders the same stretch of audio, block by block, as a host's graph does:
    each cycle gives every instance its block before the next cycle starts. */
Load playTogether (std::vector<std::unique_ptr<juce::AudioPluginInstance>>& plugins, int block, double seconds, bool silent)
{
    std::vector<juce::AudioBuffer<float>> buffers (plugins.size(), juce::AudioBuffer<float> (2, block));
    juce::MidiBuffer midi;
    juce::Random random (3);
    std::vector<float> noise (48000 + (size_t) block);
    for (auto& v : noise)
        v = 0.2f * (random.nextFloat() - 0.5f);

    const int cycles = (int) (seconds * 48000.0 / block);
    Load load;
    double inside = 0.0, slowestCycle = 0.0;
    const double cpuBefore = processCpuSeconds();
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        for (size_t i = 0; i < plugins.size(); ++i)
        {
            buffers[i].clear();
            if (! silent)
                buffers[i].copyFrom (0, 0, noise.data() + ((size_t) cycle * (size_t) block + 997 * i) % 48000, block);
        }

        const double cycleStarted = threadCpuSeconds();
        for (size_t i = 0; i < plugins.size(); ++i)
        {
            const auto started = std::chrono::steady_clock::now();
            plugins[i]->processBlock (buffers[i], midi);
            load.slowestBlockMs = std::max (load.slowestBlockMs,
                                            std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count());
        }
        const double spent = threadCpuSeconds() - cycleStarted;
        inside += spent;
        slowestCycle = std::max (slowestCycle, spent);
    }
    load.coreShare = (processCpuSeconds() - cpuBefore) / seconds;
    load.processBlockShare = inside / seconds;
    load.slowestCycleOverAverage = slowestCycle / (inside / cycles);
    return load;
}

struct GraphLoad
{
    double meanCycle = 0.0; // wall time of a cycle over its budget
    double slowestCycle = 0.0;
    double processBlockUs = 0.0; // one instance's processBlock, mean
};

/** The instances on `threads` process threads that take them in turn from one counter each
    cycle, as a DAW's graph does (an instance runs on whichever thread is free, so its state
    moves between cores), with the host's own work for each track between them: hostBytes of
    memory of its own touched, which pushes the instances' state out of the caches as a DAW's
    routing, automation and metering do. Without the plug-ins, the host's work alone. */
GraphLoad playOnGraphThreads (std::vector<std::unique_ptr<juce::AudioPluginInstance>>& plugins, int block, double seconds,
                              int threads, size_t hostBytes, bool withPlugins)
{
    std::vector<juce::AudioBuffer<float>> buffers (plugins.size(), juce::AudioBuffer<float> (2, block));
    juce::Random random (3);
    std::vector<float> noise (48000 + (size_t) block);
    for (auto& v : noise)
        v = 0.2f * (random.nextFloat() - 0.5f);

    const size_t hostFloats = hostBytes / sizeof (float);
    std::vector<float> hostMemory (hostFloats * plugins.size() + 1, 1.0f);
    std::atomic<float> hostResult { 0.0f };
    std::atomic<int> cycleStarted { -1 }, next { 0 }, finished { 0 };
    std::atomic<int64_t> insideNs { 0 };
    std::atomic<bool> quit { false };

    const auto runCycle = [&] (int cycle) {
        juce::MidiBuffer midi;
        for (int i = next.fetch_add (1); i < (int) plugins.size(); i = next.fetch_add (1))
        {
            float sum = 0.0f;
            float* own = hostMemory.data() + hostFloats * (size_t) i;
            for (size_t k = 0; k < hostFloats; k += 16) // a cache line each
            {
                sum += own[k];
                own[k] = sum * 1.0e-9f;
            }
            hostResult.store (sum, std::memory_order_relaxed);

            buffers[(size_t) i].copyFrom (0, 0, noise.data() + ((size_t) cycle * (size_t) block + 997 * (size_t) i) % 48000, block);
            if (withPlugins)
            {
                const auto started = std::chrono::steady_clock::now();
                plugins[(size_t) i]->processBlock (buffers[(size_t) i], midi);
                insideNs.fetch_add (std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - started).count());
            }
        }
        finished.fetch_add (1);
    };

    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back ([&] {
            for (int seen = -1; ! quit.load();)
                if (const int cycle = cycleStarted.load(); cycle != seen)
                    runCycle (seen = cycle);
        });

    const int cycles = (int) (seconds * 48000.0 / block);
    double total = 0.0, slowest = 0.0;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const auto started = std::chrono::steady_clock::now();
        next.store (0);
        finished.store (0);
        cycleStarted.store (cycle);
        runCycle (cycle);
        while (finished.load() < threads)
        {
        }
        const double spent = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        total += spent;
        slowest = std::max (slowest, spent);
    }
    quit.store (true);
    for (auto& helper : helpers)
        helper.join();

    const double budget = block / 48000.0;
    return { total / cycles / budget, slowest / budget,
             (double) insideNs.load() * 1.0e-3 / cycles / (double) plugins.size() };
}

double secondsToPrepare (juce::AudioPluginInstance& plugin)
{
    const auto started = std::chrono::steady_clock::now();
    plugin.prepareToPlay (48000.0, 256);
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int instances = argc > 1 ? juce::jmax (2, juce::String (argv[1]).getIntValue()) : 8;
    const int block = argc > 2 ? juce::jlimit (16, 4096, juce::String (argv[2]).getIntValue()) : 64;
    // "still": every instance Wide in the Courtyard at the centre without the echo, as the
    // Ardour load script sets its tracks.
    const bool still = argc > 3 && juce::String (argv[3]) == "still";
    // Another build's bundle, to compare two builds on one machine.
    const char* bundleOverride = std::getenv ("LUMIVOX_BUNDLE");

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    std::vector<double> prepareSeconds, residentAfter;
    const double residentBefore = residentMiB();

    for (int i = 0; i < instances; ++i)
    {
        juce::String error;
        auto plugin = HostSupport::loadPlugin (bundleOverride != nullptr ? juce::File (bundleOverride) : HostSupport::builtBundle(),
                                               48000.0, 256, error);
        if (plugin == nullptr)
        {
            std::fprintf (stderr, "InstanceScaling: %s\n", error.toRawUTF8());
            return 1;
        }
        prepareSeconds.push_back (secondsToPrepare (*plugin));

        // A few blocks, so every buffer the render path touches is resident.
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
        {
            buffer.clear();
            buffer.setSample (0, 0, 1.0f);
            plugin->processBlock (buffer, midi);
        }
        residentAfter.push_back (residentMiB());
        plugins.push_back (std::move (plugin));
    }

    std::printf ("instance  prepare (ms)  resident (MiB)\n");
    for (size_t i = 0; i < plugins.size(); ++i)
        std::printf ("%8zu  %12.1f  %14.1f\n", i + 1, prepareSeconds[i] * 1000.0, residentAfter[i]);

    const double perFurtherInstance = (residentAfter.back() - residentAfter.front()) / (double) (instances - 1);
    double laterPrepares = 0.0;
    for (size_t i = 1; i < prepareSeconds.size(); ++i)
        laterPrepares += prepareSeconds[i];
    laterPrepares /= (double) (prepareSeconds.size() - 1);

    std::printf ("\nbefore loading: %.1f MiB; first instance: +%.1f MiB\n", residentBefore, residentAfter.front() - residentBefore);
    std::printf ("each further prepared instance: %.2f MiB resident (goal: at most 8)\n", perFurtherInstance);
    std::printf ("prepareToPlay of a further instance against the first: %.3f (goal: at most 0.2)\n",
                 laterPrepares / prepareSeconds.front());

    // All of them playing noise at 48 kHz in blocks of 64 (or as asked), then silent once every
    // tail is over; in a room, with the echo, and each at a pan of its own (unless still).
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        auto& plugin = *plugins[i];
        plugin.releaseResources();
        for (auto* parameter : plugin.getParameters())
        {
            const auto name = parameter->getName (64);
            if (name == "Pan" && ! still)
                parameter->setValueNotifyingHost ((float) i / (float) plugins.size());
            else if (name == "Environment")
                parameter->setValueNotifyingHost (3.0f / 15.0f);
            else if (name == "Delay Time" && ! still)
                parameter->setValueNotifyingHost (0.3f);
        }
        plugin.setNonRealtime (false);
        plugin.prepareToPlay (48000.0, block);
    }
    playTogether (plugins, block, 1.0, false);
    const auto playing = playTogether (plugins, block, 5.0, false);
    playTogether (plugins, block, 2.0, true);
    const auto silent = playTogether (plugins, block, 5.0, true);
    const double budgetMs = 1000.0 * block / 48000.0;
    std::printf ("\n%d instances together at 48 kHz, blocks of %d (budget %.3f ms a block for all of them):\n",
                 instances, block, budgetMs);
    std::printf ("  playing: %5.1f %% of one core in their processBlock calls (goal for 64: under 50 %%), %.1f %% with the "
                 "process's other threads; slowest cycle %.2f x the average, slowest single block %.3f ms\n",
                 100.0 * playing.processBlockShare, 100.0 * playing.coreShare, playing.slowestCycleOverAverage,
                 playing.slowestBlockMs);
    std::printf ("  silent:  %5.2f %% of one core in their processBlock calls (goal for 64: under 3 %%), %.2f %% with the "
                 "process's other threads; slowest cycle %.2f x the average, slowest single block %.3f ms\n",
                 100.0 * silent.processBlockShare, 100.0 * silent.coreShare, silent.slowestCycleOverAverage,
                 silent.slowestBlockMs);
    std::printf ("  silent against playing: %.3f\n", silent.processBlockShare / playing.processBlockShare);

    constexpr size_t hostBytes = 128 * 1024;
    std::printf ("\nAs a DAW's graph runs them: two process threads taking the instances in turn, the host touching "
                 "%zu KiB of its own per track between them (three runs):\n",
                 hostBytes / 1024);
    for (int run = 0; run < 3; ++run)
    {
        const auto host = playOnGraphThreads (plugins, block, 3.0, 2, hostBytes, false);
        const auto all = playOnGraphThreads (plugins, block, 3.0, 2, hostBytes, true);
        std::printf ("  cycle %5.1f %% of the budget on average (the host alone: %4.1f %%), slowest %5.1f %%; "
                     "a processBlock %.1f us on average\n",
                     100.0 * all.meanCycle, 100.0 * host.meanCycle, 100.0 * all.slowestCycle, all.processBlockUs);
    }

    for (auto& plugin : plugins)
        plugin->releaseResources();
    return 0;
}
