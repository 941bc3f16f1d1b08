// The engine alone as a moving source drives the processor's: every 50 ms a builder thread
// makes a new focal and room kernel from the input history and installs them in the pending
// slots, which then run unheard for the processor's warm-up (its priming spread over it) and
// beside the active ones for a 40 ms crossfade, and take over; the echo runs throughout.
// Times every process() call back to back and sets the calls that take a kernel against the
// others, measured in the same run: a call that takes a kernel should cost about what any
// other does, and so should the calls after it, over which its priming is spread. Figures,
// not pass or fail.
//
//   KernelArrivalCost [seconds=20]
#include "dsp/PartitionedConvolver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace
{
struct Spread
{
    double median = 0.0, p99 = 0.0, worst = 0.0;
};

Spread spreadOf (std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort (v.begin(), v.end());
    const auto at = [&] (double q) { return v[(size_t) (q * (double) (v.size() - 1))]; };
    return { at (0.5), at (0.99), v.back() };
}

void run (int rate, int block, double seconds)
{
    const double scale = rate / 48000.0;
    const int echoLength = (int) (24000 * scale), roomLength = (int) (4096 * scale);
    PartitionedConvolver engine;
    engine.prepare (6, echoLength, PartitionedConvolver::headSizeFor (block), roomLength);

    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto decaying = [&engine] (std::mt19937& r, int length) {
        std::uniform_real_distribution<float> n (-1.0f, 1.0f);
        std::array<std::vector<float>, 2> channels;
        for (auto& c : channels)
        {
            c.resize ((size_t) length);
            for (int i = 0; i < length; ++i)
                c[(size_t) i] = n (r) * std::exp (-4.0f * (float) i / (float) length);
        }
        const float* pointers[] = { channels[0].data(), channels[1].data() };
        return engine.makeKernel (pointers, 2, length);
    };
    engine.install (0, decaying (random, echoLength));
    engine.install (2, decaying (random, roomLength));
    engine.install (4, decaying (random, roomLength));

    // The builder: asked for a pair of kernels for the pending slots, it makes and installs them
    // and says so; the audio side's next call takes them.
    std::atomic<int> requestedSlots { -1 }, installed { 0 };
    std::atomic<bool> done { false };
    std::thread builder ([&] {
        std::mt19937 builderRandom (2);
        while (! done.load())
        {
            const int pending = requestedSlots.exchange (-1);
            if (pending < 0)
            {
                std::this_thread::sleep_for (std::chrono::microseconds (200));
                continue;
            }
            engine.install (2 + pending, decaying (builderRandom, roomLength));
            engine.install (4 + pending, decaying (builderRandom, roomLength));
            engine.releaseRetiredKernels();
            installed.store (1, std::memory_order_release);
        }
    });

    std::vector<float> input ((size_t) block);
    std::array<std::vector<float>, 12> outputs;
    for (auto& o : outputs)
        o.resize ((size_t) block);

    const int calls = (int) (seconds * rate / block), every = (int) (0.05 * rate) / block;
    // The processor's warm-up before a move's crossfade: four blocks, or up to 10 ms for a
    // period of the largest partitions.
    const int warmUp = std::max (4 * block, std::min (engine.getLongestPartition(), (int) (0.01 * rate)));
    std::vector<double> arriving, others;
    // The calls after one that takes a kernel: where the priming it deferred lands.
    constexpr int followed = 8;
    std::array<std::vector<double>, followed> afterArrival;
    int sinceArrival = followed;
    int active = 0, fadeLeft = 0, sinceRequest = 0;
    bool building = false;
    for (int n = 0; n < calls; ++n)
    {
        for (auto& x : input)
            x = 0.3f * noise (random);
        // As the processor does, no request while the last one is being built or crossfaded:
        // a kernel must never land in a slot that is heard.
        if (++sinceRequest >= every && ! building && fadeLeft == 0)
        {
            sinceRequest = 0;
            building = true;
            requestedSlots.store (1 - active);
        }
        const bool arrival = installed.exchange (0, std::memory_order_acquire) != 0;
        if (arrival)
        {
            building = false;
            engine.setUnheardFor (3 - active, warmUp - block);
            engine.setUnheardFor (5 - active, warmUp - block);
            fadeLeft = (warmUp + (int) (0.04 * rate)) / block;
        }

        std::array<float*, 12> routed {};
        const auto route = [&] (int slot) {
            routed[(size_t) (2 * slot)] = outputs[(size_t) (2 * slot)].data();
            routed[(size_t) (2 * slot + 1)] = outputs[(size_t) (2 * slot + 1)].data();
        };
        route (0);
        route (2 + active);
        route (4 + active);
        if (fadeLeft > 0)
        {
            route (3 - active);
            route (5 - active);
            if (--fadeLeft == 0)
                active = 1 - active;
        }

        const auto start = std::chrono::steady_clock::now();
        engine.process (input.data(), routed.data(), block);
        const auto took = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
        sinceArrival = arrival ? 0 : sinceArrival + 1;
        if (n >= calls / 10) // past the start-up
        {
            (arrival ? arriving : others).push_back (took);
            if (sinceArrival < followed)
                afterArrival[(size_t) sinceArrival].push_back (took);
        }
    }
    done.store (true);
    builder.join();

    const auto steady = spreadOf (others), arrival = spreadOf (arriving);
    std::printf ("%3d kHz / %-4d  other calls: median %6.1f us, p99 %6.1f us | arrival calls (%zu): median %6.1f us, "
                 "slowest %6.1f us | arrival median / other median %5.2f\n",
                 rate / 1000, block, steady.median, steady.p99, arriving.size(), arrival.median, arrival.worst,
                 arrival.median / steady.median);
    std::printf ("%14s the calls from it on, median / p99 (us):", "");
    for (const auto& costs : afterArrival)
    {
        const auto s = spreadOf (costs);
        std::printf (" %5.1f / %5.1f", s.median, s.p99);
    }
    std::printf ("\n");
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (2.0, std::atof (argv[1])) : 20.0;
    std::printf ("the engine alone, calls back to back; kernels arriving every 50 ms, a warm-up and a 40 ms crossfade\n");
    run (48000, 64, seconds);
    run (48000, 256, seconds);
    run (192000, 32, seconds);
    return 0;
}
