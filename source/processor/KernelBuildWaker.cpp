#include "processor/KernelBuildWaker.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
class SharedWaker final : private juce::Timer
{
public:
    void add (KernelBuildWaker::Client& client)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (std::find (clients.begin(), clients.end(), &client) != clients.end())
            return;
        clients.push_back (&client);
        if (clients.size() == 1)
            startTimer (KernelBuildWaker::intervalMs);
    }

    void remove (KernelBuildWaker::Client& client)
    {
        const std::lock_guard<std::mutex> guard (lock);
        clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());
        if (clients.empty())
            stopTimer();
    }

    bool isRunning() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return isTimerRunning();
    }

private:
    void timerCallback() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (auto* client : clients)
            client->wakeBuilderIfRequested();
    }

    mutable std::mutex lock;
    std::vector<KernelBuildWaker::Client*> clients;
};

SharedWaker& sharedWaker()
{
    // Never destroyed: a look may be on its way in on the message thread while the last client
    // leaves on another, and library unloading must not meet a timer mid-call. With no client
    // listed the timer is stopped, so nothing of it outlives the instances.
    static auto* waker = new SharedWaker;
    return *waker;
}
} // namespace

void KernelBuildWaker::add (Client& client)
{
    sharedWaker().add (client);
}

void KernelBuildWaker::remove (Client& client)
{
    sharedWaker().remove (client);
}

bool KernelBuildWaker::isRunning()
{
    return sharedWaker().isRunning();
}
