#include "dsp/PartitionedConvolverLayout.h"
#include "dsp/SpectralProducts.h"

#include <algorithm>

// Audio thread: priming. A kernel that arrives in a slot, or a slot that runs again after
// calls that skipped it, gets the output blocks the other slots' schedule has already made
// for samples not yet played, from the shared input history: afterwards it sounds as a slot
// that had always run with that kernel. Blocks its maker worked out are added, not remade;
// work for output not heard for a while is deferred to quieter head blocks.

void PartitionedConvolver::prime (int slot) noexcept
{
    needsPrime[(size_t) slot] = false;
    forgetSlotOutput (slot);
    if (current[(size_t) slot] == nullptr)
        return;

    // Redo what the other slots' schedule has already done for blocks not yet played.
    const auto now = position;
    const int head = layout->headSize;
    for (int c = 0; c < channelsPerSlot; ++c)
    {
        if (now % head != 0)
            accumulateLevel (0, now - now % head + head, slot * channelsPerSlot + c, 1, now);

        for (size_t l = 1; l < layout->levels.size(); ++l)
        {
            const auto& level = layout->levels[l];
            // A size the kernel does not reach has nothing to add; its start reaches back over
            // many periods, each of which would otherwise take a turn through the planner.
            if (current[(size_t) slot]->segments[l] == 0)
            {
                levels[l].plans[(size_t) (slot * channelsPerSlot + c)] = {};
                continue;
            }
            for (auto periodEnd = now - now % level.size; periodEnd > now - level.start; periodEnd -= level.size)
                if (periodEnd > 0)
                    primePeriod (l, slot, c, periodEnd);
        }
    }
}

/** Drops what the slot's outputs had in their rings and any priming still deferred for them. */
void PartitionedConvolver::forgetSlotOutput (int slot) noexcept
{
    for (int c = 0; c < channelsPerSlot; ++c)
    {
        const auto output = (size_t) (slot * channelsPerSlot + c);
        for (size_t l = 0; l < levels.size(); ++l)
        {
            const auto r = ringIndex (l, (int) output);
            const auto size = (int) outputRings[r].size();
            std::fill (outputRings[r].data() + ringClearedTo[r], outputRings[r].data() + size, 0.0f);
            ringClearedTo[r] = size;
            levels[l].deferredTotal -= levels[l].deferredCount[output];
            levels[l].deferredCount[output] = 0;
        }
    }
}

/** A resting slot's rings are not read, and priming clears them before it runs again: part of
    that is done here, a bounded share each call while it rests, so that the call that runs it
    again (often the one that takes a move's kernels) has less to clear. */
void PartitionedConvolver::clearRestingRings (uint32_t runningSlots) noexcept
{
    if (! restingRingsToClear)
        return;
    constexpr int floatsPerCall = 1024;
    const auto outputs = (size_t) (numSlots * channelsPerSlot);
    int budget = floatsPerCall;
    bool left = false;
    for (size_t r = 0; r < ringClearedTo.size() && ! left; ++r)
    {
        const auto slot = (int) (r % outputs) / channelsPerSlot;
        auto& clearedTo = ringClearedTo[r];
        const auto size = (int) outputRings[r].size();
        if (clearedTo == size || ((runningSlots >> slot) & 1u) != 0)
            continue;
        const int count = std::min (budget, size - clearedTo);
        std::fill_n (outputRings[r].data() + clearedTo, count, 0.0f);
        clearedTo += count;
        budget -= count;
        left = clearedTo < size; // the budget ran out within this ring
    }
    restingRingsToClear = left;
}

/** One past period of one size for one output, whose block is not yet all played: added from
    the kernel's maker, left to (or put back into) this period's plan, deferred, or made now. */
void PartitionedConvolver::primePeriod (size_t l, int slot, int channel, int64_t periodEnd) noexcept
{
    const auto now = position;
    const auto& state = levels[l];
    const int output = slot * channelsPerSlot + channel;
    if (periodEnd != state.plannedPeriodEnd && periodEnd + (int64_t) state.inputBlock * layout->headSize >= now)
        return; // not planned yet: the plan will include this slot

    // Its maker may have done it already, from the same history: a plan for it is then dropped.
    if (const float* block = historyBlock (*current[(size_t) slot], l, periodEnd, channel))
    {
        if (periodEnd == state.plannedPeriodEnd)
            levels[l].plans[(size_t) output] = {};
        addLevelBlock (l, periodEnd, output, block, now);
        return;
    }

    if (periodEnd == state.plannedPeriodEnd && leaveToPlan (l, slot, output, periodEnd))
        return;
    if (deferPriming (l, slot, output, periodEnd))
        return;
    accumulateLevel (l, periodEnd, output, 0, now);
}

/** For the period planned now: true when its plan does the output's work, as planned (the
    plan still comes and covers the kernel) or planned again over the period's blocks left;
    false when it is to be done now or deferred. */
bool PartitionedConvolver::leaveToPlan (size_t l, int slot, int output, int64_t periodEnd) noexcept
{
    const auto now = position;
    const int head = layout->headSize;
    auto& state = levels[l];
    auto& plan = state.plans[(size_t) output];
    const auto* pieceBlocks = state.pieceBlocks.data() + output * state.pieceCapacity;
    const bool planCoversKernel = (int64_t) plan.productPieces * plan.segmentsPerPiece
                               >= current[(size_t) slot]->storedSegments (l);
    if (plan.pieces > 0 && plan.done == 0 && pieceBlocks[0] * head >= now && planCoversKernel)
        return true;

    // Otherwise missed or played with the old kernel: put back into the plan while the period
    // has blocks left.
    const auto nextBlock = (now + head - 1) / head;
    const auto lastBlock = periodEnd / head + layout->levels[l].blocksPerPeriod - 1;
    plan = {};
    if (current[(size_t) slot]->segments[l] == 0)
        return true;
    // Output not heard before the period's blocks are over waits for the quietest block before
    // it is (deferPriming); otherwise the period's blocks left share it, from the next one on
    // (this one carries the priming).
    const bool heardWithinThePeriod = unheardUntil[(size_t) slot] <= (lastBlock + 1) * head;
    if (nextBlock <= lastBlock && heardWithinThePeriod)
    {
        planPieces (l, output, std::min (nextBlock + 1, lastBlock), lastBlock, 0);
        return true;
    }
    return false;
}

const float* PartitionedConvolver::historyBlock (const Kernel& kernel, size_t level, int64_t periodEnd,
                                                 int channel) const noexcept
{
    if (kernel.historyBlocks.empty() || kernel.historyGeneration != inputMirror.generation())
        return nullptr;
    for (const auto& block : kernel.historyBlocks)
        if (block.periodEnd == periodEnd && (size_t) block.level == level && block.channel == channel)
            return kernel.historySamples.data() + block.offset;
    return nullptr;
}
