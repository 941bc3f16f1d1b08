#include "HostSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <vector>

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

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (5);
    }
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
};

class HostedEditorTeardown : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (auto* display = XOpenDisplay (nullptr))
            XCloseDisplay (display);
        else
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

    watch ([&]
    {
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

    watch ([&]
    {
        // Another client destroys the host's window, as a host does with its own toolkit.
        auto* other = XOpenDisplay (nullptr);
        XDestroyWindow (other, hostWindow);
        XSync (other, False);
        XCloseDisplay (other);

        hosted.editor.reset(); // the host removes the view only now
        hosted.window.reset();
        hosted.plugin.reset();
    });

    // The host's own connection is the one that failed on its own top-level window.
    Display* hostDisplay = nullptr;
    for (const auto& f : failedRequests)
        if (f.resource == hostWindow)
            hostDisplay = f.display;
    ASSERT_NE (hostDisplay, nullptr) << "the host window was not destroyed under the host";

    std::vector<int> plugInRequests;
    for (const auto& f : failedRequests)
        if (f.display != hostDisplay)
            plugInRequests.push_back (f.request);

    // Once the editor is gone, JUCE's VST3 client destroys its own window (reading its icon
    // property first); those two are outside the editor's reach. Nothing before them may fail:
    // no showing or focus query, no repaint into the gone window.
    const std::vector<int> clientRemovingItsWindow { X_GetProperty, X_DestroyWindow };
    EXPECT_EQ (plugInRequests, clientRemovingItsWindow);
}
