#pragma once

/** Starts the kernel builds that instances' audio threads ask for. The audio thread only raises
    a request (posting a message would lock and may allocate); one timer for every instance of
    the library looks for requests every few milliseconds and lets each client post its own.

    add and remove: any thread but the audio thread. The look runs on the message thread and
    holds the client list for its whole pass, so once remove returns no call reaches that client
    any more, whichever thread it was called on (a juce::Timer stopped from another thread may
    still be inside its callback, and its owner may be gone by the time it returns). The timer
    runs only while a client is listed. */
class KernelBuildWaker
{
public:
    class Client
    {
    public:
        /** Message thread: post whatever build the audio thread has asked for. */
        virtual void wakeBuilderIfRequested() = 0;

    protected:
        ~Client() = default;
    };

    /** How often the clients are looked at. */
    static constexpr int intervalMs = 5;

    /** Lists a client (listing it twice is listing it once). */
    static void add (Client&);

    /** Unlists a client and waits for a look in progress to finish. */
    static void remove (Client&);

    /** Whether the timer runs (for tests). */
    static bool isRunning();
};
