#include "HostSupport.h"

#include <gtest/gtest.h>

#include "XDisplayAvailable.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace juce
{
// JUCE's own dispatch step on Linux; the tests run no message loop of their own.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Several instances of the built bundle in one host process, as a DAW's tracks: what each
// window shows of the others is read off the screen, so nothing else may draw there meanwhile.
// Needs a display with a window manager (xvfb-run with openbox).
namespace
{
void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (5);
    }
}

/** Pumps the host's messages until the condition holds or the time is up. */
bool eventually (const std::function<bool()>& condition, int milliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        pumpMessages (20);
    }

    return true;
}

/** One line of what the bundle's library lists. */
struct Listed
{
    int number = 0;
    juce::String name;
    juce::Colour colour;
    float pan = 0.0f, depth = 0.0f;
    int focal = 0, environment = 0;
    bool bypassed = false;
};

/** The directory as the loaded bundle's own library keeps it, through the function it exports. */
std::vector<Listed> listedInTheBundle()
{
    const auto binary = HostSupport::builtBundle().getChildFile ("Contents/x86_64-linux/Lumivox.so");
    auto* library = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        return {};

    using DirectoryText = int (*) (char*, int);
    const auto directoryText = reinterpret_cast<DirectoryText> (dlsym (library, "lumivoxInstanceDirectoryText"));
    std::vector<Listed> listed;

    if (directoryText != nullptr)
    {
        std::vector<char> text ((size_t) directoryText (nullptr, 0) + 1);
        directoryText (text.data(), (int) text.size());

        for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (text.data())))
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", {});
            if (fields.size() != 8)
                continue;

            listed.push_back ({ fields[0].getIntValue(), fields[1], juce::Colour::fromString (fields[2].substring (1)),
                                fields[3].getFloatValue(), fields[4].getFloatValue(), fields[5].getIntValue(),
                                fields[6].getIntValue(), fields[7] == "1" });
        }
    }

    dlclose (library);
    return listed;
}

