#pragma once

/** Lets each instance apply, on the message thread, the edits other windows left in its slot
    of the instance directory. One timer for all instances, listed from construction to
    destruction on whatever threads the host uses; once remove returns, no look reaches that
    client any more. */
class EditRequestLook
{
public:
    class Client
    {
    public:
        /** Message thread: apply the edit requests waiting for this instance. */
        virtual void applyEditRequests() = 0;

    protected:
        ~Client() = default;
    };

    /** How often the clients are looked at: often enough that a drag in another window moves
        this one's source smoothly. */
    static constexpr int intervalMs = 10;

    static void add (Client&);
    /** Unlists a client and waits for a look in progress to finish. */
    static void remove (Client&);
};
