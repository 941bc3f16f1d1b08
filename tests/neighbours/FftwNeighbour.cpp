// A host process with another FFTW user in it: a thread that plans and destroys transforms
// through the process's libfftw3f from before the first Lumivox instance exists until the end,
// as a convolution reverb or the host itself may, while host threads create, prepare, play and
// release instances of the bundle. Exits 0 when the run ends clean; a planner shared with the
// neighbour shows as a heap corruption abort or a crash.
//
//   FftwNeighbour [SECONDS] [BUNDLE]
#include "HostSupport.h"

#include <fftw3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's own dispatch step on Linux: the host's message thread must go on delivering while host
// threads wait for the message manager's lock.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Plans, runs and destroys transforms of changing sizes until stopped, never locking: it
    knows of no other FFTW user, as a neighbour in a host's process does not. */
class PlanningNeighbour
{
public:
    PlanningNeighbour() : thread ([this] { run(); }) {}

    ~PlanningNeighbour()
    {
        stopping = true;
        thread.join();
    }

    long plansMade() const noexcept { return made.load(); }

private:
    void run()
    {
        std::vector<float> time (1 << 14, 0.25f);
        std::vector<fftwf_complex> spectrum ((1 << 13) + 1);
        unsigned seed = 12345;
        while (! stopping)
        {
            seed = seed * 1103515245u + 12345u;
            // Powers of two and three times them reach different parts of the planner;
            // measuring small sizes keeps it busy with trial plans.
            const int size = ((seed >> 8) % 3 == 0 ? 3 : 4) << ((seed >> 12) % 11);
            const unsigned flags = size <= 512 && (seed >> 20) % 2 == 0 ? FFTW_MEASURE : FFTW_ESTIMATE;
            auto forward = fftwf_plan_dft_r2c_1d (size, time.data(), spectrum.data(), flags);
            auto inverse = fftwf_plan_dft_c2r_1d (size, spectrum.data(), time.data(), flags);
            if (forward != nullptr && inverse != nullptr)
            {
                std::fill (time.begin(), time.begin() + size, 0.25f);
                fftwf_execute (forward);
                fftwf_execute (inverse);
            }
            if (forward != nullptr)
                fftwf_destroy_plan (forward);
            if (inverse != nullptr)
                fftwf_destroy_plan (inverse);
            ++made;
        }
    }

    std::atomic<bool> stopping { false };
    std::atomic<long> made { 0 };
    std::thread thread;
};

/** What a host thread does with one instance: prepares it at changing settings, plays noise
    through it and releases it. False when the output is not finite. */
bool driveInstance (juce::AudioPluginInstance& plugin, unsigned seed)
{
    static constexpr double rates[] = { 44100.0, 48000.0 };
    static constexpr int blocks[] = { 32, 64, 128, 256, 512, 1024, 2048, 4096 };
    juce::Random random ((juce::int64) seed);
    bool finite = true;
    for (int round = 0; round < 3; ++round)
    {
        const double rate = rates[random.nextInt (2)];
        const int block = blocks[random.nextInt ((int) std::size (blocks))];
        plugin.setRateAndBufferSizeDetails (rate, block);
        plugin.prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < 4; ++b)
        {
            buffer.clear();
            for (int i = 0; i < block; ++i)
                buffer.setSample (0, i, random.nextFloat() - 0.5f);
            plugin.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    finite = finite && std::isfinite (buffer.getSample (c, i));
        }
        plugin.releaseResources();
    }
    return finite;
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 4.0;
    juce::ScopedJuceInitialiser_GUI juce;
    const auto bundle = argc > 2 ? juce::File (juce::String::fromUTF8 (argv[2])) : HostSupport::builtBundle();

    PlanningNeighbour neighbour;
    while (neighbour.plansMade() < 20)
        std::this_thread::yield();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    int cycles = 0;
    bool finite = true;
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
        for (int i = 0; i < 2; ++i)
        {
            juce::String error;
            auto plugin = HostSupport::loadPlugin (bundle, 48000.0, 512, error);
            if (plugin == nullptr)
            {
                std::fprintf (stderr, "FftwNeighbour: %s\n", error.toRawUTF8());
                return 1;
            }
            instances.push_back (std::move (plugin));
        }

        std::atomic<bool> allFinite { true };
        std::atomic<size_t> driven { 0 };
        std::vector<std::thread> hostThreads;
        for (size_t i = 0; i < instances.size(); ++i)
            hostThreads.emplace_back ([&, i] {
                if (! driveInstance (*instances[i], (unsigned) (cycles * 7 + (int) i)))
                    allFinite = false;
                ++driven;
            });
        while (driven < instances.size())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        for (auto& t : hostThreads)
            t.join();
        finite = finite && allFinite;
        instances.clear();
        ++cycles;
    }

    std::printf ("FftwNeighbour: %d cycles of two instances beside %ld plans of the neighbour%s\n", cycles,
                 neighbour.plansMade(), finite ? "" : ", output NOT finite");
    return finite ? 0 : 1;
}