const Listed* findListed (const std::vector<Listed>& listed, const juce::String& name)
{
    for (const auto& l : listed)
        if (l.name == name)
            return &l;
    return nullptr;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

/** A track of the host: the plug-in with its name, colour and placement. */
struct Track
{
    const char* name;
    juce::uint32 colour;
    float pan, depth;
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    void place (float newPan, float newDepth)
    {
        pan = newPan;
        depth = newDepth;
        parameterNamed (*plugin, "Pan")->setValueNotifyingHost (pan);
        parameterNamed (*plugin, "Depth")->setValueNotifyingHost (depth);
    }
};

/** Loads each track's plug-in, places its source and tells it the host's name and colour. */
template <size_t count>
void loadTracks (Track (&tracks)[count])
{
    for (auto& track : tracks)
    {
        juce::String error;
        track.plugin = HostSupport::loadPlugin (HostSupport::builtBundle(), 48000.0, 256, error);
        ASSERT_NE (track.plugin, nullptr) << error;
        track.place (track.pan, track.depth);
        track.plugin->updateTrackProperties ({ track.name, juce::Colour (track.colour) });
    }
}

/** The plug-in's window in a host window on the desktop, read back from the screen. */
struct HostedWindow
{
    std::unique_ptr<juce::Component> window = std::make_unique<juce::Component>();
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    explicit HostedWindow (juce::AudioPluginInstance& plugin, juce::Point<int> topLeft = { 40, 40 })
        : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;

        window->setSize (editor->getWidth(), editor->getHeight());
        window->addAndMakeVisible (*editor);
        window->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window->setTopLeftPosition (topLeft);
        window->setVisible (true);
        window->toFront (false);
    }

    ~HostedWindow()
    {
        editor.reset();
        window.reset();
        pumpMessages (100);
    }

    /** The screen's colour at a point of the window, as the X server shows it. */
    juce::Colour pixelAt (juce::Point<int> p) const
    {
        auto* display = XOpenDisplay (nullptr);
        const auto handle = (Window) (juce::pointer_sized_uint) window->getWindowHandle();
        juce::Colour colour;

        // The server has nothing to give before the window shows, nor outside it.
        XWindowAttributes attributes {};
        if (handle == 0 || XGetWindowAttributes (display, handle, &attributes) == 0 || attributes.map_state != IsViewable
            || ! juce::Rectangle<int> (attributes.width, attributes.height).contains (p))
        {
            XCloseDisplay (display);
            return colour;
        }

        auto* image = XGetImage (display, handle, p.x, p.y, 1, 1, AllPlanes, ZPixmap);

        if (image != nullptr)
        {
            const auto pixel = XGetPixel (image, 0, 0);
            colour = juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff), (juce::uint8) (pixel & 0xff));
            XDestroyImage (image);
        }

        XCloseDisplay (display);
        return colour;
    }

    /** Where a source at pan and depth is drawn: the canvas stands at (20, 143) of the window at
        its design size, its travel 450 by 154 from (15, 14) within. */
    juce::Point<int> pointFor (float pan, float depth) const
    {
        const auto scale = (float) editor->getWidth() / 520.0f;
        return juce::Point<float> (20.0f + 15.0f + (1.0f - pan) * 450.0f, 143.0f + 14.0f + 154.0f - depth * 154.0f)
            .transformedBy (juce::AffineTransform::scale (scale))
            .roundToInt();
    }

    /** A click of the user's left button at a point of the window at its design size. */
    void click (juce::Point<int> designPoint) const
    {
        const auto scale = (float) editor->getWidth() / 520.0f;
        const auto onScreen = window->localPointToGlobal (designPoint.toFloat() * scale).roundToInt();
        auto* display = XOpenDisplay (nullptr);
        XTestFakeMotionEvent (display, -1, onScreen.x, onScreen.y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, 30);
        XSync (display, False);
        XCloseDisplay (display);
    }

    juce::Point<int> onScreen (juce::Point<int> local) const
    {
        const auto scale = (float) editor->getWidth() / 520.0f;
        return window->localPointToGlobal (local.toFloat() * scale).roundToInt();
    }

    /** The user's left button pressed at one point of the window, moved in steps to another and
        released there, the host's messages handled between the steps; Shift held throughout
        when asked. */
    void drag (juce::Point<int> from, juce::Point<int> to, bool shift = false,
               const std::function<void (int step)>& betweenSteps = {}) const
    {
        auto* display = XOpenDisplay (nullptr);
        const auto shiftKey = XKeysymToKeycode (display, XK_Shift_L);
        const auto send = [&] (const std::function<void()>& event) {
            event();
            XSync (display, False);
            pumpMessages (40);
        };

        const auto start = onScreen (from);
        send ([&] { XTestFakeMotionEvent (display, -1, start.x, start.y, CurrentTime); });
        if (shift)
            send ([&] { XTestFakeKeyEvent (display, shiftKey, True, CurrentTime); });
        send ([&] { XTestFakeButtonEvent (display, 1, True, CurrentTime); });

        constexpr int steps = 6;
        for (int i = 1; i <= steps; ++i)
        {
            const auto p = onScreen (from + (to - from) * i / steps);
            send ([&] { XTestFakeMotionEvent (display, -1, p.x, p.y, CurrentTime); });
            if (betweenSteps)
                betweenSteps (i);
        }

        send ([&] { XTestFakeButtonEvent (display, 1, False, CurrentTime); });
        if (shift)
            send ([&] { XTestFakeKeyEvent (display, shiftKey, False, CurrentTime); });
        XCloseDisplay (display);
        pumpMessages (100);
    }

    /** A click of the right button, which locks Pan in the own window. */
    void rightClick (juce::Point<int> designPoint) const
    {
        const auto p = onScreen (designPoint);
        auto* display = XOpenDisplay (nullptr);
        XTestFakeMotionEvent (display, -1, p.x, p.y, CurrentTime);
        XTestFakeButtonEvent (display, 3, True, CurrentTime);
        XTestFakeButtonEvent (display, 3, False, 30);
        XSync (display, False);
        XCloseDisplay (display);
        pumpMessages (150);
    }

    /** A key pressed and released, as the keyboard sends it to the focused window. */
    static void press (KeySym key)
    {
        auto* display = XOpenDisplay (nullptr);
        const auto code = XKeysymToKeycode (display, key);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, 30);
        XSync (display, False);
        XCloseDisplay (display);
        pumpMessages (150);
    }

    /** Whether the window draws its own source, the red cross, at pan and depth. */
    bool showsOwnSourceAt (float pan, float depth) const
    {
        const auto centre = pointFor (pan, depth);
        const auto red = juce::Colour (0xffe04b52);
        const auto isRed = [&] (juce::Point<int> p) {
            const auto c = pixelAt (p);
            return std::abs (c.getRed() - red.getRed()) + std::abs (c.getGreen() - red.getGreen()) + std::abs (c.getBlue() - red.getBlue()) < 60;
        };

        // The vertical arms, a pixel and a half wide, may fall across two columns.
        for (const auto dy : { -6, 6 })
            if (! isRed (centre + juce::Point<int> (-1, dy)) && ! isRed (centre + juce::Point<int> (0, dy)) && ! isRed (centre + juce::Point<int> (1, dy)))
                return false;

        return true;
    }

    bool showsMarker (const Track& track) const { return showsMarker (track.colour, track.pan, track.depth); }

    bool showsMarker (juce::uint32 colour, float pan, float depth) const
    {
        const auto c = pixelAt (pointFor (pan, depth));
        const auto wanted = juce::Colour (colour);
        return std::abs (c.getRed() - wanted.getRed()) + std::abs (c.getGreen() - wanted.getGreen())
                 + std::abs (c.getBlue() - wanted.getBlue())
             < 40;
    }
};

