// Where windows are not X11 ones, a host window destroyed first brings no error handler
// that ends the process: nothing to watch, nothing to hold back.
#include "editor/GoneWindowFailureFilter.h"
#include "editor/NativeWindowWatch.h"

struct NativeWindowWatch::Connection
{
};

NativeWindowWatch::NativeWindowWatch() = default;
NativeWindowWatch::~NativeWindowWatch() = default;

void NativeWindowWatch::follow (const juce::ComponentPeer*) {}

bool NativeWindowWatch::isGone (Ask)
{
    return false;
}

bool NativeWindowWatch::isKnownGone (unsigned long)
{
    return false;
}

GoneWindowFailureFilter::GoneWindowFailureFilter() = default;
GoneWindowFailureFilter::~GoneWindowFailureFilter() = default;
