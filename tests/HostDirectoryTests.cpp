#include "HostSupport.h"

#include <gtest/gtest.h>

#include "XDisplayAvailable.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

/** The plug-in's window in a host window on the desktop, read back from the screen. */
struct HostedWindow
{
    std::unique_ptr<juce::Component> window = std::make_unique<juce::Component>();
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    explicit HostedWindow (juce::AudioPluginInstance& plugin)
        : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;

        window->setSize (editor->getWidth(), editor->getHeight());
        window->addAndMakeVisible (*editor);
        window->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window->setTopLeftPosition (40, 40);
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

    bool showsMarker (const Track& track) const { return showsMarker (track.colour, track.pan, track.depth); }

    bool showsMarker (juce::uint32 colour, float pan, float depth) const
    {
        const auto c = pixelAt (pointFor (pan, depth));
        const auto wanted = juce::Colour (colour);
        return std::abs (c.getRed() - wanted.getRed()) + std::abs (c.getGreen() - wanted.getGreen())
                   + std::abs (c.getBlue() - wanted.getBlue()) < 40;
    }
};

class HostedDirectory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! xDisplayAvailable())
            GTEST_SKIP() << "no X display";

        for (auto& track : tracks)
        {
            juce::String error;
            track.plugin = HostSupport::loadPlugin (HostSupport::builtBundle(), 48000.0, 256, error);
            ASSERT_NE (track.plugin, nullptr) << error;
            track.place (track.pan, track.depth);
            track.plugin->updateTrackProperties ({ track.name, juce::Colour (track.colour) });
        }

        // The plug-in may take the names on its own message thread.
        ASSERT_TRUE (eventually ([this]
        {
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
    parameterNamed (*tracks[2].plugin, "Focal")->setValueNotifyingHost (1.0f);          // Close-Up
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

        EXPECT_TRUE (eventually ([&]
        {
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