class HostedDirectory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! xDisplayAvailable())
            GTEST_SKIP() << "no X display";

        loadTracks (tracks);
        if (HasFatalFailure())
            return;

        // The plug-in may take the names on its own message thread.
        ASSERT_TRUE (eventually ([this] {
            const auto listed = listedInTheBundle();
            return std::all_of (std::begin (tracks), std::end (tracks),
                                [&] (const Track& t) { return findListed (listed, t.name) != nullptr; });
        })) << "the hosts' track names did not reach the plug-in";
    }

    // Away from each other, from the readout at the top and from a new instance's own source
    // at the bottom centre; colours that occur nowhere else in the window.
    Track tracks[4] {
        { "Lead Vocal", 0xff20b0ff, 0.78f, 0.3f, {} },
        { "Guitar", 0xff30e040, 0.22f, 0.4f, {} },
        { "Keys", 0xffffe020, 0.52f, 0.55f, {} },
        { "Strings", 0xffff40ff, 0.35f, 0.15f, {} },
    };
};
} // namespace

TEST_F (HostedDirectory, EveryTrackIsListedWithItsNameColourAndValues)
{
    parameterNamed (*tracks[2].plugin, "Focal")->setValueNotifyingHost (1.0f); // Close-Up
    parameterNamed (*tracks[2].plugin, "Environment")->setValueNotifyingHost (9.0f / 15.0f);

    // The host's own bypass switch reaches the plug-in in its audio callback.
    auto& bypassed = *tracks[3].plugin;
    bypassed.prepareToPlay (48000.0, 256);
    ASSERT_NE (bypassed.getBypassParameter(), nullptr);
    bypassed.getBypassParameter()->setValueNotifyingHost (1.0f);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    bypassed.processBlock (buffer, midi);

    ASSERT_TRUE (eventually ([this] { return findListed (listedInTheBundle(), "Keys")->environment == 9; }));
    const auto listed = listedInTheBundle();
    ASSERT_EQ (listed.size(), std::size (tracks));

    std::vector<int> numbers;
    for (const auto& track : tracks)
    {
        const auto* l = findListed (listed, track.name);
        ASSERT_NE (l, nullptr) << track.name;
        EXPECT_EQ (l->colour, juce::Colour (track.colour)) << track.name;
        EXPECT_NEAR (l->pan, track.pan, 1e-3f) << track.name;
        EXPECT_NEAR (l->depth, track.depth, 1e-3f) << track.name;
        numbers.push_back (l->number);
    }

    EXPECT_EQ (numbers, (std::vector<int> { 1, 2, 3, 4 })) << "numbered in the order they were made";
    EXPECT_EQ (findListed (listed, "Keys")->focal, 3);
    EXPECT_FALSE (findListed (listed, "Keys")->bypassed);
    EXPECT_TRUE (findListed (listed, "Strings")->bypassed);

    bypassed.releaseResources();
}

