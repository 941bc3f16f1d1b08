#include <gtest/gtest.h>

// The host's own X connection (juce::XWindowSystem) is reached through JUCE's X headers; they come
// after gtest, whose Bool() Xlib would rename.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostSupport.h"

#include "XRequestRecorder.h"
#include "XDisplayAvailable.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

extern "C"
{
// Xlib's per-connection error hook (declared in Xlibint.h, which would bring its min/max macros).
using WireToError = Bool (*) (Display*, XErrorEvent*, xError*);
WireToError XESetWireToError (Display*, int errorNumber, WireToError);
}

namespace juce
{
// JUCE's own dispatch step on Linux; the tests run no message loop of their own.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// The hosted editor in a real X window, torn down in the two orders hosts use. Needs a display
// with a window manager (xvfb-run with openbox).
namespace
{
struct FailedRequest
{
    Display* display;
    unsigned long resource;
    int request;
};

std::vector<FailedRequest> failedRequests;

// Xlib's default handler would end the process; this one records what failed and goes on.
int recordFailedRequest (Display* display, XErrorEvent* event)
{
    failedRequests.push_back ({ display, event->resourceid, event->request_code });
    return 0;
}

void pumpMessages (int milliseconds, const std::function<void()>& eachStep = {})
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
    {
        if (eachStep)
            eachStep();

        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (5);
    }
}

/** Destroys a window through a connection of its own, as a host's toolkit does. */
void destroyFromAnotherClient (Window window)
{
    auto* other = XOpenDisplay (nullptr);
    XDestroyWindow (other, window);
    XSync (other, False);
    XCloseDisplay (other);
}

/** A host window holding the plug-in's editor, shown on the desktop. */
struct HostedWindow
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::Component> window = std::make_unique<juce::Component>();
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    bool open()
    {
        juce::String error;
        plugin = HostSupport::loadPlugin (HostSupport::builtBundle(), 48000.0, 512, error);
        EXPECT_NE (plugin, nullptr) << error;
        if (plugin == nullptr)
            return false;

        editor.reset (plugin->createEditorIfNeeded());
        EXPECT_NE (editor, nullptr);
        if (editor == nullptr)
            return false;

        window->setSize (editor->getWidth(), editor->getHeight());
        window->addAndMakeVisible (*editor);
        window->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window->setVisible (true);
        pumpMessages (600);
        return window->getWindowHandle() != nullptr;
    }

    Window xWindow() const { return (Window) (juce::pointer_sized_uint) window->getWindowHandle(); }

    /** The window the plug-in made inside the host's: the one in its tree another client created. */
    Window plugInWindow() const
    {
        auto* display = XOpenDisplay (nullptr);
        const auto found = windowOfAnotherClient (display, xWindow(), XRequestRecorder::clientOf (xWindow()));
        XCloseDisplay (display);
        return found;
    }

private:
    static Window windowOfAnotherClient (Display* display, Window top, XID hostClient)
    {
        if (XRequestRecorder::clientOf (top) != hostClient)
            return top;

        Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned int count = 0;

        if (XQueryTree (display, top, &root, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count && found == 0; ++i)
                found = windowOfAnotherClient (display, children[i], hostClient);

            XFree (children);
        }

        return found;
    }
};

/** Failures that reached the process's handler from a connection other than the host's. */
std::vector<int> plugInFailures()
{
    auto* hostDisplay = juce::XWindowSystem::getInstance()->getDisplay();
    std::vector<int> requests;

    for (const auto& f : failedRequests)
        if (f.display != hostDisplay)
            requests.push_back (f.request);

    return requests;
}

/** What reached the plug-in's window from the host window's destruction on, as the X server
    carried it out. */
struct GoneWindowTraffic
{
    bool destroyed = false;                    // the destruction was recorded at all
    std::vector<int> plugInPaints;             // paints under way, ahead of anything else
    std::vector<int> plugInAfterPaints;        // everything else from the plug-in, in order
    bool plugInDeletedItBeforeRemoval = false; // its DestroyWindow came before the removal mark
};

GoneWindowTraffic trafficAfterDestruction (const std::vector<XRequestRecorder::Request>& requests,
                                           Window hostWindow, Window plugInWindow, Atom removalMark = None)
{
    int shmMajor = -1, firstEvent = 0, firstError = 0;
    if (auto* display = XOpenDisplay (nullptr))
    {
        XQueryExtension (display, "MIT-SHM", &shmMajor, &firstEvent, &firstError);
        XCloseDisplay (display);
    }

    const auto isPaint = [&] (int major) { return major == X_PutImage || major == X_CreateGC || major == shmMajor; };
    const auto plugInClient = XRequestRecorder::clientOf (plugInWindow);
    GoneWindowTraffic traffic;
    bool removing = false;

    for (const auto& r : requests)
    {
        if (! traffic.destroyed)
        {
            traffic.destroyed = r.major == X_DestroyWindow && r.first == hostWindow;
            continue;
        }

        removing = removing || XRequestRecorder::isMark (r, removalMark);

        if (r.client != plugInClient || ! r.names (plugInWindow))
            continue;

        // Once the plug-in's connection has closed, a client connecting later (another test on
        // the display) may get its slot and make windows with the same ids.
        if (r.major == X_CreateWindow && r.first == plugInWindow)
            break;

        if (isPaint (r.major) && traffic.plugInAfterPaints.empty())
            traffic.plugInPaints.push_back (r.major);
        else
            traffic.plugInAfterPaints.push_back (r.major);

        if (r.major == X_DestroyWindow && ! removing)
            traffic.plugInDeletedItBeforeRemoval = true;
    }

    return traffic;
}

