// JUCE's X declarations, and the libX11 it loaded at run time.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/GoneWindowFailureFilter.h"

#include "editor/NativeWindowWatch.h"
#include "editor/X11ErrorHooks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace
{
constexpr std::array<int, 3> filteredErrors { BadWindow, BadDrawable, BadGC };

/** The hooks every filter of the process shares on JUCE's connection. */
struct Hooks
{
    std::mutex lock;
    int filters = 0;
    ::Display* display = nullptr;
    std::array<X11ErrorHooks::Hook, filteredErrors.size()> previous {};
    std::array<bool, filteredErrors.size()> set {};

    // GCs created on a gone window: creating one failed, so freeing it fails in turn.
    std::atomic<int> unmadeGCs { 0 };
};

Hooks& hooks()
{
    static Hooks shared;
    return shared;
}

bool isGoneWindowFailure (const XErrorEvent& error)
{
    auto& h = hooks();

    if (error.error_code == BadGC)
    {
        if (error.request_code != X_FreeGC)
            return false;

        for (auto unmade = h.unmadeGCs.load(); unmade > 0;)
            if (h.unmadeGCs.compare_exchange_weak (unmade, unmade - 1))
                return true;

        return false;
    }

    // The walk up from the focused window meets the window manager's frame as it goes.
    if (error.error_code == BadWindow && error.request_code == X_QueryTree)
        return true;

    if (! NativeWindowWatch::isKnownGone (error.resourceid))
        return false;

    if (error.request_code == X_CreateGC)
        ++h.unmadeGCs;

    return true;
}

Bool keepGoneWindowFailures (::Display* display, XErrorEvent* error, xError* wire)
{
    if (isGoneWindowFailure (*error))
        return False;

    const auto& h = hooks();
    const auto index = (size_t) (std::find (filteredErrors.begin(), filteredErrors.end(), error->error_code)
                                 - filteredErrors.begin());
    const auto previous = index < h.previous.size() ? h.previous[index] : nullptr;
    return previous != nullptr ? previous (display, error, wire) : True;
}
} // namespace

GoneWindowFailureFilter::GoneWindowFailureFilter()
{
    auto& h = hooks();
    const std::lock_guard<std::mutex> guard (h.lock);
    ++h.filters;

    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    const auto setHook = X11ErrorHooks::setHook();

    if (system == nullptr || system->getDisplay() == nullptr || setHook == nullptr)
        return;

    if (h.display != system->getDisplay())
    {
        // JUCE opened a new connection: the hooks went with the old one.
        h.display = system->getDisplay();
        h.set = {};
    }

    for (size_t i = 0; i < filteredErrors.size(); ++i)
    {
        if (! h.set[i])
        {
            h.previous[i] = setHook (h.display, filteredErrors[i], keepGoneWindowFailures);
            h.set[i] = true;
        }
    }
}

GoneWindowFailureFilter::~GoneWindowFailureFilter()
{
    auto& h = hooks();
    const std::lock_guard<std::mutex> guard (h.lock);

    if (--h.filters > 0)
        return;

    const auto setHook = X11ErrorHooks::setHook();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();

    if (setHook == nullptr || system == nullptr || system->getDisplay() != h.display)
        return;

    for (size_t i = 0; i < filteredErrors.size(); ++i)
    {
        if (! h.set[i])
            continue;

        // A hook set over ours still calls ours, which passes everything on: leave that one there.
        if (const auto current = setHook (h.display, filteredErrors[i], h.previous[i]); current != keepGoneWindowFailures)
            setHook (h.display, filteredErrors[i], current);
        else
            h.set[i] = false;
    }
}