TEST_F (HostedDirectory, EachWindowShowsTheOthersFollowsTheirMovesAndLosesADeletedOne)
{
    // Each track's window in turn: a marker in every other track's colour where it stands, and
    // none for itself (its own source is the red cross).
    for (size_t own = 0; own < std::size (tracks); ++own)
    {
        SCOPED_TRACE (tracks[own].name);
        HostedWindow hosted (*tracks[own].plugin);
        ASSERT_NE (hosted.editor, nullptr);

        EXPECT_TRUE (eventually ([&] {
            for (size_t other = 0; other < std::size (tracks); ++other)
                if (other != own && ! hosted.showsMarker (tracks[other]))
                    return false;
            return true;
        })) << "not every other track is shown";

        EXPECT_FALSE (hosted.showsMarker (tracks[own]));
    }

    // With one window open, another track moves, and a third is deleted.
    HostedWindow hosted (*tracks[0].plugin);
    ASSERT_TRUE (eventually ([&] { return hosted.showsMarker (tracks[1]); }));

    const auto panBefore = tracks[1].pan, depthBefore = tracks[1].depth;
    tracks[1].place (0.1f, 0.6f);
    EXPECT_TRUE (eventually ([&] { return hosted.showsMarker (tracks[1]) && ! hosted.showsMarker (tracks[1].colour, panBefore, depthBefore); }))
        << "the move did not show";

    tracks[2].plugin.reset();
    EXPECT_TRUE (eventually ([&] { return ! hosted.showsMarker (tracks[2]); })) << "the deleted track is still shown";
    EXPECT_EQ (findListed (listedInTheBundle(), "Keys"), nullptr);
    EXPECT_TRUE (hosted.showsMarker (tracks[3]));
}

TEST_F (HostedDirectory, TheOtherTracksSwitchHidesThemAndTravelsWithTheProject)
{
    juce::MemoryBlock hiding;

    {
        HostedWindow hosted (*tracks[0].plugin);
        ASSERT_TRUE (eventually ([&] { return hosted.showsMarker (tracks[1]) && hosted.showsMarker (tracks[2]); }));

        // OTHER TRACKS, in the canvas panel's title row.
        hosted.click ({ 165, 123 });
        EXPECT_TRUE (eventually ([&] { return ! hosted.showsMarker (tracks[1]) && ! hosted.showsMarker (tracks[2]); }))
            << "the switch did not hide the other tracks";
        tracks[0].plugin->getStateInformation (hiding);
    }

    // The project reopened: the track's window still hides them, a new track's shows them.
    juce::String error;
    auto reopened = HostSupport::loadPlugin (HostSupport::builtBundle(), 48000.0, 256, error);
    ASSERT_NE (reopened, nullptr) << error;
    reopened->setStateInformation (hiding.getData(), (int) hiding.getSize());

    HostedWindow restored (*reopened);
    pumpMessages (1000);
    EXPECT_FALSE (restored.showsMarker (tracks[1]));

    HostedWindow fresh (*tracks[3].plugin);
    EXPECT_TRUE (eventually ([&] { return fresh.showsMarker (tracks[1]); }));
}

