#pragma once

#include <juce_events/juce_events.h>

#include <algorithm>
#include <mutex>
#include <vector>

/** One message-thread timer that calls a method on every listed client. add and remove: any
    thread. A look holds the client list for its whole pass, so once remove returns no call
    reaches that client any more, whichever thread it was called on (a juce::Timer stopped from
    another thread may still be inside its callback). The timer runs only while a client is
    listed. */
template <typename Client, void (Client::*call)(), int intervalMs>
class MessageThreadLook final : private juce::Timer
{
public:
    /** The one look of this kind; never destroyed, as a look may be on its way in on the
        message thread while the last client leaves on another, and library unloading must not
        meet a timer mid-call. With no client listed the timer is stopped. */
    static MessageThreadLook& shared()
    {
        static auto* look = new MessageThreadLook;
        return *look;
    }

    void add (Client& client)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (std::find (clients.begin(), clients.end(), &client) != clients.end())
            return;
        clients.push_back (&client);
        if (clients.size() == 1)
            startTimer (intervalMs);
    }

    void remove (Client& client)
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
    MessageThreadLook() = default;

    void timerCallback() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (auto* client : clients)
            (client->*call)();
    }

    mutable std::mutex lock;
    std::vector<Client*> clients;
};
