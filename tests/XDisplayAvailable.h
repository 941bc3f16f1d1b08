#pragma once

#include <X11/Xlib.h>

/** True when an X display can be opened: the window tests skip without one. */
inline bool xDisplayAvailable()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}
