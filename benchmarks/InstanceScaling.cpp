// Loads the built bundle into one process again and again, as a mix with the plug-in on many
// tracks does, and reports what each further prepared instance costs in resident memory and
// how long preparing it takes against the first; then the CPU all of them take together while
// they play and while they are silent. Figures, not pass or fail.
#include "HostSupport.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <memory>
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
    double coreShare = 0.0;         // the process's CPU time (every thread) over audio time
    double processBlockShare = 0.0; // the calling thread's CPU time in the instances' processBlock calls
    double slowestCycleOverAverage = 0.0; // one host cycle (every instance's block) at its costliest
    double slowestBlockMs = 0.0;    // slowest single processBlock of any instance, wall clock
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

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    std::vector<double> prepareSeconds, residentAfter;
    const double residentBefore = residentMiB();

    for (int i = 0; i < instances; ++i)
    {
        juce::String error;
        auto plugin = HostSupport::loadPlugin (HostSupport::builtBundle(), 48000.0, 256, error);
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

    // All of them playing noise at 48 kHz in blocks of 64, then silent once every tail is over;
    // in a room, with the echo, and each at a pan of its own.
    constexpr int block = 64;
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        auto& plugin = *plugins[i];
        plugin.releaseResources();
        for (auto* parameter : plugin.getParameters())
        {
            const auto name = parameter->getName (64);
            if (name == "Pan")
                parameter->setValueNotifyingHost ((float) i / (float) plugins.size());
            else if (name == "Environment")
                parameter->setValueNotifyingHost (3.0f / 15.0f);
            else if (name == "Delay Time")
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

    for (auto& plugin : plugins)
        plugin->releaseResources();
    return 0;
}
