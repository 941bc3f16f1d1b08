#include "dsp/PartitionedConvolverLayout.h"
#include "dsp/SpectralProducts.h"

#include <juce_core/juce_core.h>

#include <algorithm>

// Audio thread: the period planner. At the first sample of every head block it runs what is
// due: each size's input transform (or its next steps), the plan that spreads every running
// output's products and inverse transform over the blocks left in the period, the planned
// pieces, and priming work deferred to this block. The plan only decides when a sum is made,
// never its operations, so the output does not depend on it to the last bit.

/** One planned piece of an output's work for the current period: its next run of segments
    into the sums it keeps between blocks, or (large sizes) its next steps of the inverse
    transform; the piece that ends the inverse adds the block to the output ring. Pieces run in
    order, so the sums add up in the same order as all at once, and the staged inverse gives
    the bits of a whole one. */
void PartitionedConvolver::runPlannedPiece (size_t l, int64_t periodEnd, int output, int64_t blockStart) noexcept
{
    auto& state = levels[l];
    auto& plan = state.plans[(size_t) output];
    const auto& level = layout->levels[l];
    const auto stride = (size_t) level.binsPadded;
    // Only sums that wait for a later piece need a place of their own.
    const bool ownSums = plan.pieces > 1;
    float* accRe = ownSums ? state.sums.data() + (size_t) output * 2 * stride : scratch->accRe;
    float* accIm = ownSums ? accRe + stride : scratch->accIm;

    jassert (plan.done < plan.pieces);
    if (plan.done < plan.productPieces)
    {
        // Pieces from the last segments back (see accumulateSegments).
        const auto* kernel = current[(size_t) (output / channelsPerSlot)];
        const int last = kernel->segments[l] - plan.done * plan.segmentsPerPiece;
        if (plan.done == 0)
            plan.anyInput = false;
        plan.anyInput = accumulateSegments (l, periodEnd, output, last - plan.segmentsPerPiece, last, accRe, accIm,
                                            plan.anyInput);
        if (++plan.done < plan.productPieces)
            return;
        if (! plan.anyInput)
            plan.done = plan.pieces; // silence: nothing to transform back
        else if (plan.pieces == plan.productPieces)
            writeLevelOutput (l, periodEnd, output, accRe, accIm, blockStart);
        return;
    }

    const int inversePieces = plan.pieces - plan.productPieces;
    const int piece = plan.done - plan.productPieces;
    const int steps = level.fft->getNumInverseSteps();
    float* transform = state.inverseStates.data() + (size_t) output * (size_t) level.fft->getStateSize();
    // The quarters of the result go where the sums were, which the first steps have read.
    for (int step = piece * steps / inversePieces; step < (piece + 1) * steps / inversePieces; ++step)
        level.fft->inverseStep (step, accRe, accIm, transform, accRe, scratch->time, level.size);
    if (++plan.done == plan.pieces)
        addLevelBlock (l, periodEnd, output, scratch->time + level.size, blockStart);
}

void PartitionedConvolver::runHeadBlock (int64_t blockStart, uint32_t runningSlots) noexcept
{
    const int head = layout->headSize;
    // A whole block of the call before may have transformed it already.
    if (levels[0].spectrumPeriods[(size_t) ((blockStart / head) % layout->levels[0].fdlDepth)] != blockStart / head)
        computeSpectrum (0, blockStart);

    const auto headBlock = blockStart / head;
    for (size_t l = 1; l < layout->levels.size(); ++l)
    {
        const auto& level = layout->levels[l];
        auto& state = levels[l];
        const int blockOfPeriod = (int) ((blockStart % level.size) / head);
        const auto periodEnd = blockStart - (int64_t) blockOfPeriod * head;

        if (blockOfPeriod == state.inputBlock)
        {
            if (state.transforming)
                computeSpectrum (l, periodEnd);
            planLevel (l, periodEnd, headBlock, runningSlots);
        }
        else if (state.forwardPeriodEnd == periodEnd)
        {
            continueSpectrum (l, blockOfPeriod);
        }

        runDeferredWork (l, blockStart);

        if (state.plannedPeriodEnd != periodEnd)
            continue;

        for (int output = 0; output < layout->numOutputs; ++output)
        {
            const int slot = output / channelsPerSlot;
            if (((runningSlots >> slot) & 1u) == 0 || current[(size_t) slot] == nullptr)
                continue;
            const auto& plan = state.plans[(size_t) output];
            while (plan.done < plan.pieces
                   && state.pieceBlocks[(size_t) (output * state.pieceCapacity + plan.done)] == headBlock)
                runPlannedPiece (l, periodEnd, output, blockStart);
        }
    }

    const auto inTable = (size_t) (headBlock & loadTableMask());
    blockLoad[inTable] = inputTransformLoad[inTable];
}

