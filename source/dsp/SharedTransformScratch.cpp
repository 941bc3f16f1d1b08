/*
 * Carves one aligned allocation into sets of five float arrays and lends each set to one holder at
 * a time through an atomic flag. prepare() builds the block and raises ready last; until then
 * take() finds ready false and returns null. Each successful take() needs a giveBack() with the
 * index it wrote, since nothing else clears the flag.
 */
#include "dsp/SharedTransformScratch.h"

#include "platform/AlignedMemory.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace
{
// As many as a host on a machine of a few cores runs process threads; further threads use their
// engines' own work space.
constexpr int numSets = 4;
constexpr size_t arraysPerSet = 5;

struct Set
{
    std::atomic<bool> taken { false };
    TransformScratch scratch;
};

struct Sets
{
    std::once_flag made;
    std::atomic<bool> ready { false };
    void* storage = nullptr;
    std::array<Set, numSets> sets;

    ~Sets() { AlignedMemory::release (storage); }
};

Sets& sets()
{
    static Sets all;
    return all;
}
} // namespace

void SharedTransformScratch::prepare()
{
    auto& all = sets();
    std::call_once (all.made, [&all] {
        constexpr size_t floats = TransformScratch::floatsPerArray;
        constexpr size_t bytes = numSets * arraysPerSet * floats * sizeof (float);
        all.storage = AlignedMemory::allocate (64, bytes);
        // A throw leaves the once flag unset, so a later prepare() runs this again, and take()
        // keeps returning null meanwhile.
        if (all.storage == nullptr)
            throw std::bad_alloc();
        // Touched here, so that the audio thread does not take its pages' first faults.
        std::memset (all.storage, 0, bytes);

        auto* p = static_cast<float*> (all.storage);
        for (auto& set : all.sets)
        {
            set.scratch = { p, p + floats, p + 2 * floats, p + 3 * floats, p + 4 * floats };
            p += arraysPerSet * floats;
        }
        all.ready.store (true, std::memory_order_release);
    });
}

const TransformScratch* SharedTransformScratch::take (int& index) noexcept
{
    auto& all = sets();
    if (! all.ready.load (std::memory_order_acquire))
        return nullptr;

    for (int i = 0; i < numSets; ++i)
    {
        auto& set = all.sets[(size_t) i];
        // The plain load passes over sets in use without writing to them; the exchange decides, so
        // of two threads that both saw the set free only one gets false back. Its acquire pairs
        // with the release in giveBack.
        if (! set.taken.load (std::memory_order_relaxed) && ! set.taken.exchange (true, std::memory_order_acquire))
        {
            index = i;
            return &set.scratch;
        }
    }
    return nullptr;
}

void SharedTransformScratch::giveBack (int index) noexcept
{
    sets().sets[(size_t) index].taken.store (false, std::memory_order_release);
}
