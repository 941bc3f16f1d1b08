#pragma once

#include <atomic>

/** The settings one spatial build makes its kernels from. */
struct SpatialSettings
{
    float pan = 0.5f;
    float depth = 0.0f;
    int focal = 0;
    int environment = 0;
    // The depth the room's kernel was made at: a pan or focal move keeps the room's kernel.
    float environmentDepth = 0.0f;
    bool wetSend = false;
};

/** The settings a spatial request carries from the audio thread to the builder, one relaxed
    atomic each: they are ordered by the build hand-shake (stored before request(), loaded after
    tryClaim()), never by themselves. A request asks for the room at the source's depth. */
class RequestedSpatialSettings
{
public:
    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<int>::is_always_lock_free
                       && std::atomic<bool>::is_always_lock_free,
                   "the audio thread stores these");

    void store (const SpatialSettings& s) noexcept
    {
        pan.store (s.pan, std::memory_order_relaxed);
        depth.store (s.depth, std::memory_order_relaxed);
        focal.store (s.focal, std::memory_order_relaxed);
        environment.store (s.environment, std::memory_order_relaxed);
        wetSend.store (s.wetSend, std::memory_order_relaxed);
    }

    SpatialSettings load() const noexcept
    {
        SpatialSettings s;
        s.pan = pan.load (std::memory_order_relaxed);
        s.depth = s.environmentDepth = depth.load (std::memory_order_relaxed);
        s.focal = focal.load (std::memory_order_relaxed);
        s.environment = environment.load (std::memory_order_relaxed);
        s.wetSend = wetSend.load (std::memory_order_relaxed);
        return s;
    }

private:
    std::atomic<float> pan { 0.5f }, depth { 0.0f };
    std::atomic<int> focal { 0 }, environment { 0 };
    std::atomic<bool> wetSend { false };
};
