#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>

/** Learns that the native window of a component's peer was destroyed by someone else (a host
    tearing its own window down before it removes the view) without sending that window a
    request: a display connection of its own listens for the window's destruction. Without a
    display it never reports a loss.

    Meant for the message thread; its own state is locked, so a host calling from elsewhere
    reaches it safely. */
class NativeWindowWatch
{
public:
    NativeWindowWatch();
    ~NativeWindowWatch();

    /** Watches the window of this peer from now on (none for null). Cheap while the peer's window
        stays the same; for a new one, one round trip on the watch's own connection. */
    void follow (const juce::ComponentPeer*);

    /** How isGone learns of a destruction. */
    enum class Ask
    {
        whatHasArrived, // reads what the server already sent: no request, no waiting
        server          // one round trip first: any destruction the server has carried out is known
    };

    /** True once the followed window is known destroyed. */
    bool isGone (Ask);

    /** True when some watch of the process follows this X window and knows it destroyed, from
        what the server has sent already. Callable from inside Xlib's error hooks of other
        connections. */
    static bool isKnownGone (unsigned long window);

private:
    struct Connection;

    std::mutex lock;
    std::shared_ptr<Connection> connection;
    unsigned long followed = 0; // the X window, 0 for none

    JUCE_DECLARE_NON_COPYABLE (NativeWindowWatch)
};
