#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

/** A copy of an engine's input history that kernel makers on other threads read while the audio
    thread writes it, so that they can work out a new kernel's past periods themselves.

    Invariant: a reader keeps what it read only if unchangedSince() holds afterwards: no reset
    since its snapshot() (the generation is the same) and the writer has not come round the ring
    onto the oldest sample it read. It is a sequence lock: the writer raises `writing` before it
    overwrites samples and `upTo` after, with release order; samples are relaxed atomics, so a
    torn read is a discarded one, never a data race.

    Threads: prepare(): while no other member runs (allocates). write(), restart(): the audio
    thread. read(), snapshot(), unchangedSince(), generation(): any thread. */
class InputMirror
{
public:
    struct Snapshot
    {
        uint64_t generation = 0;
        int64_t upTo = 0; // samples before this position are in the mirror
    };

    /** At least minimumSize samples deep (a power of two); starts a new history. */
    void prepare (int64_t minimumSize);
    bool isPrepared() const noexcept { return samples != nullptr; }

    /** Forgets the history: what a reader made from it before no longer counts. */
    void restart() noexcept;

    /** count samples that enter the history at position. */
    void write (int64_t position, const float* input, int count) noexcept;

    /** Samples before position 0 read as silence. */
    void read (int64_t from, int count, float* destination) const noexcept;

    uint64_t generation() const noexcept { return historyGeneration.load (std::memory_order_relaxed); }

    Snapshot snapshot() const noexcept;
    /** Whether what was read since the snapshot, from oldestRead on, is still the history. */
    bool unchangedSince (const Snapshot& snapshot, int64_t oldestRead) const noexcept;

private:
    std::unique_ptr<std::atomic<float>[]> samples;
    int64_t size = 0;
    std::atomic<int64_t> writing { 0 }, upTo { 0 };
    std::atomic<uint64_t> historyGeneration { 1 }; // a restart starts a new history
};
