#include "dsp/PartitionedConvolverLayout.h"
#include "dsp/SpectralProducts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

// The threads that prepare the engine and make kernels: preparation (its layout), a kernel's
// spectra and the past periods it will need (worked out from the input mirror, exactly as the
// audio thread would), installing kernels and deleting those the audio thread retired. None of
// this runs on the audio thread in real-time use; process() and what it calls are in
// PartitionedConvolver.cpp.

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

/** The spectra of the kernels alive in this process, found by what they were made from. Only
    kernel makers (never the audio thread) use it; the kernels own the spectra, the registry
    only knows where they are while they live. */
class SpectraRegistry
{
public:
    struct Key
    {
        int headSize = 0;
        int maxKernelLength = 0;
        int used = 0;
        uint64_t hashes[2] {};

        bool operator== (const Key& other) const noexcept
        {
            return headSize == other.headSize && maxKernelLength == other.maxKernelLength && used == other.used
                && hashes[0] == other.hashes[0] && hashes[1] == other.hashes[1];
        }
    };

    static SpectraRegistry& instance()
    {
        static SpectraRegistry registry;
        return registry;
    }

    std::shared_ptr<const AlignedFloats> find (const Key& key)
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (const auto& [k, spectra] : entries)
            if (k == key)
                if (auto alive = spectra.lock())
                    return alive;
        return {};
    }

    void add (const Key& key, const std::shared_ptr<const AlignedFloats>& spectra)
    {
        const std::lock_guard<std::mutex> guard (lock);
        entries.erase (std::remove_if (entries.begin(), entries.end(), [] (const auto& e) { return e.second.expired(); }),
                       entries.end());
        entries.emplace_back (key, spectra);
    }

private:
    std::mutex lock;
    std::vector<std::pair<Key, std::weak_ptr<const AlignedFloats>>> entries;
};

/** Two independent 64-bit hashes of the samples' bits: kernels that match in both (and in
    length and geometry) are taken as the same. */
void hashSamples (const float* const* channels, int numChannels, int count, uint64_t (&hashes)[2]) noexcept
{
    uint64_t a = 0xcbf29ce484222325ull, b = 0x9e3779b97f4a7c15ull;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < count; ++i)
        {
            uint32_t bits = 0;
            std::memcpy (&bits, channels[c] + i, sizeof bits);
            a = (a ^ bits) * 0x100000001b3ull;
            b += bits + 0x9e3779b97f4a7c15ull;
            b = (b ^ (b >> 30)) * 0xbf58476d1ce4e5b9ull;
            b = (b ^ (b >> 27)) * 0x94d049bb133111ebull;
            b ^= b >> 31;
        }
    hashes[0] = a;
    hashes[1] = b;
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
        level.ticksPerPeriod = size / headSize;
        // Staggered, so that the input transforms of different sizes fall in different blocks.
        const auto levelIndex = (int) made->levels.size();
        level.inputTick = levelIndex == 0 ? 0 : std::min (levelIndex, level.ticksPerPeriod - 1);
        level.transformCost = (float) (size * std::log2 (2.0 * size));
        level.fft = RealFft::shared (2 * size);
        furthestStart = std::max (furthestStart, start);
        made->levels.push_back (std::move (level));

        start += (int64_t) segments * size;
        size = next;
    }

    made->superTicks = made->levels.back().ticksPerPeriod;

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
        state.forwardBlocks = state.staged ? std::clamp (level.ticksPerPeriod / 8, 1, level.fft->getNumForwardSteps()) : 1;
        state.inversePieces = state.staged ? std::clamp (level.ticksPerPeriod / 4, 1, level.fft->getNumInverseSteps()) : 0;
        if (state.staged)
        {
            state.forwardState.resize ((size_t) level.fft->getStateSize());
            state.inverseStates.resize ((size_t) (numSlots * channelsPerSlot) * (size_t) level.fft->getStateSize());
        }
        state.forwardPeriodEnd = -1;
        state.pieceCapacity = std::max (1, (level.segments + segmentsPerPiece - 1) / segmentsPerPiece) + state.inversePieces;
        levels[l].pieceTicks.assign ((size_t) (numSlots * channelsPerSlot * levels[l].pieceCapacity), -1);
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
        const int shiftRange = std::max (1, level.ticksPerPeriod / 2);
        const int shift = std::min (shiftRange - 1, (int) (schedulePhase * (float) shiftRange));
        if (l == 0 || state.staged)
            levels[l].inputTick = 0;
        else
            levels[l].inputTick = (level.inputTick + shift) % std::max (shiftRange, level.inputTick + 1);
        largestBins = std::max (largestBins, level.binsPadded);
    }

    // Every size's input transform falls on the same blocks of each period: planned work
    // avoids them from the start, even those of sizes that plan after it.
    inputTransformLoad.assign ((size_t) made->superTicks, 0.0f);
    for (size_t l = 1; l < levels.size(); ++l)
    {
        const auto& level = made->levels[l];
        const float cost = level.transformCost / (float) levels[l].forwardBlocks;
        for (int periodStart = 0; periodStart < made->superTicks; periodStart += level.ticksPerPeriod)
            for (int b = 0; b < levels[l].forwardBlocks; ++b)
                inputTransformLoad[(size_t) ((periodStart + levels[l].inputTick + b) % made->superTicks)] += cost;
    }
    tickLoad = inputTransformLoad;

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

