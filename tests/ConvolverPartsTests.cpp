#include "dsp/KernelMailbox.h"
#include "dsp/PartitionedConvolverLayout.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
bool isPowerOfTwo (int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

struct LayoutCase
{
    int headSize;
    int maxKernelLength;
    int typicalKernelLength = 0;
};

std::string describe (const LayoutCase& c)
{
    return "head " + std::to_string (c.headSize) + ", " + std::to_string (c.maxKernelLength) + " taps, mostly "
         + std::to_string (c.typicalKernelLength);
}
} // namespace

// What the engine's exactness and zero latency rest on, for heads a host may ask for (odd ones
// and out-of-range ones included) and kernels from one tap to several seconds at 192 kHz.
TEST (ConvolverLayout, PartitionsCoverTheKernelOnceFromTheFirstTapWithTimeForEachLevel)
{
    const LayoutCase cases[] = { { 16, 1 }, { 16, 5000 }, { 64, 24000 }, { 100, 24000 }, { 256, 24000 }, { 256, 96000 }, { 32, 4097 }, { 1, 300 }, { 4096, 10000 }, { 8192, 3 }, { 2048, 96000 }, { 512, 200000 }, { 256, 24000, 4096 }, { 64, 24000, 4096 }, { 32, 96000, 16384 }, { 16, 5000, 100 }, { 512, 200000, 3000 }, { 128, 44100, 3764 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c));
        const auto layout = PartitionedConvolver::Layout::plan (3, c.maxKernelLength, c.headSize, c.typicalKernelLength);
        const int head = layout.headSize;
        ASSERT_TRUE (isPowerOfTwo (head));
        EXPECT_GE (head, 16);
        EXPECT_LE (head, PartitionedConvolver::largestPartition);
        EXPECT_EQ (layout.numOutputs, 3 * PartitionedConvolver::channelsPerSlot);
        ASSERT_FALSE (layout.levels.empty());

        // The head starts at the first tap: a sample contributes to the call it enters.
        EXPECT_EQ (layout.levels[0].size, head);
        EXPECT_EQ (layout.levels[0].start, 0);

        int64_t end = 0;
        for (size_t l = 0; l < layout.levels.size(); ++l)
        {
            SCOPED_TRACE ("level " + std::to_string (l));
            const auto& level = layout.levels[l];
            EXPECT_EQ (level.start, end) << "a gap or an overlap between partitions";
            EXPECT_GE (level.segments, 1);
            EXPECT_LT (level.start, layout.maxKernelLength) << "a level past the kernel";
            EXPECT_TRUE (isPowerOfTwo (level.size));
            EXPECT_EQ (level.size % head, 0);
            EXPECT_EQ (level.blocksPerPeriod, level.size / head);
            EXPECT_GE (level.fdlDepth, level.segments);
            if (l > 0)
            {
                EXPECT_GE (level.size, layout.levels[l - 1].size);
                // Its output for a period is due a whole period after that period's input.
                EXPECT_GE (level.start, 2 * (int64_t) level.size);
                EXPECT_LT (level.inputBlock, level.blocksPerPeriod);
            }
            EXPECT_TRUE (isPowerOfTwo (level.outputRingSize));
            EXPECT_GE (level.outputRingSize, level.start + head);
            end = level.start + (int64_t) level.segments * level.size;
        }
        EXPECT_GE (end, layout.maxKernelLength);
        EXPECT_LT (end - layout.maxKernelLength, layout.levels.back().size) << "a whole partition of nothing";

        EXPECT_TRUE (isPowerOfTwo (layout.inputRingSize));
        EXPECT_GE (layout.inputRingSize, 2 * layout.levels.back().size + head) << "a window of the largest size overwritten";
        EXPECT_EQ (layout.longestPeriodBlocks, layout.levels.back().blocksPerPeriod);
    }
}

namespace
{
std::string sizesOf (const PartitionedConvolver::Layout& layout)
{
    std::string sizes;
    for (const auto& level : layout.levels)
        sizes += (sizes.empty() ? "" : " ") + std::to_string (level.size) + "x" + std::to_string (level.segments);
    return sizes;
}
} // namespace

