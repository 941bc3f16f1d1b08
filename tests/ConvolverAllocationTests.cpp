// The engine's audio-thread calls never reach the C allocator (malloc and its relatives are
// replaced and counted for this whole program).

#include "AllocationInterposer.h"
#include "ConvolutionTestSignals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
using namespace ConvolutionTestSignals;
using AllocationInterposer::counted;
using AllocationInterposer::CountingScope;

// Guards the other test: a count of zero there means something only if allocator calls are really
// counted.
TEST (ConvolverAllocations, TheInterposerSeesTheAllocator)
{
    long seen = 0;
    {
        const CountingScope scope;
        auto* p = std::malloc (64);
        std::free (p);
        auto v = std::make_unique<std::vector<float>> (1000);
        v.reset();
        seen = counted.load();
    }
    // Six calls are written above: malloc and free, then two allocations and two frees for the
    // vector object and its storage. Four remain if the compiler drops the unused malloc and free
    // pair.
    EXPECT_GE (seen, 4);
}

TEST (ConvolverAllocations, ProcessAndResetNeverAllocateAtAnyBlockSize)
{
    constexpr int largestBlock = 65536;
    const auto input = noise ((size_t) largestBlock, 7);
    const auto longKernel = kernelChannel (24000, 1);
    const auto shortKernel = kernelChannel (4096, 2);
    const float* longChannels[] = { longKernel.data(), longKernel.data() };
    const float* shortChannels[] = { shortKernel.data(), shortKernel.data() };

    PartitionedConvolver engine;
    engine.prepare (6, 24000, PartitionedConvolver::headSizeFor (largestBlock));
    for (int slot = 0; slot < 6; ++slot)
        engine.install (slot, engine.makeKernel (slot < 4 ? longChannels : shortChannels, 2, slot < 4 ? 24000 : 4096));

    // Inputs, outputs and pointer lists are all allocated before counting starts.
    std::vector<std::vector<float>> outputs (12, std::vector<float> ((size_t) largestBlock));
    std::vector<float*> all, some (12, nullptr);
    for (auto& o : outputs)
        all.push_back (o.data());
    // Every second pair of outputs stays null, so going from this list to the full one changes
    // which outputs are wanted.
    for (int o : { 0, 1, 4, 5, 8, 9 })
        some[(size_t) o] = outputs[(size_t) o].data();

    long allocations = 0;
    for (const int blockSize : { largestBlock, 1, 7, 1000, largestBlock, 4096, largestBlock })
    {
        // Kernels arrive (made and handed over on this thread, uncounted) between the calls.
        engine.install (1, engine.makeKernel (shortChannels, 2, 4096));
        // In the first round slot 1 goes from 24000 to 4096 taps and slot 4 the other way; later
        // rounds keep those lengths.
        engine.install (4, engine.makeKernel (longChannels, 2, 24000));

        // Opened after the installs because making kernels may allocate. It zeroes the counter
        // each round, hence the running total. Freeing a non-null pointer counts too, so deleting
        // a displaced kernel during these calls would also fail the test.
        const CountingScope scope;
        engine.process (input.data(), some.data(), blockSize); // slots starting and stopping
        engine.process (input.data(), all.data(), blockSize);
        engine.process (outputs[0].data(), all.data(), blockSize); // in place
        engine.reset();
        engine.process (input.data(), all.data(), blockSize);
        allocations += counted.load();
    }

    EXPECT_EQ (allocations, 0);
    // Called outside any counting scope, so memory freed here does not count.
    engine.releaseRetiredKernels();
}
} // namespace
