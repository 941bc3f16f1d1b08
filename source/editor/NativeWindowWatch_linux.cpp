// JUCE's X declarations, and the libX11 it loaded at run time.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/NativeWindowWatch.h"

#include "editor/X11ErrorHooks.h"

#include <set>

namespace
{
// The only request the watch's connection sends that can fail is the one that starts watching a
// window: it fails when the window is gone already.
thread_local XID refusedResource = None;

Bool refuse (::Display*, XErrorEvent* error, xError*)
{
    refusedResource = error->resourceid;
    return False;
}
} // namespace

/** One connection for every watch of the process: told of each watched window's destruction. */
struct NativeWindowWatch::Connection
{
    explicit Connection (::Display* d) : display (d) {}

    ~Connection()
    {
        if (auto* x = juce::X11Symbols::getInstanceWithoutCreating())
            x->xCloseDisplay (display);
    }

    /** The process's connection, opened on the display JUCE uses; null without one. */
    static std::shared_ptr<Connection> shared()
    {
        const std::lock_guard<std::mutex> guard (sharing());

        if (auto existing = current().lock())
            return existing;

        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        const auto setHook = X11ErrorHooks::setHook();

        if (system == nullptr || system->getDisplay() == nullptr || setHook == nullptr)
            return {};

        auto* display = juce::X11Symbols::getInstance()->xOpenDisplay (DisplayString (system->getDisplay()));

        if (display == nullptr)
            return {};

        for (int errorCode = 1; errorCode < 256; ++errorCode)
            setHook (display, errorCode, refuse);

        auto opened = std::make_shared<Connection> (display);
        current() = opened;
        return opened;
    }

    /** The process's connection if a watch holds one. */
    static std::shared_ptr<Connection> existing()
    {
        const std::lock_guard<std::mutex> guard (sharing());
        return current().lock();
    }

    void watch (::Window window)
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto* x = juce::X11Symbols::getInstance();

        refusedResource = None;
        x->xSelectInput (display, window, StructureNotifyMask);
        x->xSync (display, False);

        readArrivedEvents();
        watched.insert (window);

        // A window the server just let us watch exists: a destruction seen before was of an
        // earlier window of the same number.
        if (refusedResource == window)
            gone.insert (window);
        else
            gone.erase (window);
    }

    void forget (::Window window)
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (const auto found = watched.find (window); found != watched.end())
            watched.erase (found);

        if (watched.count (window) == 0)
            gone.erase (window);
    }

    bool isGone (::Window window, Ask ask)
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (ask == Ask::server)
            juce::X11Symbols::getInstance()->xSync (display, False);

        readArrivedEvents();
        return gone.count (window) != 0;
    }

private:
    static std::mutex& sharing()
    {
        static std::mutex m;
        return m;
    }

    static std::weak_ptr<Connection>& current()
    {
        static std::weak_ptr<Connection> c;
        return c;
    }

    void readArrivedEvents()
    {
        auto* x = juce::X11Symbols::getInstance();

        while (x->xPending (display) > 0)
        {
            XEvent event;
            x->xNextEvent (display, &event);

            if (event.type == DestroyNotify && watched.count (event.xdestroywindow.window) != 0)
                gone.insert (event.xdestroywindow.window);
        }
    }

    ::Display* const display;
    std::mutex lock;
    std::multiset<::Window> watched; // once for each watch following it
    std::set<::Window> gone;
};

NativeWindowWatch::NativeWindowWatch() = default;

NativeWindowWatch::~NativeWindowWatch()
{
    follow (nullptr);
}

void NativeWindowWatch::follow (const juce::ComponentPeer* peer)
{
    const auto window = peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0ul;
    const std::lock_guard<std::mutex> guard (lock);

    if (window == followed)
        return;

    if (connection != nullptr && followed != 0)
        connection->forget (followed);

    followed = window;

    if (window == 0)
        return;

    if (connection == nullptr)
        connection = Connection::shared();

    if (connection != nullptr)
        connection->watch (window);
}

bool NativeWindowWatch::isGone (Ask ask)
{
    const std::lock_guard<std::mutex> guard (lock);
    return connection != nullptr && followed != 0 && connection->isGone (followed, ask);
}

bool NativeWindowWatch::isKnownGone (unsigned long window)
{
    const auto connection = Connection::existing();
    return connection != nullptr && window != 0 && connection->isGone (window, Ask::whatHasArrived);
}
