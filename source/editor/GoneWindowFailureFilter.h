#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps the failures of requests about windows that other clients destroyed off the process's
    X error handler, whose default ends the process. JUCE may still send such requests before the
    editor learns of the loss and lets go of the peer: answers to the pointer and focus events the
    destruction brings, a paint that was already due, and the property read and DestroyWindow with
    which it deletes the peer. Kept back, on the plug-in's own display connection only:
    - a missing window or drawable that a NativeWindowWatch follows and knows destroyed;
    - freeing a GC that a paint into such a window never made;
    - a missing window met while walking up a window tree (JUCE's focus and parent checks), where
      the host's windows and the window manager's frame vanish too, and which JUCE already reads
      as "not ours".
    Every other failure reaches the handler as before.

    Filters while any instance lives and JUCE has a display connection. Message thread. */
class GoneWindowFailureFilter
{
public:
    GoneWindowFailureFilter();
    ~GoneWindowFailureFilter();

private:
    JUCE_DECLARE_NON_COPYABLE (GoneWindowFailureFilter)
};