//==============================================================================
namespace
{
/** What a host records of one track's parameters: gestures and values by name, in order. */
struct HostListener : juce::AudioProcessorListener
{
    explicit HostListener (juce::AudioPluginInstance& p) : plugin (p) { plugin.addListener (this); }
    ~HostListener() override { plugin.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.add (nameOf (index) + "=" + juce::String (value, 3));
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + nameOf (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + nameOf (index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::String nameOf (int index) const { return plugin.getParameters()[index]->getName (64); }

    int count (const juce::String& event) const { return (int) std::count (events.begin(), events.end(), event); }

    /** One gesture on Pan and Depth around the values: begins first, ends last, once each. */
    bool isOneGesture() const
    {
        return events.size() > 4 && count ("begin Pan") == 1 && count ("begin Depth") == 1 && count ("end Pan") == 1
            && count ("end Depth") == 1 && events[0].startsWith ("begin") && events[events.size() - 1].startsWith ("end");
    }

    juce::AudioPluginInstance& plugin;
    juce::StringArray events;
};

float valueOf (juce::AudioPluginInstance& plugin, const char* name)
{
    return parameterNamed (plugin, name)->getValue();
}

/** Three tracks as a mixing engineer sees them: the first one's window open at the left, the
    second's at the right; every track's host listens. */
class HostedWholeMix : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! xDisplayAvailable())
            GTEST_SKIP() << "no X display";

        loadTracks (tracks);
        if (HasFatalFailure())
            return;

        for (auto& track : tracks)
            listeners.push_back (std::make_unique<HostListener> (*track.plugin));

        window = std::make_unique<HostedWindow> (*tracks[0].plugin);
        ASSERT_NE (window->editor, nullptr);
        ASSERT_TRUE (eventually ([this] { return window->showsMarker (tracks[1]) && window->showsMarker (tracks[2]); }))
            << "the other tracks are not shown";
        pumpMessages (200);
    }

    void TearDown() override
    {
        window.reset();
        listeners.clear();
    }

    void expectUntouched (size_t index)
    {
        EXPECT_TRUE (listeners[index]->events.isEmpty()) << tracks[index].name << ": " << listeners[index]->events.joinIntoString (", ");
        EXPECT_NEAR (valueOf (*tracks[index].plugin, "Pan"), tracks[index].pan, 1e-3f) << tracks[index].name;
        EXPECT_NEAR (valueOf (*tracks[index].plugin, "Depth"), tracks[index].depth, 1e-3f) << tracks[index].name;
    }

    // The first track's own source at the bottom centre, the others away from it and from
    // each other.
    Track tracks[3] {
        { "Lead Vocal", 0xff20b0ff, 0.5f, 0.0f, {} },
        { "Guitar", 0xff30e040, 0.7f, 0.4f, {} },
        { "Keys", 0xffffe020, 0.3f, 0.6f, {} },
    };
    /** A second track's window beside the first: the window manager may place a new window
        where it likes, and a drag meant for the first must not land in it. */
    bool besideTheFirst (HostedWindow& other)
    {
        return eventually ([&] {
            if (other.window->getScreenBounds().intersects (window->window->getScreenBounds()))
            {
                other.window->setTopLeftPosition (640, 40);
                return false;
            }
            return true;
        });
    }

    std::vector<std::unique_ptr<HostListener>> listeners;
    std::unique_ptr<HostedWindow> window;

    // 45 pixels across and 16 up at the window's design size: a pan step of 45 / 452 and a
    // depth step of 16 / 156.
    static constexpr float panStep = 45.0f / 452.0f, depthStep = 16.0f / 156.0f;
    const juce::Point<int> offset { 45, -16 };
};
} // namespace

