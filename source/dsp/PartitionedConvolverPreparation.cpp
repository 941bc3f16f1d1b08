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
} // namespace

//==============================================================================
PartitionedConvolver::Kernel::~Kernel() = default;

PartitionedConvolver::PartitionedConvolver() = default;

PartitionedConvolver::~PartitionedConvolver()
{
    for (auto& k : current)
        delete k;
    mailbox.clear();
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

void PartitionedConvolver::prepare (int slots, int maxKernelLength, int headSize, int typicalKernelLength)
{
    dropAllKernels();
    numSlots = std::clamp (slots, 1, maxSlots);

    auto made = std::make_shared<Layout> (Layout::plan (numSlots, maxKernelLength, headSize, typicalKernelLength));
    made->id = nextLayoutId.fetch_add (1);
    for (auto& level : made->levels)
        level.fft = RealFft::shared (2 * level.size);

    inputRing.resize ((size_t) made->inputRingSize);
    // Deep enough for a kernel's whole reach back from a period or two ago, with room for the
    // audio thread to write on while a maker reads.
    inputMirror.prepare ((int64_t) made->maxKernelLength + 6 * (int64_t) made->levels.back().size + 4096);
    levels.clear();
    levels.resize (made->levels.size());
    for (size_t l = 0; l < levels.size(); ++l)
        prepareLevelState (l, *made);
    prepareInputTransformLoad (*made);
    prepareOutputRings (*made);
    prepareOwnScratch (*made);

    layout = std::move (made);
    updateTransformedSizes (0);
    reset();
}

void PartitionedConvolver::dropAllKernels() noexcept
{
    for (auto& k : current)
    {
        delete k;
        k = nullptr;
    }
    mailbox.clear();
}

void PartitionedConvolver::prepareLevelState (size_t l, const Layout& lay)
{
    const auto& level = lay.levels[l];
    const auto numOutputs = (size_t) (numSlots * channelsPerSlot);
    auto& state = levels[l];
    state.plans.assign (numOutputs, PiecePlan {});
    // Large sizes transform in steps: the input transform over a few head blocks from its
    // input block, each output's inverse in pieces of its own after its products, so that
    // no block carries a whole one.
    state.staged = l > 0 && level.fft->isStaged();
    state.forwardBlocks = state.staged ? std::clamp (level.blocksPerPeriod / 8, 1, level.fft->getNumForwardSteps()) : 1;
    state.inversePieces = state.staged ? std::clamp (level.blocksPerPeriod / 4, 1, level.fft->getNumInverseSteps()) : 0;
    if (state.staged)
    {
        state.forwardState.resize ((size_t) level.fft->getStateSize());
        state.inverseStates.resize (numOutputs * (size_t) level.fft->getStateSize());
    }
    state.forwardPeriodEnd = -1;
    state.pieceCapacity = std::max (1, (level.segments + segmentsPerPiece - 1) / segmentsPerPiece) + state.inversePieces;
    state.pieceBlocks.assign (numOutputs * (size_t) state.pieceCapacity, -1);
    state.sums.resize (numOutputs * 2 * (size_t) level.binsPadded);
    // Every period whose work can still reach the output, per output.
    state.deferredCapacity = (int) ((level.start + level.size - 1) / level.size) + 2;
    state.deferred.assign (numOutputs * (size_t) state.deferredCapacity, DeferredWork {});
    state.deferredCount.assign (numOutputs, 0);
    state.spectra.resize ((size_t) level.fdlDepth * 2 * (size_t) level.binsPadded);
    state.spectrumPeriods.assign ((size_t) level.fdlDepth, -1);
    // Shifted by the phase within the first half of the period, so that the work it plans
    // keeps at least half the period to spread over. A staged size starts its input
    // transform at the period's first block, whatever the phase: its steps are small, and
    // its work may then spread over the whole period, as the blocks of one instance's
    // period carry the same only if each size's does.
    const int shiftRange = std::max (1, level.blocksPerPeriod / 2);
    const int shift = std::min (shiftRange - 1, (int) (schedulePhase * (float) shiftRange));
    if (l == 0 || state.staged)
        state.inputBlock = 0;
    else
        state.inputBlock = (level.inputBlock + shift) % std::max (shiftRange, level.inputBlock + 1);
}

void PartitionedConvolver::prepareInputTransformLoad (const Layout& lay)
{
    // Every size's input transform falls on the same blocks of each period: planned work
    // avoids them from the start, even those of sizes that plan after it.
    inputTransformLoad.assign ((size_t) lay.longestPeriodBlocks, 0.0f);
    for (size_t l = 1; l < levels.size(); ++l)
    {
        const auto& level = lay.levels[l];
        const float cost = level.transformCost / (float) levels[l].forwardBlocks;
        for (int periodStart = 0; periodStart < lay.longestPeriodBlocks; periodStart += level.blocksPerPeriod)
            for (int b = 0; b < levels[l].forwardBlocks; ++b)
                inputTransformLoad[(size_t) ((periodStart + levels[l].inputBlock + b) % lay.longestPeriodBlocks)] += cost;
    }
    blockLoad = inputTransformLoad;
}

void PartitionedConvolver::prepareOutputRings (const Layout& lay)
{
    outputRings.clear();
    outputRings.resize (lay.levels.size() * (size_t) (numSlots * channelsPerSlot));
    for (size_t r = 0; r < outputRings.size(); ++r)
        outputRings[r].resize ((size_t) lay.levels[r / (size_t) (numSlots * channelsPerSlot)].outputRingSize);
    ringClearedTo.resize (outputRings.size());
    for (size_t r = 0; r < outputRings.size(); ++r)
        ringClearedTo[r] = (int) outputRings[r].size();
}

/** The transform work space this engine uses when no shared set is free. */
void PartitionedConvolver::prepareOwnScratch (const Layout& lay)
{
    static_assert (largestPartition <= TransformScratch::maxPartition);
    static_assert (2 * (size_t) Layout::paddedBins (TransformScratch::maxPartition + 1) <= TransformScratch::floatsPerArray);
    SharedTransformScratch::prepare();
    int largestBins = 0;
    for (const auto& level : lay.levels)
        largestBins = std::max (largestBins, level.binsPadded);
    const int largestUsed = lay.levels.back().size;
    const auto transformFloats = (size_t) std::max (2 * largestUsed + 16, ((lay.levels.back().fft->getWorkSize() + 15) / 16) * 16);
    // The head's sums of a slot's two channels side by side (see process()).
    const auto binFloats = std::max ((size_t) largestBins, 2 * (size_t) lay.levels[0].binsPadded);
    ownScratchStorage.resize (2 * transformFloats + 2 * binFloats + (size_t) (2 * lay.headSize));
    auto* own = ownScratchStorage.data();
    ownScratch = { own, own + transformFloats, own + 2 * transformFloats, own + 2 * transformFloats + binFloats,
                   own + 2 * transformFloats + 2 * binFloats };
}