/** Spreads each running output's work for this period over the head blocks left in it: its
    products in pieces of about a transform's cost, one piece to each equal part of the period,
    each on the least busy block of its part, then the inverse transform with the last. The
    other sizes' work, planned before, is then avoided rather than piled onto. */
void PartitionedConvolver::planLevel (size_t l, int64_t periodEnd, int64_t headBlock, uint32_t runningSlots) noexcept
{
    const auto& level = layout->levels[l];
    auto& state = levels[l];
    const auto firstBlock = headBlock;
    const auto lastBlock = periodEnd / layout->headSize + level.blocksPerPeriod - 1;
    const auto span = lastBlock - firstBlock + 1;

    state.plannedPeriodEnd = periodEnd;

    auto rotation = std::min (span - 1, (int64_t) (schedulePhase * (float) span));
    for (int output = 0; output < layout->numOutputs; ++output)
    {
        const int slot = output / channelsPerSlot;
        const auto* kernel = current[(size_t) slot];
        state.plans[(size_t) output] = {};
        if (((runningSlots >> slot) & 1u) != 0 && kernel != nullptr && kernel->segments[l] > 0)
            rotation = planPieces (l, output, firstBlock, lastBlock, rotation);
    }
}

/** Cuts the output's work for the planned period into pieces over head blocks firstBlock to
    lastBlock, one to each equal part of them, each on the least busy block of its part (ties go
    round from rotation). Returns the rotation for the next output. */
int64_t PartitionedConvolver::planPieces (size_t l, int output, int64_t firstBlock, int64_t lastBlock, int64_t rotation) noexcept
{
    auto& state = levels[l];
    auto& plan = state.plans[(size_t) output];
    const auto* kernel = current[(size_t) (output / channelsPerSlot)];
    const int segments = kernel->storedSegments (l);
    const auto span = lastBlock - firstBlock + 1;
    const auto load = [this, round = loadTableMask()] (int64_t block) -> float& { return blockLoad[(size_t) (block & round)]; };

    plan = {};
    plan.productPieces = std::min (state.pieceCapacity - state.inversePieces, (segments + segmentsPerPiece - 1) / segmentsPerPiece);
    plan.segmentsPerPiece = (segments + plan.productPieces - 1) / plan.productPieces;
    plan.pieces = plan.productPieces + state.inversePieces;

    // Each piece's part of the blocks is as wide as its share of the output's work, so that
    // the work, not the count of pieces, spreads evenly.
    const auto costOf = [&] (int piece) { return pieceCost (l, plan, segments, piece); };
    float total = 0.0f;
    for (int piece = 0; piece < plan.pieces; ++piece)
        total += costOf (piece);

    // A piece may also take a block of the next part when that is quieter (the other outputs'
    // pieces of this part are there), never one before the piece it follows. The last product
    // piece holds the newest input spectrum's product: not before that transform is done.
    const auto head = layout->headSize;
    const auto spectrumReady = state.forwardPeriodEnd >= 0 && state.forwardPeriodEnd == state.plannedPeriodEnd
                                 ? std::min (lastBlock, state.plannedPeriodEnd / head + state.inputBlock + state.forwardBlocks - 1)
                                 : firstBlock;
    float before = 0.0f;
    auto previous = firstBlock;
    for (int piece = 0; piece < plan.pieces; ++piece)
    {
        const float cost = costOf (piece);
        const auto partStart = std::min (lastBlock, firstBlock + (int64_t) ((float) span * before / total));
        before += cost;
        const auto partEnd = std::clamp (firstBlock + (int64_t) ((float) span * before / total) - 1, partStart, lastBlock);
        const auto from = std::max ({ previous, partStart, piece >= plan.productPieces - 1 ? spectrumReady : firstBlock });
        const auto to = std::min (lastBlock, std::max (from, partEnd + (partEnd - partStart + 1)));
        const auto width = to - from + 1;

        auto best = from + rotation % width;
        for (int64_t step = 1; step < width; ++step)
        {
            const auto candidate = from + (rotation + step) % width;
            if (load (candidate) < load (best))
                best = candidate;
        }
        rotation = best - from + 1;

        load (best) += cost;
        jassert (best >= previous && best <= lastBlock); // in order, within the period
        previous = best;
        state.pieceBlocks[(size_t) (output * state.pieceCapacity + piece)] = best;
    }
    return rotation;
}

