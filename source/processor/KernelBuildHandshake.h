#pragma once

#include <atomic>

/** The life of one kernel build of an engine pair, as one atomic state, so that a request,
    its build and its hand-over can never be claimed twice or slip past each other.

    idle -> requested (audio thread) -> building (builder) -> built (builder)
         -> playing (audio thread: the transition runs) -> idle (audio thread: committed).
    A build that fails goes back from building to idle, and the next block asks again.

    Threads: request(), takeBuilt() and finishTransition() on the audio thread; tryClaim(),
    publish() and abandon() on whichever thread builds (the message thread, or the audio
    thread itself offline); reset() while neither runs (preparation). Values the request
    carries are written before request() and read after a successful tryClaim(); what the
    build wrote is read after takeBuilt() returns true.
*/
class KernelBuildHandshake
{
public:
    enum class State
    {
        idle,
        requested,
        building,
        built,
        playing
    };

    State get() const noexcept { return state.load (std::memory_order_acquire); }

    /** Raises a request when the pair is idle; false when it is busy. */
    bool request() noexcept { return advance (State::idle, State::requested); }

    /** Takes the request for the calling builder; false when there is none to take. */
    bool tryClaim() noexcept { return advance (State::requested, State::building); }

    void publish() noexcept { state.store (State::built, std::memory_order_release); }
    void abandon() noexcept { state.store (State::idle, std::memory_order_release); }

    /** True once for each published build: its transition starts now. */
    bool takeBuilt() noexcept { return advance (State::built, State::playing); }

    void finishTransition() noexcept { state.store (State::idle, std::memory_order_release); }

    bool hasWorkForBuilder() const noexcept { return get() == State::requested; }

    /** A build is asked for or under way: an offline block must wait for it. */
    bool isRequestedOrBuilding() const noexcept
    {
        const auto s = get();
        return s == State::requested || s == State::building;
    }

    void reset() noexcept { state.store (State::idle, std::memory_order_release); }

private:
    bool advance (State from, State to) noexcept
    {
        return state.compare_exchange_strong (from, to, std::memory_order_acq_rel, std::memory_order_acquire);
    }

    std::atomic<State> state { State::idle };
};