//==============================================================================
std::unique_ptr<PartitionedConvolver::Kernel> PartitionedConvolver::makeKernel (const float* const* channels,
                                                                                 int numChannels, int length) const
{
    if (layout == nullptr)
        return {};

    const auto& lay = *layout;
    const float* source[channelsPerSlot] = { nullptr, nullptr };
    if (numChannels > 0 && channels != nullptr)
    {
        source[0] = channels[0];
        source[1] = numChannels > 1 ? channels[1] : channels[0];
    }

    // Trailing zeros only waste computation time.
    int used = 0;
    if (source[0] != nullptr)
        for (int c = 0; c < channelsPerSlot; ++c)
            for (int i = std::min (length, lay.maxKernelLength) - 1; i >= used; --i)
                if (source[c][i] != 0.0f)
                {
                    used = i + 1;
                    break;
                }

    // Leading zeros (an echo's delay) too: whole partitions of them are skipped.
    int leading = used;
    for (int c = 0; c < channelsPerSlot && source[0] != nullptr; ++c)
        for (int i = 0; i < leading; ++i)
            if (source[c][i] != 0.0f)
            {
                leading = i;
                break;
            }

    std::unique_ptr<Kernel> kernel (new Kernel());
    kernel->layoutId = lay.id;
    kernel->length = used;
    kernel->headTaps = leading >= lay.headSize ? 0 : std::min (used, lay.headSize);
    kernel->head.resize ((size_t) (channelsPerSlot * lay.headSize));
    for (int c = 0; c < channelsPerSlot; ++c)
        for (int i = 0; i < kernel->headTaps; ++i)
            kernel->head[(size_t) (c * lay.headSize + i)] = source[c][i];

    size_t total = 0;
    for (const auto& level : lay.levels)
    {
        int segments = 0;
        if (used > level.start)
            segments = std::min (level.segments, (int) ((used - level.start + level.size - 1) / level.size));
        int first = (int) std::clamp<int64_t> ((leading - level.start) / level.size, 0, segments);
        if (first == segments)
            segments = first = 0; // the whole size is silent: no transforms at all
        kernel->segments.push_back (segments);
        kernel->firstSegments.push_back (first);
        kernel->offsets.push_back (total);
        total += (size_t) (channelsPerSlot * (segments - first) * 2 * level.binsPadded);
    }

    SpectraRegistry::Key key { lay.headSize, lay.maxKernelLength, used, {} };
    if (source[0] != nullptr)
        hashSamples (source, channelsPerSlot, used, key.hashes);
    if (auto alike = SpectraRegistry::instance().find (key))
    {
        kernel->spectra = std::move (alike);
        precomputeHistory (*kernel);
        return kernel;
    }

    auto spectra = std::make_shared<AlignedFloats> (total);

    AlignedFloats time ((size_t) (2 * lay.levels.back().size)),
        work ((size_t) std::max (2 * lay.levels.back().size + 2, lay.levels.back().fft->getWorkSize()));
    for (size_t l = 0; l < lay.levels.size(); ++l)
    {
        const auto& level = lay.levels[l];
        // The inverse transform does not scale; the kernel carries it.
        const float scale = 1.0f / (float) (2 * level.size);
        for (int c = 0; c < channelsPerSlot; ++c)
            for (int m = kernel->firstSegments[l]; m < kernel->segments[l]; ++m)
            {
                time.clear();
                const auto first = level.start + (int64_t) m * level.size;
                const int count = (int) std::min<int64_t> (level.size, used - first);
                for (int i = 0; i < count; ++i)
                    time[(size_t) i] = source[c][first + i] * scale;

                float* re = spectra->data() + kernel->spectrumOffset (l, c, m, (size_t) level.binsPadded);
                level.fft->forward (time.data(), re, re + level.binsPadded, work.data());
            }
    }

    kernel->spectra = spectra;
    SpectraRegistry::instance().add (key, kernel->spectra);
    precomputeHistory (*kernel);
    return kernel;
}

void PartitionedConvolver::install (int slot, std::unique_ptr<Kernel> kernel) noexcept
{
    if (kernel == nullptr || layout == nullptr || slot < 0 || slot >= numSlots || kernel->layoutId != layout->id)
        return;

    releaseRetiredKernels();
    delete incoming[(size_t) slot].exchange (kernel.release(), std::memory_order_acq_rel);
}