TEST_F (HostedWholeMix, DraggingAnotherTracksMarkerMovesThatTrackAsItsHostSeesAndSavesItAndItsOwnWindowFollows)
{
    HostedWindow guitarWindow (*tracks[1].plugin, { 640, 40 });
    ASSERT_TRUE (besideTheFirst (guitarWindow));
    ASSERT_TRUE (eventually ([&] { return guitarWindow.showsOwnSourceAt (tracks[1].pan, tracks[1].depth); }));
    listeners[1]->events.clear();

    const auto from = window->pointFor (tracks[1].pan, tracks[1].depth);
    window->drag (from, from + offset);

    const auto pan = tracks[1].pan - panStep, depth = tracks[1].depth + depthStep;
    ASSERT_TRUE (eventually ([&] { return listeners[1]->count ("end Depth") == 1; })) << listeners[1]->events.joinIntoString (", ");
    EXPECT_TRUE (listeners[1]->isOneGesture()) << listeners[1]->events.joinIntoString (", ");
    EXPECT_NEAR (valueOf (*tracks[1].plugin, "Pan"), pan, 0.004f);
    EXPECT_NEAR (valueOf (*tracks[1].plugin, "Depth"), depth, 0.004f);
    expectUntouched (0);
    expectUntouched (2);

    // The track's project holds the new place.
    juce::MemoryBlock saved;
    tracks[1].plugin->getStateInformation (saved);
    juce::String error;
    auto reopened = HostSupport::loadPlugin (HostSupport::builtBundle(), 48000.0, 256, error);
    ASSERT_NE (reopened, nullptr) << error;
    reopened->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (valueOf (*reopened, "Pan"), pan, 0.004f);
    EXPECT_NEAR (valueOf (*reopened, "Depth"), depth, 0.004f);
    reopened.reset();

    EXPECT_TRUE (eventually ([&] { return guitarWindow.showsOwnSourceAt (pan, depth); })) << "the guitar's own window did not follow";
    EXPECT_FALSE (guitarWindow.showsOwnSourceAt (tracks[1].pan, tracks[1].depth));
    EXPECT_TRUE (eventually ([&] { return window->showsMarker (tracks[1].colour, pan, depth); })) << "the marker did not follow";
}

TEST_F (HostedWholeMix, TheTracksOwnWindowsPanLockHolds)
{
    HostedWindow guitarWindow (*tracks[1].plugin, { 640, 40 });
    ASSERT_TRUE (besideTheFirst (guitarWindow));
    ASSERT_TRUE (eventually ([&] { return guitarWindow.showsOwnSourceAt (tracks[1].pan, tracks[1].depth); }));
    guitarWindow.rightClick (guitarWindow.pointFor (0.9f, 0.9f));
    listeners[1]->events.clear();

    const auto from = window->pointFor (tracks[1].pan, tracks[1].depth);
    window->drag (from, from + offset);

    ASSERT_TRUE (eventually ([&] { return listeners[1]->count ("end Depth") == 1; })) << listeners[1]->events.joinIntoString (", ");
    EXPECT_NEAR (valueOf (*tracks[1].plugin, "Pan"), tracks[1].pan, 1e-3f) << "Pan is locked in the guitar's window";
    EXPECT_NEAR (valueOf (*tracks[1].plugin, "Depth"), tracks[1].depth + depthStep, 0.004f) << listeners[1]->events.joinIntoString (", ");
    expectUntouched (0);
}

TEST_F (HostedWholeMix, ShiftClickedTracksMoveTogetherByTheSameOffset)
{
    const auto guitar = window->pointFor (tracks[1].pan, tracks[1].depth);
    const auto keys = window->pointFor (tracks[2].pan, tracks[2].depth);
    window->click (guitar);
    pumpMessages (300);
    window->drag (keys, keys, true); // a Shift-click
    pumpMessages (300);
    for (auto& l : listeners)
        l->events.clear();

    window->drag (guitar, guitar + offset);

    ASSERT_TRUE (eventually ([&] { return listeners[1]->count ("end Depth") == 1 && listeners[2]->count ("end Depth") == 1; }))
        << listeners[1]->events.joinIntoString (", ") << " / " << listeners[2]->events.joinIntoString (", ");
    for (size_t i : { 1u, 2u })
    {
        EXPECT_TRUE (listeners[i]->isOneGesture()) << tracks[i].name << ": " << listeners[i]->events.joinIntoString (", ");
        EXPECT_NEAR (valueOf (*tracks[i].plugin, "Pan"), tracks[i].pan - panStep, 0.004f) << tracks[i].name;
        EXPECT_NEAR (valueOf (*tracks[i].plugin, "Depth"), tracks[i].depth + depthStep, 0.004f) << tracks[i].name;
    }
    expectUntouched (0);
}

