#pragma once

// For the X11 units only, after JUCE's X headers (JUCE_GUI_BASICS_INCLUDE_XHEADERS).

#include <X11/Xproto.h>

#include <atomic>
#include <dlfcn.h>

/** Xlib's error hook of one display connection: an error the hook declines (returns False) never
    reaches the process's error handler, while other connections keep theirs. */
namespace X11ErrorHooks
{
using Hook = Bool (*) (::Display*, XErrorEvent*, xError*);
using SetHook = Hook (*) (::Display*, int errorCode, Hook);

/** XESetWireToError from the libX11 that JUCE loaded; null while none is loaded. The plug-in
    links no X library, so that it still loads where there is none. */
inline SetHook setHook()
{
    static std::atomic<SetHook> found { nullptr };

    if (found.load() == nullptr)
        if (auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
            found = reinterpret_cast<SetHook> (dlsym (library, "XESetWireToError"));

    return found.load();
}
} // namespace X11ErrorHooks
