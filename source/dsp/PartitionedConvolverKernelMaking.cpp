#include "dsp/PartitionedConvolverLayout.h"
#include "dsp/SpectralProducts.h"

#include <algorithm>
#include <cstring>
#include <mutex>

// Kernel makers' threads (any but the audio thread, several at once): a kernel's spectra,
// installing kernels and deleting those the audio thread retired. A kernel is complete (its
// spectra and its history, PartitionedConvolverHistory.cpp) before install() hands it over,
// and nothing writes it afterwards; spectra are shared only between kernels alike to the bit
// in engines of one geometry. Reads the layout, which nothing changes while makers run.

namespace
{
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
        int typicalKernelLength = 0;
        int used = 0;
        uint64_t hashes[2] {};

        bool operator== (const Key& other) const noexcept
        {
            return headSize == other.headSize && maxKernelLength == other.maxKernelLength
                && typicalKernelLength == other.typicalKernelLength && used == other.used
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

struct SampleRange
{
    int leading = 0; // silent samples before the first non-zero one (in every channel)
    int used = 0;    // samples up to the last non-zero one
};

SampleRange nonSilentRange (const float* const (&source)[PartitionedConvolver::channelsPerSlot], int count) noexcept
{
    // Trailing zeros only waste computation time.
    int used = 0;
    if (source[0] != nullptr)
        for (const auto* channel : source)
            for (int i = count - 1; i >= used; --i)
                if (channel[i] != 0.0f)
                {
                    used = i + 1;
                    break;
                }

    // Leading zeros (an echo's delay) too: whole partitions of them are skipped.
    int leading = used;
    if (source[0] != nullptr)
        for (const auto* channel : source)
            for (int i = 0; i < leading; ++i)
                if (channel[i] != 0.0f)
                {
                    leading = i;
                    break;
                }
    return { leading, used };
}
} // namespace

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

    const auto [leading, used] = nonSilentRange (source, std::min (length, lay.maxKernelLength));
    size_t spectraFloats = 0;
    auto kernel = shapeKernel (lay, source, leading, used, spectraFloats);

    SpectraRegistry::Key key { lay.headSize, lay.maxKernelLength, lay.typicalKernelLength, used, {} };
    if (source[0] != nullptr)
        hashSamples (source, channelsPerSlot, used, key.hashes);
    if (auto alike = SpectraRegistry::instance().find (key))
    {
        kernel->spectra = std::move (alike);
    }
    else
    {
        kernel->spectra = transformKernel (lay, *kernel, source, used, spectraFloats);
        SpectraRegistry::instance().add (key, kernel->spectra);
    }
    precomputeHistory (*kernel);
    return kernel;
}

/** A kernel with its head taps and its partitions for the layout, without spectra yet. */
std::unique_ptr<PartitionedConvolver::Kernel> PartitionedConvolver::shapeKernel (const Layout& lay,
                                                                                 const float* const* source,
                                                                                 int leading, int used,
                                                                                 size_t& spectraFloats)
{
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
    spectraFloats = total;
    return kernel;
}

/** The spectra of the kernel's kept partitions, in the places spectrumOffset gives. */
std::shared_ptr<const AlignedFloats> PartitionedConvolver::transformKernel (const Layout& lay, const Kernel& kernel,
                                                                            const float* const* source, int used,
                                                                            size_t spectraFloats)
{
    auto spectra = std::make_shared<AlignedFloats> (spectraFloats);
    AlignedFloats time ((size_t) (2 * lay.levels.back().size)),
        work ((size_t) std::max (2 * lay.levels.back().size + 2, lay.levels.back().fft->getWorkSize()));
    for (size_t l = 0; l < lay.levels.size(); ++l)
    {
        const auto& level = lay.levels[l];
        // The inverse transform does not scale; the kernel carries it.
        const float scale = 1.0f / (float) (2 * level.size);
        for (int c = 0; c < channelsPerSlot; ++c)
            for (int m = kernel.firstSegments[l]; m < kernel.segments[l]; ++m)
            {
                time.clear();
                const auto first = level.start + (int64_t) m * level.size;
                const int count = (int) std::min<int64_t> (level.size, used - first);
                for (int i = 0; i < count; ++i)
                    time[(size_t) i] = source[c][first + i] * scale;

                float* re = spectra->data() + kernel.spectrumOffset (l, c, m, (size_t) level.binsPadded);
                level.fft->forward (time.data(), re, re + level.binsPadded, work.data());
            }
    }
    return spectra;
}

void PartitionedConvolver::install (int slot, std::unique_ptr<Kernel> kernel) noexcept
{
    if (kernel == nullptr || layout == nullptr || slot < 0 || slot >= numSlots || kernel->layoutId != layout->id)
        return;

    mailbox.post ((size_t) slot, kernel.release());
}

void PartitionedConvolver::releaseRetiredKernels() noexcept
{
    mailbox.release();
}