void PartitionedConvolver::releaseRetiredKernels() noexcept
{
    // One collector at a time; another one finds the work done or leaves it for later.
    if (collecting.test_and_set (std::memory_order_acquire))
        return;

    auto read = retiredRead.load (std::memory_order_relaxed);
    const auto written = retiredWrite.load (std::memory_order_acquire);
    for (; read != written; ++read)
        delete retired[read % retiredCapacity].exchange (nullptr, std::memory_order_relaxed);
    retiredRead.store (read, std::memory_order_release);
    collecting.clear (std::memory_order_release);
}

void PartitionedConvolver::updateTransformedSizes() noexcept
{
    // The head size is always transformed: every block needs it.
    for (size_t l = 1; l < levels.size(); ++l)
    {
        levels[l].transforming = false;
        for (int slot = 0; slot < numSlots; ++slot)
            if (current[(size_t) slot] != nullptr && current[(size_t) slot]->segments[l] > 0)
                levels[l].transforming = true;
    }
}

//==============================================================================
/** Works out, on the maker's thread, the output blocks of the periods whose input is already
    in the mirror and that priming may need (those within the reach of each partition size's
    start), exactly as the audio thread would: its input spectra, products in the same order,
    the same transforms. Keeps nothing if the audio thread overwrote what was read, or reset. */
void PartitionedConvolver::precomputeHistory (Kernel& kernel) const
{
    if (layout == nullptr || inputMirror == nullptr)
        return;

    const auto generation = historyGeneration.load (std::memory_order_acquire);
    const auto upTo = mirroredUpTo.load (std::memory_order_acquire);
    if (upTo <= 0)
        return;

    const FlushDenormals flushDenormals;
    const auto& lay = *layout;
    const int largest = lay.levels.back().size;
    AlignedFloats time ((size_t) (2 * largest)), work ((size_t) std::max (2 * largest + 2, lay.levels.back().fft->getWorkSize()));
    AlignedFloats accRe ((size_t) lay.levels.back().binsPadded), accIm ((size_t) lay.levels.back().binsPadded);
    std::vector<Kernel::HistoryBlock> blocks;
    std::vector<float> samples;
    int64_t oldest = upTo;

    for (size_t l = 1; l < lay.levels.size(); ++l)
    {
        const auto& level = lay.levels[l];
        const int n = level.size;
        const int segments = kernel.segments[l];
        const int firstStored = kernel.firstSegments[l];
        if (segments == 0)
            continue;

        const auto newestPeriod = upTo / n;
        const int periods = (int) ((level.start + n - 1) / n) + 1;
        // The input periods the kept partitions multiply, for the periods worked out.
        const auto firstPeriod = std::max<int64_t> (1, newestPeriod - (periods - 1) - (segments - 1));
        const auto lastPeriod = newestPeriod - firstStored;
        if (lastPeriod < firstPeriod)
            continue;
        const auto stride = (size_t) level.binsPadded;
        AlignedFloats inputSpectra ((size_t) (lastPeriod - firstPeriod + 1) * 2 * stride);
        for (auto p = firstPeriod; p <= lastPeriod; ++p)
        {
            const auto from = p * n - 2 * n;
            readMirror (from, 2 * n, time.data());
            oldest = std::min (oldest, from);
            float* re = inputSpectra.data() + (size_t) (p - firstPeriod) * 2 * stride;
            level.fft->forward (time.data(), re, re + stride, work.data());
        }

        for (int k = 0; k < periods; ++k)
        {
            const auto period = newestPeriod - k;
            if (period <= 0)
                break;
            for (int c = 0; c < channelsPerSlot; ++c)
            {
                bool any = false;
                for (int m = segments - 1; m >= firstStored; --m) // the audio thread's order
                {
                    const auto p = period - m;
                    if (p <= 0)
                        continue;
                    const float* x = inputSpectra.data() + (size_t) (p - firstPeriod) * 2 * stride;
                    const float* h = kernel.spectra->data() + kernel.spectrumOffset (l, c, m, stride);
                    SpectralProducts::addProduct (any, accRe.data(), accIm.data(), x, h, stride, level.bins);
                    any = true;
                }
                if (! any)
                    continue;
                level.fft->inverse (accRe.data(), accIm.data(), time.data(), work.data());
                blocks.push_back ({ (int) l, period * n, c, samples.size() });
                samples.insert (samples.end(), time.data() + n, time.data() + 2 * n);
            }
        }
    }

    std::atomic_thread_fence (std::memory_order_acquire);
    const auto writing = mirrorWriting.load (std::memory_order_relaxed);
    if (historyGeneration.load (std::memory_order_relaxed) != generation || oldest < writing - inputMirrorSize)
        return;

    kernel.historyBlocks = std::move (blocks);
    kernel.historySamples = std::move (samples);
    kernel.historyGeneration = generation;
}

