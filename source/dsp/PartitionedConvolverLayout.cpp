#include "dsp/PartitionedConvolverLayout.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

using Counts = std::vector<std::pair<int, int>>; // size and partitions, per level

/** Each level takes the fewest partitions that leave the next one 2N in, except the level
    stretched to reach stretchTo, and the last one covers the rest. */
Counts segmentCounts (int maxKernelLength, int headSize, int lastSize, size_t stretched, int64_t stretchTo)
{
    Counts counts;
    int size = headSize;
    int64_t start = 0;
    while (start < maxKernelLength)
    {
        const int next = std::min (size * 4, lastSize);
        const auto remaining = (int64_t) maxKernelLength - start;
        const auto covering = (int) ((remaining + size - 1) / size);
        int segments = covering;
        if (size < lastSize)
            segments = std::min (segments, (int) std::max<int64_t> (1, (2 * (int64_t) next - start + size - 1) / size));
        if (counts.size() == stretched)
            segments = std::clamp ((int) ((stretchTo - start + size - 1) / size), segments, covering);
        counts.emplace_back (size, segments);
        start += (int64_t) segments * size;
        size = next;
    }
    return counts;
}

/** Estimated work per head block for one stereo kernel of the given length, in about the
    instructions the engine spends: per period of each size it reaches, the input transform and
    an inverse per channel (the staged transforms), and a product per partition, bin and channel. */
double costPerHeadBlock (const Counts& counts, int headSize, int kernelLength)
{
    constexpr double perTransformUnit = 1.3; // per size * log2 (2 * size)
    constexpr double perProductBin = 0.7;
    constexpr int channels = PartitionedConvolver::channelsPerSlot;
    double cost = 0.0;
    int64_t start = 0;
    for (const auto& [size, segments] : counts)
    {
        if (start >= kernelLength)
            break;
        const auto used = std::min<int64_t> (segments, (kernelLength - start + size - 1) / size);
        const double transforms = (1 + channels) * perTransformUnit * size * std::log2 (2.0 * size);
        const double products = channels * perProductBin * (double) used * (size + 1);
        cost += (transforms + products) * headSize / size;
        start += (int64_t) segments * size;
    }
    return cost;
}
} // namespace

PartitionedConvolver::Layout PartitionedConvolver::Layout::plan (int numSlots, int maxKernelLength, int headSize,
                                                                 int typicalKernelLength)
{
    headSize = std::clamp (nextPowerOfTwo (std::max (headSize, 16)), 16, largestPartition);
    maxKernelLength = std::max (maxKernelLength, 1);
    typicalKernelLength = std::clamp (typicalKernelLength > 0 ? typicalKernelLength : maxKernelLength, 1, maxKernelLength);

    Layout made;
    made.headSize = headSize;
    made.maxKernelLength = maxKernelLength;
    made.typicalKernelLength = typicalKernelLength;
    made.numOutputs = numSlots * channelsPerSlot;

    // Each partition size starts at least twice its size into the kernel: its transforms for
    // one period can then be spread over the head blocks of the next period. A block costs at
    // most one transform of the largest size more than the average, so small heads (cheap
    // blocks) get a smaller largest size. A size that a kernel barely reaches costs a whole
    // period's transforms for a few partitions: more partitions of the size before it, or a
    // smaller last size, may cost less. The choice is the cheapest for the kernels mostly played
    // and the longest one together.
    const int largest = std::min (largestPartition, std::max (headSize, headSize * 32));
    const auto costOf = [&] (const Counts& counts) {
        return costPerHeadBlock (counts, headSize, typicalKernelLength) + costPerHeadBlock (counts, headSize, maxKernelLength);
    };
    constexpr auto noStretch = std::numeric_limits<size_t>::max();
    auto counts = segmentCounts (maxKernelLength, headSize, largest, noStretch, 0);
    auto cost = costOf (counts);
    for (int lastSize = largest; lastSize >= headSize; lastSize /= 2)
    {
        const auto levelsAtMost = segmentCounts (maxKernelLength, headSize, lastSize, noStretch, 0).size();
        for (size_t stretched = 0; stretched <= levelsAtMost; ++stretched)
            for (const auto stretchTo : { (int64_t) typicalKernelLength, (int64_t) maxKernelLength })
            {
                auto other = segmentCounts (maxKernelLength, headSize, lastSize, stretched, stretchTo);
                if (const auto otherCost = costOf (other); otherCost < cost)
                    std::tie (counts, cost) = std::pair { std::move (other), otherCost };
            }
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
    jassert (juce::isPowerOfTwo (made.longestPeriodBlocks));
    made.inputRingSize = nextPowerOfTwo (3 * (int64_t) made.levels.back().size + 2 * headSize);
    for (auto& level : made.levels)
        level.outputRingSize = nextPowerOfTwo (level.start + 2 * (int64_t) headSize);
    return made;
}