class HostedEditorTeardown : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! xDisplayAvailable())
            GTEST_SKIP() << "no X display";

        failedRequests.clear();
    }

    /** Runs the teardown with the recording handler in place; what failed stays in failedRequests. */
    template <typename Teardown>
    void watch (Teardown&& teardown)
    {
        auto* previous = XSetErrorHandler (recordFailedRequest);
        teardown();
        pumpMessages (100);
        XSetErrorHandler (previous);
    }
};
} // namespace

TEST_F (HostedEditorTeardown, ViewRemovedBeforeItsWindowGoesTouchesNoMissingWindow)
{
    HostedWindow hosted;
    ASSERT_TRUE (hosted.open());

    watch ([&] {
        hosted.editor.reset();
        hosted.window.reset();
        hosted.plugin.reset();
    });

    EXPECT_TRUE (failedRequests.empty()) << failedRequests.size() << " X requests failed";
}

TEST_F (HostedEditorTeardown, WindowDestroyedBeforeTheViewIsRemoved)
{
    HostedWindow hosted;
    ASSERT_TRUE (hosted.open());
    const auto hostWindow = hosted.xWindow();
    const auto plugInWindow = hosted.plugInWindow();
    ASSERT_NE (plugInWindow, 0u);

    XRequestRecorder recorder;
    if (! recorder.isRecording())
        GTEST_SKIP() << "the X server records no requests";

    watch ([&] {
        destroyFromAnotherClient (hostWindow);

        hosted.editor.reset(); // the host removes the view only now
        hosted.window.reset();
        hosted.plugin.reset();
    });

    const auto traffic = trafficAfterDestruction (recorder.stop(), hostWindow, plugInWindow);
    ASSERT_TRUE (traffic.destroyed);

    // Only the peer's deletion (its icon property read, then DestroyWindow) reaches the gone
    // window: no showing or focus query, no repaint. Its failures stay off the host's handler.
    EXPECT_TRUE (traffic.plugInPaints.empty());
    const std::vector<int> peerDeletion { X_GetProperty, X_DestroyWindow };
    EXPECT_EQ (traffic.plugInAfterPaints, peerDeletion);
    EXPECT_EQ (plugInFailures(), std::vector<int>());
}

// The parent-first teardown at the moments a host meets it. With Xlib's default error handler in
// place, as in a host that restores it or never lets JUCE's stand, a single failed request on the
// plug-in's connection ends the process: those cases run in a child process, so that such an end
// fails the case instead of ending the test program.
namespace
{
/** The moment the host's window goes: the editor idle or drawing moving parameters, the view
    removed at once or after the host's loop has run on for a while. */
struct ParentFirstCase
{
    const char* name;
    bool parametersMoving;
    int hostLoopMillisecondsBeforeRemoval;
};

std::ostream& operator<< (std::ostream& out, const ParentFirstCase& c)
{
    return out << c.name;
}

/** Keeps the editor drawing: the host's thread moves pan and depth, as automation playback does,
    while an audio thread runs the plug-in, which reports the moves from there too. */
class ParameterMotion
{
public:
    ParameterMotion (juce::AudioPluginInstance& p, bool moving)
        : plugin (p)
    {
        if (! moving)
            return;

        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (64) == "Pan" || parameter->getName (64) == "Depth")
                moved.push_back (parameter);

