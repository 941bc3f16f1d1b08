#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/** Hands kernels from builder threads to the audio thread and back without either side ever
    waiting. Each slot has a one-place mailbox: post() exchanges a kernel in and deletes one the
    audio thread had not taken yet; take() exchanges it out. The kernel a taken one replaces goes
    back through retire() into a queue only the audio thread writes, and builders delete what the
    queue holds (release()), so the audio thread never frees memory.

    Invariant: every kernel is owned by exactly one place at a time (a mailbox, the engine's slot,
    the retired queue), and the queue never holds more than its capacity: take() is only called
    while canTake() says there is room for the kernel it displaces and a stray one.

    Threads: post() and release(): any thread but the audio thread (or the audio thread when the
    host renders offline), several at once. take(), retire(), canTake(), hasMail(): the audio
    thread only. clear() and destruction: no other member running. */
template <typename Kernel, size_t slots>
class KernelMailbox
{
public:
    // The audio thread's side is a load, an exchange and a store: none may fall back to a lock.
    // (std::atomic_flag is lock-free by definition.)
    static_assert (std::atomic<Kernel*>::is_always_lock_free, "mailboxes must be lock-free");
    static_assert (std::atomic<uint32_t>::is_always_lock_free, "the retired queue must be lock-free");

    KernelMailbox() = default;
    ~KernelMailbox() { clear(); }
    KernelMailbox (const KernelMailbox&) = delete;
    KernelMailbox& operator= (const KernelMailbox&) = delete;

    /** Builder: the kernel waits in the slot's mailbox for the audio thread's next take(). */
    void post (size_t slot, Kernel* kernel) noexcept
    {
        release();
        delete incoming[slot].exchange (kernel, std::memory_order_acq_rel);
    }

    /** Builder: deletes the kernels the audio thread has retired. One collector at a time;
        another one finds the work done or leaves it for later. */
    void release() noexcept
    {
        if (collecting.test_and_set (std::memory_order_acquire))
            return;

        auto read = retiredRead.load (std::memory_order_relaxed);
        const auto written = retiredWrite.load (std::memory_order_acquire);
        for (; read != written; ++read)
            delete retired[read % capacity].exchange (nullptr, std::memory_order_relaxed);
        retiredRead.store (read, std::memory_order_release);
        collecting.clear (std::memory_order_release);
    }

    bool hasMail (size_t slot) const noexcept { return incoming[slot].load (std::memory_order_relaxed) != nullptr; }

    /** Room in the retired queue for the kernel a take() displaces and a stray one. */
    bool canTake() const noexcept
    {
        const auto used = retiredWrite.load (std::memory_order_relaxed) - retiredRead.load (std::memory_order_acquire);
        return used + 2 <= (uint32_t) capacity;
    }

    /** Audio thread: the slot's waiting kernel, or null. */
    Kernel* take (size_t slot) noexcept { return incoming[slot].exchange (nullptr, std::memory_order_acq_rel); }

    /** Audio thread: hands a kernel it no longer plays back to the builders. */
    void retire (Kernel* kernel) noexcept
    {
        const auto written = retiredWrite.load (std::memory_order_relaxed);
        retired[written % capacity].store (kernel, std::memory_order_relaxed);
        retiredWrite.store (written + 1, std::memory_order_release);
    }

    /** Deletes every kernel waiting or retired. */
    void clear() noexcept
    {
        for (auto& k : incoming)
            delete k.exchange (nullptr);
        release();
    }

private:
    static constexpr uint32_t capacity = 16;
    std::array<std::atomic<Kernel*>, slots> incoming {};
    std::array<std::atomic<Kernel*>, capacity> retired {};
    std::atomic<uint32_t> retiredWrite { 0 }, retiredRead { 0 };
    std::atomic_flag collecting = ATOMIC_FLAG_INIT;
};
