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
    for (int c = 0; c < channelsPerSlot; ++c)
    {
        const auto output = (size_t) (slot * channelsPerSlot + c);
        for (size_t l = 0; l < levels.size(); ++l)
        {
            std::fill_n (outputRing (l, (int) output), layout->levels[l].outputRingSize, 0.0f);
            levels[l].deferredTotal -= levels[l].deferredCount[output];
            levels[l].deferredCount[output] = 0;
        }
    }

    if (current[(size_t) slot] == nullptr)
        return;

    // Redo what the other slots' schedule has already done for blocks not yet played.
    const auto now = position;
    const int head = layout->headSize;
    for (int c = 0; c < channelsPerSlot; ++c)
    {
        const int output = slot * channelsPerSlot + c;

        if (now % head != 0)
            accumulateLevel (0, now - now % head + head, output, 1, now);

        for (size_t l = 1; l < layout->levels.size(); ++l)
        {
            const auto& level = layout->levels[l];
            const auto& state = levels[l];
            for (auto periodEnd = now - now % level.size; periodEnd > now - level.start; periodEnd -= level.size)
            {
                if (periodEnd <= 0)
                    continue;

                if (periodEnd != state.plannedPeriodEnd && periodEnd + (int64_t) state.inputBlock * head >= now)
                    continue; // not planned yet: the plan will include this slot

                // Its maker may have done it already, from the same history: a plan for it is
                // then dropped.
                if (const float* block = historyBlock (*current[(size_t) slot], l, periodEnd, c))
                {
                    if (periodEnd == state.plannedPeriodEnd)
                        levels[l].plans[(size_t) output] = {};
                    addLevelBlock (l, periodEnd, output, block, now);
                    continue;
                }

                if (periodEnd == state.plannedPeriodEnd)
                {
                    // Left to the plan when it still comes; otherwise missed or played with the
                    // old kernel, and put back into the plan while the period has blocks left.
                    auto& plan = levels[l].plans[(size_t) output];
                    const auto* pieceBlocks = state.pieceBlocks.data() + output * state.pieceCapacity;
                    const bool planCoversKernel = (int64_t) plan.productPieces * plan.segmentsPerPiece
                                               >= current[(size_t) slot]->storedSegments (l);
                    if (plan.pieces > 0 && plan.done == 0 && pieceBlocks[0] * head >= now && planCoversKernel)
                        continue;

                    const auto nextBlock = (now + head - 1) / head;
                    const auto lastBlock = periodEnd / head + level.blocksPerPeriod - 1;
                    plan = {};
                    if (current[(size_t) slot]->segments[l] == 0)
                        continue;
                    // Output not heard before the period's blocks are over waits for the
                    // quietest block before it is, below; otherwise the period's blocks left
                    // share it, from the next one on (this one carries the priming).
                    const bool heardWithinThePeriod = unheardUntil[(size_t) slot] <= (lastBlock + 1) * head;
                    if (nextBlock <= lastBlock && heardWithinThePeriod)
                    {
                        planPieces (l, output, std::min (nextBlock + 1, lastBlock), lastBlock, 0);
                        continue;
                    }
                }

                // Work for output that is not heard yet can wait for a quieter head block
                // before it is: within the longest period, so that the load table sees it.
                const auto firstHeard = std::max (periodEnd - level.size + level.start, unheardUntil[(size_t) slot]);
                const auto nextBlock = (now + head - 1) / head;
                const auto lastBlock = std::min (firstHeard / head, nextBlock + (int64_t) layout->longestPeriodBlocks - 1);
                auto& count = levels[l].deferredCount[(size_t) output];
                if (now % head == 0 && lastBlock > nextBlock && count < levels[l].deferredCapacity)
                {
                    const auto best = leastBusyBlock (nextBlock + 1, lastBlock);
                    levels[l].deferred[(size_t) (output * levels[l].deferredCapacity + count++)] = { periodEnd, best };
                    ++levels[l].deferredTotal;
                    blockLoad[(size_t) (best % layout->longestPeriodBlocks)]
                        += level.transformCost * (1.0f + 0.1f * (float) current[(size_t) slot]->storedSegments (l));
                    continue;
                }

                accumulateLevel (l, periodEnd, output, 0, now);
            }
        }
    }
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
