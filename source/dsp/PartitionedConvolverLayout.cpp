#include "dsp/PartitionedConvolverLayout.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

// Any thread: a pure function of the preparation's sizes, with no state of its own. It keeps
// the invariants listed on Layout (PartitionedConvolverLayout.h), the checkable ones asserted.

namespace
{
int nextPowerOfTwo (int64_t n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

/** Sizes and partition counts of the levels, before their derived fields. Each level takes the
    fewest partitions that leave the next one 2N in; the last one covers the rest. */
std::vector<std::pair<int, int>> segmentCounts (int maxKernelLength, int headSize, int lastSize)
{
    std::vector<std::pair<int, int>> counts;
    int size = headSize;
    int64_t start = 0;
    while (start < maxKernelLength)
    {
        const int next = std::min (size * 4, lastSize);
        const auto remaining = (int64_t) maxKernelLength - start;
        int segments = (int) ((remaining + size - 1) / size);
        if (size < lastSize)
            segments = std::min (segments, (int) std::max<int64_t> (1, (2 * (int64_t) next - start + size - 1) / size));
        counts.emplace_back (size, segments);
        start += (int64_t) segments * size;
        size = next;
    }
    return counts;
}

/** Estimated work per head block for one stereo kernel of maxKernelLength taps, in about the
    instructions the engine spends: per period of each size, the input transform and one inverse
    per channel (the staged transforms), and a product per partition, bin and channel. */
double costPerHeadBlock (const std::vector<std::pair<int, int>>& counts, int headSize)
{
    constexpr double perTransformUnit = 1.3; // per size * log2 (2 * size), as measured
    constexpr double perProductBin = 0.7;
    constexpr int channels = PartitionedConvolver::channelsPerSlot;
    double cost = 0.0;
    for (const auto& [size, segments] : counts)
    {
        const double transforms = (1 + channels) * perTransformUnit * size * std::log2 (2.0 * size);
        const double products = channels * perProductBin * (double) segments * (size + 1);
        cost += (transforms + products) * headSize / size;
    }
    return cost;
}
} // namespace

PartitionedConvolver::Layout PartitionedConvolver::Layout::plan (int numSlots, int maxKernelLength, int headSize)
{
    headSize = std::clamp (nextPowerOfTwo (std::max (headSize, 16)), 16, largestPartition);
    maxKernelLength = std::max (maxKernelLength, 1);

    Layout made;
    made.headSize = headSize;
    made.maxKernelLength = maxKernelLength;
    made.numOutputs = numSlots * channelsPerSlot;

    // Each partition size starts at least twice its size into the kernel: its transforms for
    // one period can then be spread over the head blocks of the next period. A block costs at
    // most one transform of the largest size more than the average, so small heads (cheap
    // blocks) get a smaller largest size. A larger size saves products but adds transforms: a
    // kernel that a size barely reaches is cheaper with more partitions of the size before it,
    // so the last size is the one that costs least for a kernel of the longest length.
    const int largest = std::min (largestPartition, std::max (headSize, headSize * 32));
    auto counts = segmentCounts (maxKernelLength, headSize, largest);
    auto cost = costPerHeadBlock (counts, headSize);
    for (int lastSize = largest / 2; lastSize >= headSize; lastSize /= 2)
    {
        auto fewer = segmentCounts (maxKernelLength, headSize, lastSize);
        const auto fewerCost = costPerHeadBlock (fewer, headSize);
        if (fewerCost < cost)
            std::tie (counts, cost) = std::pair { std::move (fewer), fewerCost };
    }

    int64_t start = 0;
    for (const auto& [size, segments] : counts)
    {
        Level level;
        level.size = size;
        level.start = start;
        level.segments = segments;
        level.bins = size + 1;
        level.binsPadded = paddedBins (level.bins);
        level.fdlDepth = segments + (int) ((start + size - 1) / size) + 2;
        level.blocksPerPeriod = size / headSize;
        // Staggered, so that the input transforms of different sizes fall in different blocks.
        const auto levelIndex = (int) made.levels.size();
        level.inputBlock = levelIndex == 0 ? 0 : std::min (levelIndex, level.blocksPerPeriod - 1);
        level.transformCost = (float) (size * std::log2 (2.0 * size));
        made.levels.push_back (std::move (level));

        // Time for a period's work to wait for the next period's head blocks.
        jassert (made.levels.size() == 1 || start >= 2 * (int64_t) size);
        start += (int64_t) segments * size;
    }

    made.longestPeriodBlocks = made.levels.back().blocksPerPeriod;
    made.inputRingSize = nextPowerOfTwo (3 * (int64_t) made.levels.back().size + 2 * headSize);
    for (auto& level : made.levels)
        level.outputRingSize = nextPowerOfTwo (level.start + 2 * (int64_t) headSize);
    return made;
}
