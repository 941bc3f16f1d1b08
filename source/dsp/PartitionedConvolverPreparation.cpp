#include "dsp/PartitionedConvolverLayout.h"
#include "dsp/SpectralProducts.h"

#include <algorithm>
#include <cmath>

// The host's thread, while no other member runs: construction, destruction and prepare(),
// which makes the layout, sizes every buffer the audio thread will use (it never allocates)
// and drops every kernel. The layout is immutable afterwards: kernel makers read it.

namespace
{
std::atomic<uint64_t> nextLayoutId { 1 };

int nextPowerOfTwo (int64_t n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

constexpr int paddedBins (int bins)
{
    constexpr int floatsPerLine = (int) (AlignedFloats::alignment / sizeof (float));
    return ((bins + floatsPerLine - 1) / floatsPerLine) * floatsPerLine;
}
} // namespace

//==============================================================================
PartitionedConvolver::Kernel::~Kernel() = default;

PartitionedConvolver::PartitionedConvolver() = default;

PartitionedConvolver::~PartitionedConvolver()
{
    for (auto& k : current)
        delete k;
    for (auto& k : incoming)
        delete k.exchange (nullptr);
    releaseRetiredKernels();
}

int PartitionedConvolver::headSizeFor (int maximumBlockSize) noexcept
{
    // Whole aligned blocks take the FFT head, so the head follows the block; beyond 256 a
    // larger head saves little, and a host that splits blocks pays a direct FIR as long as it.
    int head = 16;
    while (head * 2 <= std::min (maximumBlockSize, 256))
        head *= 2;
    return head;
}

void PartitionedConvolver::setSchedulePhase (float phase) noexcept
{
    schedulePhase = std::clamp (phase, 0.0f, 1.0f - 1.0e-6f);
}

int PartitionedConvolver::getHeadSize() const noexcept
{
    return layout != nullptr ? layout->headSize : 0;
}

int PartitionedConvolver::getLongestPartition() const noexcept
{
    return layout != nullptr ? layout->levels.back().size : 0;
}

int PartitionedConvolver::getMaxKernelLength() const noexcept
{
    return layout != nullptr ? layout->maxKernelLength : 0;
}

void PartitionedConvolver::prepare (int slots, int maxKernelLength, int headSize)
{
    for (auto& k : current)
    {
        delete k;
        k = nullptr;
    }
    for (auto& k : incoming)
        delete k.exchange (nullptr);
    releaseRetiredKernels();

    numSlots = std::clamp (slots, 1, maxSlots);
    headSize = std::clamp (nextPowerOfTwo (std::max (headSize, 16)), 16, largestPartition);
    maxKernelLength = std::max (maxKernelLength, 1);

    auto made = std::make_shared<Layout>();
    made->id = nextLayoutId.fetch_add (1);
    made->headSize = headSize;
    made->maxKernelLength = maxKernelLength;
    made->numOutputs = numSlots * channelsPerSlot;

    // Each partition size starts at least twice its size into the kernel: its transforms for
    // one period can then be spread over the head blocks of the next period. A block costs at
    // most one transform of the largest size more than the average, so small heads (cheap
    // blocks) get a smaller largest size.
    const int largest = std::min (largestPartition, std::max (headSize, headSize * 32));
    int size = headSize;
    int64_t start = 0;
    int64_t furthestStart = 0;
    while (start < maxKernelLength)
    {
        Layout::Level level;
        level.size = size;
        level.start = start;

        const int next = std::min (size * 4, largest);
        const auto remaining = (int64_t) maxKernelLength - start;
        int segments = (int) ((remaining + size - 1) / size);
        if (size < largest)
            segments = std::min (segments, (int) std::max<int64_t> (1, (2 * (int64_t) next - start + size - 1) / size));

        level.segments = segments;
        level.bins = size + 1;
        level.binsPadded = paddedBins (level.bins);
        level.fdlDepth = segments + (int) ((start + size - 1) / size) + 2;
        level.blocksPerPeriod = size / headSize;
        // Staggered, so that the input transforms of different sizes fall in different blocks.
        const auto levelIndex = (int) made->levels.size();
        level.inputBlock = levelIndex == 0 ? 0 : std::min (levelIndex, level.blocksPerPeriod - 1);
        level.transformCost = (float) (size * std::log2 (2.0 * size));
        level.fft = RealFft::shared (2 * size);
        furthestStart = std::max (furthestStart, start);
        made->levels.push_back (std::move (level));

        start += (int64_t) segments * size;
        size = next;
    }

    made->longestPeriodBlocks = made->levels.back().blocksPerPeriod;

    const int largestUsed = made->levels.back().size;
    made->inputRingSize = nextPowerOfTwo (3 * (int64_t) largestUsed + 2 * headSize);
    for (auto& level : made->levels)
        level.outputRingSize = nextPowerOfTwo (level.start + 2 * (int64_t) headSize);

    inputRing.resize ((size_t) made->inputRingSize);
    // Deep enough for a kernel's whole reach back from a period or two ago, with room for the
    // audio thread to write on while a maker reads.
    inputMirrorSize = nextPowerOfTwo ((int64_t) maxKernelLength + 6 * (int64_t) largestUsed + 4096);
    inputMirror.reset (new std::atomic<float>[(size_t) inputMirrorSize]);
    for (int64_t i = 0; i < inputMirrorSize; ++i)
        inputMirror[(size_t) i].store (0.0f, std::memory_order_relaxed);
    mirrorWriting.store (0, std::memory_order_relaxed);
    mirroredUpTo.store (0, std::memory_order_relaxed);
    historyGeneration.fetch_add (1, std::memory_order_release);
    levels.clear();
    levels.resize (made->levels.size());
    int largestBins = 0;
    for (size_t l = 0; l < levels.size(); ++l)
    {
        const auto& level = made->levels[l];
        levels[l].plans.assign ((size_t) (numSlots * channelsPerSlot), PiecePlan {});
        // Large sizes transform in steps: the input transform over a few head blocks from its
        // input block, each output's inverse in pieces of its own after its products, so that
        // no block carries a whole one.
        auto& state = levels[l];
        state.staged = l > 0 && level.fft->isStaged();
        state.forwardBlocks = state.staged ? std::clamp (level.blocksPerPeriod / 8, 1, level.fft->getNumForwardSteps()) : 1;
        state.inversePieces = state.staged ? std::clamp (level.blocksPerPeriod / 4, 1, level.fft->getNumInverseSteps()) : 0;
        if (state.staged)
        {
            state.forwardState.resize ((size_t) level.fft->getStateSize());
            state.inverseStates.resize ((size_t) (numSlots * channelsPerSlot) * (size_t) level.fft->getStateSize());
        }
        state.forwardPeriodEnd = -1;
        state.pieceCapacity = std::max (1, (level.segments + segmentsPerPiece - 1) / segmentsPerPiece) + state.inversePieces;
        levels[l].pieceBlocks.assign ((size_t) (numSlots * channelsPerSlot * levels[l].pieceCapacity), -1);
        levels[l].sums.resize ((size_t) (numSlots * channelsPerSlot) * 2 * (size_t) level.binsPadded);
        // Every period whose work can still reach the output, per output.
        levels[l].deferredCapacity = (int) ((level.start + level.size - 1) / level.size) + 2;
        levels[l].deferred.assign ((size_t) (numSlots * channelsPerSlot * levels[l].deferredCapacity), DeferredWork {});
        levels[l].deferredCount.assign ((size_t) (numSlots * channelsPerSlot), 0);
        levels[l].spectra.resize ((size_t) level.fdlDepth * 2 * (size_t) level.binsPadded);
        levels[l].spectrumPeriods.assign ((size_t) level.fdlDepth, -1);
        // Shifted by the phase within the first half of the period, so that the work it plans
        // keeps at least half the period to spread over. A staged size starts its input
        // transform at the period's first block, whatever the phase: its steps are small, and
        // its work may then spread over the whole period, as the blocks of one instance's
        // period carry the same only if each size's does.
        const int shiftRange = std::max (1, level.blocksPerPeriod / 2);
        const int shift = std::min (shiftRange - 1, (int) (schedulePhase * (float) shiftRange));
        if (l == 0 || state.staged)
            levels[l].inputBlock = 0;
        else
            levels[l].inputBlock = (level.inputBlock + shift) % std::max (shiftRange, level.inputBlock + 1);
        largestBins = std::max (largestBins, level.binsPadded);
    }

    // Every size's input transform falls on the same blocks of each period: planned work
    // avoids them from the start, even those of sizes that plan after it.
    inputTransformLoad.assign ((size_t) made->longestPeriodBlocks, 0.0f);
    for (size_t l = 1; l < levels.size(); ++l)
    {
        const auto& level = made->levels[l];
        const float cost = level.transformCost / (float) levels[l].forwardBlocks;
        for (int periodStart = 0; periodStart < made->longestPeriodBlocks; periodStart += level.blocksPerPeriod)
            for (int b = 0; b < levels[l].forwardBlocks; ++b)
                inputTransformLoad[(size_t) ((periodStart + levels[l].inputBlock + b) % made->longestPeriodBlocks)] += cost;
    }
    blockLoad = inputTransformLoad;

    outputRings.clear();
    outputRings.resize (made->levels.size() * (size_t) (numSlots * channelsPerSlot));
    for (size_t r = 0; r < outputRings.size(); ++r)
        outputRings[r].resize ((size_t) made->levels[r / (size_t) (numSlots * channelsPerSlot)].outputRingSize);

    static_assert (largestPartition <= TransformScratch::maxPartition);
    static_assert (2 * (size_t) paddedBins (TransformScratch::maxPartition + 1) <= TransformScratch::floatsPerArray);
    SharedTransformScratch::prepare();
    const auto transformFloats = (size_t) std::max (2 * largestUsed + 16, ((made->levels.back().fft->getWorkSize() + 15) / 16) * 16);
    // The head's sums of a slot's two channels side by side (see process()).
    const auto binFloats = std::max ((size_t) largestBins, 2 * (size_t) made->levels[0].binsPadded);
    ownScratchStorage.resize (2 * transformFloats + 2 * binFloats + (size_t) (2 * headSize));
    auto* own = ownScratchStorage.data();
    ownScratch = { own, own + transformFloats, own + 2 * transformFloats, own + 2 * transformFloats + binFloats,
                   own + 2 * transformFloats + 2 * binFloats };

    layout = std::move (made);
    updateTransformedSizes();
    reset();
}