        running = true;
        audio = std::thread ([this] {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;

            while (running)
            {
                buffer.clear();
                plugin.processBlock (buffer, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });
    }

    ~ParameterMotion() { stop(); }

    void step()
    {
        phase += 0.07f;

        for (size_t i = 0; i < moved.size(); ++i)
            moved[i]->setValueNotifyingHost (0.5f + 0.4f * std::sin (phase + (float) i));
    }

    void stop()
    {
        running = false;

        if (audio.joinable())
            audio.join();
    }

private:
    juce::AudioPluginInstance& plugin;
    std::vector<juce::AudioProcessorParameter*> moved;
    std::atomic<bool> running { false };
    std::thread audio;
    float phase = 0.0f;
};

Bool keepFromHandler (Display*, XErrorEvent*, xError*)
{
    return False;
}

/** A host that destroys its own window knows it did: its own connection's failures stay its own.
    Only the plug-in's connection meets the process's handler. */
void keepHostConnectionToItself()
{
    auto* hostDisplay = juce::XWindowSystem::getInstance()->getDisplay();

    for (int errorCode = 1; errorCode < 256; ++errorCode)
        XESetWireToError (hostDisplay, errorCode, keepFromHandler);
}

/** The host removes the view and closes the window while the parameters go on moving, then
    deletes the plug-in, as a host tearing down after its window is gone does. */
void removeViewWhileMoving (HostedWindow& hosted, ParameterMotion& motion)
{
    hosted.editor.reset();
    hosted.window.reset();
    pumpMessages (100, [&] { motion.step(); });
    motion.stop();
    hosted.plugin.reset();
    pumpMessages (50);
}

[[noreturn]] void endChild (int code, const char* why)
{
    if (why != nullptr)
        std::fprintf (stderr, "%s\n", why);

    std::fflush (nullptr);
    std::_Exit (code);
}

/** Runs in the child: three parent-first teardowns, each with Xlib's default handler restored
    after JUCE set its own. Ends the child with 0 when the process saw them all through. */
[[noreturn]] void tearDownParentFirstUnderDefaultHandler (const ParentFirstCase& c)
{
    keepHostConnectionToItself();

    for (int round = 0; round < 3; ++round)
    {
        HostedWindow hosted;
        if (! hosted.open())
            endChild (3, "the editor did not open");

        ParameterMotion motion (*hosted.plugin, c.parametersMoving);
        const auto move = [&] { motion.step(); };
        pumpMessages (200, move);

        XSetErrorHandler (nullptr);
        destroyFromAnotherClient (hosted.xWindow());
        pumpMessages (c.hostLoopMillisecondsBeforeRemoval, move);
        removeViewWhileMoving (hosted, motion);
    }

    endChild (0, nullptr);
}

class HostedEditorParentFirstTeardown : public ::testing::TestWithParam<ParentFirstCase>
{
protected:
    void SetUp() override
    {
        if (! xDisplayAvailable())
            GTEST_SKIP() << "no X display";

        // The child starts afresh instead of forking a process that runs JUCE's threads.
        GTEST_FLAG_SET (death_test_style, "threadsafe");
        failedRequests.clear();
    }
};
} // namespace

TEST_P (HostedEditorParentFirstTeardown, HostLivesOnUnderXlibsDefaultErrorHandler)
{
    EXPECT_EXIT (tearDownParentFirstUnderDefaultHandler (GetParam()), ::testing::ExitedWithCode (0), "");
}

TEST_P (HostedEditorParentFirstTeardown, PlugInLetsGoOfTheGoneWindowAtOnce)
{
    const auto& c = GetParam();
    HostedWindow hosted;
    ASSERT_TRUE (hosted.open());
    const auto hostWindow = hosted.xWindow();
    const auto plugInWindow = hosted.plugInWindow();
    ASSERT_NE (plugInWindow, 0u);

    ParameterMotion motion (*hosted.plugin, c.parametersMoving);
    const auto move = [&] { motion.step(); };
    pumpMessages (200, move);

    XRequestRecorder recorder;
    if (! recorder.isRecording())
        GTEST_SKIP() << "the X server records no requests";

    auto* previous = XSetErrorHandler (recordFailedRequest);
    destroyFromAnotherClient (hostWindow);
    pumpMessages (c.hostLoopMillisecondsBeforeRemoval, move);
    const auto removal = recorder.mark ("LUMIVOX_VIEW_REMOVAL");
    removeViewWhileMoving (hosted, motion);
    XSetErrorHandler (previous);

    const auto traffic = trafficAfterDestruction (recorder.stop(), hostWindow, plugInWindow, removal);
    ASSERT_TRUE (traffic.destroyed);

    // What would have ended the process under Xlib's default handler, named.
    EXPECT_EQ (plugInFailures(), std::vector<int>());

    // A host whose loop runs on finds the window let go before it removes the view: the plug-in
    // stopped drawing into it at once.
    if (c.hostLoopMillisecondsBeforeRemoval > 0)
    {
        EXPECT_TRUE (traffic.plugInDeletedItBeforeRemoval) << traffic.plugInPaints.size() << " paints, then "
                                                           << ::testing::PrintToString (traffic.plugInAfterPaints);
    }
}

INSTANTIATE_TEST_SUITE_P (Moments, HostedEditorParentFirstTeardown,
                          ::testing::Values (ParentFirstCase { "IdleRemovedAtOnce", false, 0 },
                                             ParentFirstCase { "DrawingRemovedAtOnce", true, 0 },
                                             ParentFirstCase { "IdleRemovedLater", false, 400 },
                                             ParentFirstCase { "DrawingRemovedLater", true, 400 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