// A size that a kernel barely reaches costs a whole period's transforms for a few partitions:
// the plan then gives the size before it more partitions, for the kernels mostly played and
// the longest one together.
TEST (ConvolverLayout, TakesTheSizesThatCostLeast)
{
    const struct
    {
        LayoutCase layout;
        int typicalKernelLength;
        const char* sizes;
    } cases[] = {
        // Rooms of 4096 taps at 48 kHz fit in the head, or in one size past it; the longest
        // kernel goes on in partitions of 1024, never starting a 4096 or a 2048 for its end.
        { { 256, 24000 }, 4096, "256x16 1024x20" },
        { { 64, 24000 }, 4096, "64x8 256x14 1024x20" },
        { { 128, 24000 }, 4096, "128x8 512x45" },
        { { 256, 24000 }, 0, "256x8 1024x22" },
        { { 256, 24000 }, 100000, "256x8 1024x22" }, // more than the longest counts as the longest
        // The same rooms at 192 kHz, where the longest kernel needs all sizes.
        { { 32, 96000 }, 16384, "32x8 128x6 512x30 1024x78" },
        { { 32, 96000 }, 0, "32x8 128x6 512x2 1024x92" },
        { { 256, 96000 }, 0, "256x8 1024x6 4096x22" },
        // Short kernels alone.
        { { 256, 4096 }, 0, "256x16" },
        { { 64, 4096 }, 0, "64x8 256x14" },
        { { 16, 100 }, 0, "16x7" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sizesOf (PartitionedConvolver::Layout::plan (2, c.layout.maxKernelLength, c.layout.headSize,
                                                                c.typicalKernelLength)),
                   c.sizes)
            << describe ({ c.layout.headSize, c.layout.maxKernelLength, c.typicalKernelLength });
}

TEST (ConvolverLayout, IsTheOneTheEnginePreparesWith)
{
    PartitionedConvolver engine;
    for (const auto& c : { LayoutCase { 64, 24000 }, LayoutCase { 256, 96000 } })
    {
        SCOPED_TRACE (describe (c));
        const auto layout = PartitionedConvolver::Layout::plan (2, c.maxKernelLength, c.headSize);
        engine.prepare (2, c.maxKernelLength, c.headSize);
        EXPECT_EQ (engine.getHeadSize(), layout.headSize);
        EXPECT_EQ (engine.getLongestPartition(), layout.levels.back().size);
        EXPECT_EQ (engine.getMaxKernelLength(), layout.maxKernelLength);
    }
}

namespace
{
/** Counts the live ones, so that a leak or a double delete shows. */
struct CountedKernel
{
    static inline int alive = 0;
    int id;
    explicit CountedKernel (int i) : id (i) { ++alive; }
    ~CountedKernel() { --alive; }
};

using Mailbox = KernelMailbox<CountedKernel, 2>;
} // namespace

TEST (KernelMailbox, EveryKernelIsDeletedOnceAndNeverByTheTaker)
{
    CountedKernel::alive = 0;
    {
        Mailbox mailbox;
        mailbox.post (0, new CountedKernel (1));
        mailbox.post (0, new CountedKernel (2)); // displaces one never taken
        EXPECT_EQ (CountedKernel::alive, 1);
        ASSERT_TRUE (mailbox.hasMail (0));
        EXPECT_FALSE (mailbox.hasMail (1));

        std::unique_ptr<CountedKernel> taken (mailbox.take (0));
        ASSERT_NE (taken, nullptr);
        EXPECT_EQ (taken->id, 2);
        EXPECT_EQ (mailbox.take (0), nullptr);

        mailbox.retire (taken.release());
        EXPECT_EQ (CountedKernel::alive, 1) << "the audio thread's side freed memory";
        mailbox.release();
        EXPECT_EQ (CountedKernel::alive, 0);

        mailbox.post (1, new CountedKernel (3));
        mailbox.retire (new CountedKernel (4));
    }
    EXPECT_EQ (CountedKernel::alive, 0) << "waiting or retired kernels outlived their mailbox";
}

// After canTake() a take may retire two kernels (the one it displaces and a stray one).
TEST (KernelMailbox, TakingStopsBeforeTheRetiredQueueOverflows)
{
    CountedKernel::alive = 0;
    Mailbox mailbox;
    int retired = 0;
    while (mailbox.canTake())
    {
        mailbox.retire (new CountedKernel (retired++));
        mailbox.retire (new CountedKernel (retired++));
        ASSERT_LT (retired, 1000);
    }
    EXPECT_GT (retired, 2);
    EXPECT_EQ (CountedKernel::alive, retired);
    mailbox.release();
    EXPECT_EQ (CountedKernel::alive, 0) << "a retired kernel was overwritten before it was freed";
    EXPECT_TRUE (mailbox.canTake());
}