int64_t PartitionedConvolver::loadTableMask() const noexcept
{
    return (int64_t) layout->longestPeriodBlocks - 1;
}

int64_t PartitionedConvolver::leastBusyBlock (int64_t first, int64_t last) const noexcept
{
    const auto round = loadTableMask();
    auto best = first;
    auto leastLoad = blockLoad[(size_t) (first & round)];
    for (auto t = first + 1; t <= last; ++t)
    {
        if (const auto load = blockLoad[(size_t) (t & round)]; load < leastLoad)
        {
            best = t;
            leastLoad = load;
        }
    }
    return best;
}

/** A piece's share of its output's work: a tenth of a transform per segment of products, plus
    the whole inverse for the last product piece of a small size; an inverse piece its share
    of one transform. */
float PartitionedConvolver::pieceCost (size_t l, const PiecePlan& plan, int segments, int piece) const noexcept
{
    const auto& level = layout->levels[l];
    if (piece >= plan.productPieces)
        return level.transformCost / (float) levels[l].inversePieces;
    const int inPiece = std::min (plan.segmentsPerPiece, segments - piece * plan.segmentsPerPiece);
    return level.transformCost * (0.1f * (float) inPiece + (piece == plan.pieces - 1 ? 1.0f : 0.0f));
}

void PartitionedConvolver::runDeferredWork (size_t l, int64_t blockStart) noexcept
{
    auto& state = levels[l];
    if (state.deferredTotal == 0)
        return;
    const auto headBlock = blockStart / layout->headSize;
    for (int output = 0; output < layout->numOutputs; ++output)
    {
        auto& count = state.deferredCount[(size_t) output];
        auto* work = state.deferred.data() + (size_t) (output * state.deferredCapacity);
        for (int i = 0; i < count;)
        {
            if (work[i].headBlock > headBlock)
            {
                ++i;
                continue;
            }
            if (work[i].headBlock == headBlock && current[(size_t) (output / channelsPerSlot)] != nullptr)
                accumulateLevel (l, work[i].periodEnd, output, 0, blockStart);
            work[i] = work[--count];
            --state.deferredTotal;
        }
    }
}

/** Priming work for output not heard yet waits for a quieter head block before it is: within
    the longest period, so that the load table sees it. False when there is no such block (or
    no room to note it): the work is then done at once. */
bool PartitionedConvolver::deferPriming (size_t l, int slot, int output, int64_t periodEnd) noexcept
{
    const auto now = position;
    const int head = layout->headSize;
    const auto& level = layout->levels[l];
    auto& state = levels[l];
    const auto firstHeard = std::max (periodEnd - level.size + level.start, unheardUntil[(size_t) slot]);
    const auto nextBlock = (now + head - 1) / head;
    const auto lastBlock = std::min (firstHeard / head, nextBlock + (int64_t) layout->longestPeriodBlocks - 1);
    auto& count = state.deferredCount[(size_t) output];
    if (now % head != 0 || lastBlock <= nextBlock || count >= state.deferredCapacity)
        return false;

    const auto best = leastBusyBlock (nextBlock + 1, lastBlock);
    state.deferred[(size_t) (output * state.deferredCapacity + count++)] = { periodEnd, best };
    ++state.deferredTotal;
    blockLoad[(size_t) (best & loadTableMask())] += level.transformCost * (1.0f + 0.1f * (float) current[(size_t) slot]->storedSegments (l));
    return true;
}
