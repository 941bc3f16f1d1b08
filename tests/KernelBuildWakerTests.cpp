/*
 * Drives the waker from the test thread by pumping messages, with clients that count the looks
 * they get. One test checks that looks per pass stay equal and that running ends with the last
 * client. The other removes a client from a second thread during a look, and then checks that none
 * is still running or follows.
 */
#include "processor/KernelBuildWaker.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
void pumpMessagesFor (int milliseconds)
{
    // The pass count depends on the machine, so the tests compare counts with each other and not
    // with fixed numbers.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        dispatchPendingMessages();
        juce::Thread::sleep (1);
    }
}

struct CountingClient final : KernelBuildWaker::Client
{
    void wakeBuilderIfRequested() override
    {
        // Set before the pause and cleared after it, so another thread can see that a look is
        // under way.
        inside = true;
        ++looks;
        if (holdMilliseconds > 0)
            juce::Thread::sleep (holdMilliseconds);
        inside = false;
    }

    std::atomic<int> looks { 0 };
    std::atomic<bool> inside { false };
    int holdMilliseconds = 0;
};
} // namespace

TEST (KernelBuildWaker, LooksAtEachListedClientOnceAPassAndStopsWithTheLastOne)
{
    CountingClient first, second;
    KernelBuildWaker::add (first);
    KernelBuildWaker::add (first); // a preparation repeated without a release
    KernelBuildWaker::add (second);
    EXPECT_TRUE (KernelBuildWaker::isRunning());

    pumpMessagesFor (80);
    EXPECT_GT (first.looks.load(), 0);
    // Had the second add listed the client twice, its count would be double the other's.
    EXPECT_EQ (first.looks.load(), second.looks.load());

    KernelBuildWaker::remove (first);
    const int firstLooks = first.looks.load(), secondLooks = second.looks.load();
    pumpMessagesFor (40);
    EXPECT_EQ (first.looks.load(), firstLooks);
    EXPECT_GT (second.looks.load(), secondLooks);

    KernelBuildWaker::remove (second);
    EXPECT_FALSE (KernelBuildWaker::isRunning());
    KernelBuildWaker::remove (second); // released twice: nothing happens
}

TEST (KernelBuildWaker, RemovalOnAnotherThreadWaitsForTheLookInProgress)
{
    // A processor leaves from the host's thread while the message thread may be calling it: once
    // it has left it may be destroyed, so no call may still be running or come later.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        CountingClient client;
        // The pause gives the host thread time to call remove while the look is still running.
        client.holdMilliseconds = 20;
        KernelBuildWaker::add (client);

        // Starts as true, so the check below passes only if the host thread has stored false after
        // remove returned.
        std::atomic<bool> removed { false }, insideWhenRemoved { true };
        std::thread host ([&] {
            while (! client.inside.load())
                std::this_thread::yield();
            KernelBuildWaker::remove (client);
            insideWhenRemoved = client.inside.load();
            removed = true;
        });

        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        // The look happens while messages are pumped here, and the host thread spins until it sees
        // one begin.
        while (! removed.load() && juce::Time::getMillisecondCounter() < deadline)
            pumpMessagesFor (1);
        host.join();

        EXPECT_FALSE (insideWhenRemoved.load());
        const int looks = client.looks.load();
        pumpMessagesFor (30);
        EXPECT_EQ (client.looks.load(), looks);
    }
}
