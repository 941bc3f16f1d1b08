// Loads the built bundle into one process again and again, as a mix with the plug-in on many
// tracks does, and reports what each further prepared instance costs in resident memory and
// how long preparing it takes against the first. Figures, not pass or fail.
#include "HostSupport.h"

#include <juce_events/juce_events.h>

#include <chrono>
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

    for (auto& plugin : plugins)
        plugin->releaseResources();
    return 0;
}
