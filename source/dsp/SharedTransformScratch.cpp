#include "dsp/SharedTransformScratch.h"

#include "platform/AlignedMemory.h"

#include <array>
#include <atomic>
#include <mutex>
#include <new>

namespace
{
// More than a host has process threads on the machines our users run.
constexpr int numSets = 8;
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
    std::call_once (all.made, [&all]
    {
        // Not cleared: a page becomes resident only once a thread works in it.
        constexpr size_t floats = TransformScratch::floatsPerArray;
        all.storage = AlignedMemory::allocate (64, numSets * arraysPerSet * floats * sizeof (float));
        if (all.storage == nullptr)
            throw std::bad_alloc();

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