TEST_F (HostedWholeMix, ATrackDeletedMidDragEndsItsPartQuietly)
{
    const auto guitar = window->pointFor (tracks[1].pan, tracks[1].depth);
    const auto keys = window->pointFor (tracks[2].pan, tracks[2].depth);
    window->click (guitar);
    pumpMessages (300);
    window->drag (keys, keys, true);
    pumpMessages (300);
    listeners[2]->events.clear();

    // The guitar's track goes halfway through the drag; a new track may take its place.
    std::unique_ptr<juce::AudioPluginInstance> newcomer;
    std::unique_ptr<HostListener> newcomerListener;
    window->drag (guitar, guitar + offset, false, [&] (int step) {
        if (step != 3)
            return;

        listeners[1].reset();
        tracks[1].plugin.reset();
        juce::String error;
        newcomer = HostSupport::loadPlugin (HostSupport::builtBundle(), 48000.0, 256, error);
        ASSERT_NE (newcomer, nullptr) << error;
        newcomerListener = std::make_unique<HostListener> (*newcomer);
    });
    ASSERT_TRUE (eventually ([&] { return listeners[2]->count ("end Depth") == 1; })) << listeners[2]->events.joinIntoString (", ");
    pumpMessages (300);

    EXPECT_TRUE (newcomerListener->events.isEmpty()) << newcomerListener->events.joinIntoString (", ");
    EXPECT_NEAR (valueOf (*newcomer, "Pan"), 0.5f, 1e-3f);
    EXPECT_TRUE (listeners[2]->isOneGesture()) << listeners[2]->events.joinIntoString (", ");
    EXPECT_NEAR (valueOf (*tracks[2].plugin, "Pan"), tracks[2].pan - panStep, 0.004f);
    expectUntouched (0);
    newcomerListener.reset();
}

TEST_F (HostedWholeMix, KeysSelectATrackNudgeItAndReturnToTheOwnSource)
{
    // A click on the canvas away from everything gives it the keyboard (and moves the own source).
    window->click (window->pointFor (0.5f, 0.95f));
    pumpMessages (300);
    tracks[0].place (0.5f, 0.0f);
    pumpMessages (200);
    for (auto& l : listeners)
        l->events.clear();

    HostedWindow::press (XK_bracketright); // the first other track: the guitar
    HostedWindow::press (XK_Right);
    ASSERT_TRUE (eventually ([&] { return listeners[1]->count ("end Depth") == 1; })) << listeners[1]->events.joinIntoString (", ");
    EXPECT_NEAR (valueOf (*tracks[1].plugin, "Pan"), tracks[1].pan - 0.01f, 1e-3f);

    HostedWindow::press (XK_bracketright); // the keys
    HostedWindow::press (XK_Up);
    ASSERT_TRUE (eventually ([&] { return listeners[2]->count ("end Depth") == 1; })) << listeners[2]->events.joinIntoString (", ");
    EXPECT_NEAR (valueOf (*tracks[2].plugin, "Depth"), tracks[2].depth + 0.01f, 1e-3f);
    EXPECT_TRUE (listeners[0]->events.isEmpty()) << listeners[0]->events.joinIntoString (", ");

    HostedWindow::press (XK_Escape);
    HostedWindow::press (XK_Up);
    ASSERT_TRUE (eventually ([&] { return listeners[0]->count ("end Depth") == 1; }));
    EXPECT_NEAR (valueOf (*tracks[0].plugin, "Depth"), 0.01f, 1e-3f);
    EXPECT_EQ (listeners[1]->count ("end Depth"), 1);
}
