/*
 * Exercises the directory through which the plugin instances of one process find each other, first
 * as a bare object and then through real processors and their editor windows. The bare tests build
 * a directory of their own and join it with plain sets of atomics, so numbers and slots start
 * fresh. The processor tests go through the shared directory, where any other processor still
 * alive shows up too, so their scopes decide who is listed. Readers collect snapshots of entries;
 * edits travel the other way, posted to a slot and generation and turned into parameter gestures
 * once the receiving processor runs applyEditRequests.
 */
#include "editor/PluginEditor.h"
#include "EditorTestSupport.h"
#include "models/SpatialKernelBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

// The instances of one process and what each window learns of the others: numbers, names and
// colours, the values of the moment, and members coming and going on any thread.
namespace
{
using Entry = InstanceDirectory::Entry;

/** The values one member hands the directory. */
struct FakeMember
{
    // Atomics can be neither copied nor moved, so these members live in arrays or in a vector
    // sized once at construction.
    std::atomic<float> pan { 0.5f }, depth { 0.0f }, focal { 0.0f }, environment { 0.0f }, softBypass { 0.0f };
    std::atomic<bool> hostBypassed { false };

    // Hands out addresses, not values, so a later store shows in the next collect without another
    // call. The member must therefore outlive its membership, which the tests get by declaring it
    // first. Five of the pointers share one type, so a swapped order would still compile.
    InstanceDirectory::Sources sources() { return { &pan, &depth, &focal, &environment, &softBypass, &hostBypassed }; }
};

// The default of -1 is the slot of an unlisted membership, so it leaves nobody out.
std::vector<Entry> listed (const InstanceDirectory& directory, int exceptSlot = -1)
{
    std::vector<Entry> entries;
    directory.collect (entries, exceptSlot);
    return entries;
}

// Keeps the order in which the directory lists its members, so the comparisons below also check
// that order.
std::vector<int> numbersOf (const std::vector<Entry>& entries)
{
    std::vector<int> numbers;
    for (const auto& e : entries)
        numbers.push_back (e.number);
    return numbers;
}

// Returns a pointer into the given vector, valid only until that vector is refilled, or null when
// the member is not listed. It matches by slot alone, so entries and membership must belong to the
// same moment.
const Entry* entryOf (const std::vector<Entry>& entries, const InstanceDirectory::Membership& member)
{
    const auto found = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.slot == member.getSlot(); });
    return found != entries.end() ? &*found : nullptr;
}

// Takes the value in the parameter's own units, such as 12 for a room, and normalises it because
// setValueNotifyingHost expects 0 to 1. Listeners are told just as they are for a change made by a
// window.
void setParameter (OstrelAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

using Kind = InstanceDirectory::Edit::Kind;

/** What the host hears from one processor: gestures and values of pan and depth, in order. */
struct HostEar : juce::AudioProcessorListener
{
    // Listens for its whole life and holds a reference, so it has to be declared after the
    // processor and destroyed before it.
    explicit HostEar (OstrelAudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostEar() override { processor.removeListener (this); }

    // The value passed in is normalised and ignored. The parameter already holds the new value at
    // this point, so it is read back in its own units and written with three decimals, as in
    // "pan=0.250".
    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
    {
        events.push_back (nameOf (p, index) + "=" + juce::String (valueOf (p, index), 3).toStdString());
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override
    {
        events.push_back ("begin " + nameOf (p, index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override
    {
        events.push_back ("end " + nameOf (p, index));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // The base type that getParameters returns has no ID, hence the cast; the index must be one of
    // this processor's parameters.
    static std::string nameOf (juce::AudioProcessor* p, int index)
    {
        return dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index])->getParameterID().toStdString();
    }
    static float valueOf (juce::AudioProcessor* p, int index)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index]);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    OstrelAudioProcessor& processor;
    std::vector<std::string> events;
};

// Refills the caller's vector and returns a reference into it, so the next call with the same
// vector overwrites the result. A caller that needs the entry for longer has to copy it.
const Entry& entryFor (const OstrelAudioProcessor& p, std::vector<Entry>& entries)
{
    InstanceDirectory::shared().collect (entries);
    const auto found = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.slot == p.getDirectorySlot(); });
    EXPECT_NE (found, entries.end());
    return *found;
}
} // namespace

//==============================================================================
TEST (InstanceDirectory, NumbersStartAtOneStayForLifeAndTheSmallestFreeIsTakenNext)
{
    InstanceDirectory directory;
    FakeMember values[4];
    auto first = directory.join (values[0].sources());
    auto second = directory.join (values[1].sources());
    auto third = directory.join (values[2].sources());

    auto all = listed (directory);
    EXPECT_EQ (numbersOf (all), (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (entryOf (all, second)->name, "Lumivox 2");

    const auto secondSlot = second.getSlot();
    // Copied, because the list it comes from is refilled below and a pointer into it would dangle.
    const auto secondEntry = *entryOf (all, second);
    // Assigning an empty membership makes the member leave. The others are not renumbered, so a
    // gap stays where 2 was.
    second = {};
    EXPECT_EQ (numbersOf (listed (directory)), (std::vector<int> { 1, 3 }));

    // The newcomer takes the freed number and slot, yet is not the member that left.
    auto fourth = directory.join (values[3].sources());
    all = listed (directory);
    EXPECT_EQ (numbersOf (all), (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (fourth.getSlot(), secondSlot);
    // Slot and number are both equal to those of the departed member, so neither of them can serve
    // as identity.
    EXPECT_FALSE (entryOf (all, fourth)->isSameMember (secondEntry));
    EXPECT_EQ (entryOf (all, first)->number, 1);
    EXPECT_EQ (entryOf (all, third)->number, 3);

    // A window leaves out its own instance only.
    EXPECT_EQ (numbersOf (listed (directory, third.getSlot())), (std::vector<int> { 1, 2 }));
}

TEST (InstanceDirectory, ReadsTheValuesOfTheMomentAsTheyRender)
{
    InstanceDirectory directory;
    FakeMember values;
    // The variable keeps the member listed; a discarded result would leave again at the end of the
    // statement.
    const auto member = directory.join (values.sources());

    // Raw parameter values on the left, what an entry must show on the right. The two choices
    // treat excess differently: a focal value of 5 is held at 3, while environment 15 falls back
    // to 0 instead of 14. A soft bypass of exactly 0.5 already counts as bypassed.
    const struct
    {
        float pan, depth, focal, environment, softBypass;
        bool hostBypassed;
        int expectedFocal, expectedEnvironment;
        bool expectedBypassed;
    } cases[] {
        { 0.25f, 0.7f, 2.0f, 7.0f, 0.0f, false, 2, 7, false },
        { 1.0f, 0.0f, 2.5f, 14.4f, 0.0f, false, 3, 14, false }, // halves away from zero
        { 0.0f, 1.0f, 5.0f, 15.0f, 0.0f, false, 3, 0, false },  // the reserved room renders as Off
        { 0.5f, 0.5f, 0.0f, 3.0f, 0.5f, false, 0, 3, true },    // soft bypass
        { 0.5f, 0.5f, 0.0f, 3.0f, 0.0f, true, 0, 3, true },     // the host's bypass
    };

    for (const auto& c : cases)
    {
        // The same membership serves every case, so each collect has to read the atomics anew.
        values.pan = c.pan;
        values.depth = c.depth;
        values.focal = c.focal;
        values.environment = c.environment;
        values.softBypass = c.softBypass;
        values.hostBypassed = c.hostBypassed;

        const auto all = listed (directory);
        ASSERT_EQ (all.size(), 1u);
        // Pan and depth must pass through untouched, so exact equality is the right comparison
        // here, unlike the rounded choices below.
        EXPECT_EQ (all[0].pan, c.pan);
        EXPECT_EQ (all[0].depth, c.depth);
        EXPECT_EQ (all[0].focal, c.expectedFocal) << c.focal;
        EXPECT_EQ (all[0].environment, c.expectedEnvironment) << c.environment;
        EXPECT_EQ (all[0].bypassed, c.expectedBypassed) << c.softBypass << " " << c.hostBypassed;
    }
}

TEST (InstanceDirectory, TheHostsTrackNameAndColourReplaceTheOwnUntilItForgetsThem)
{
    InstanceDirectory directory;
    FakeMember values[2];
    const auto other = directory.join (values[0].sources());
    auto member = directory.join (values[1].sources());
    // The default colour depends on the number, and this member joined second.
    const auto ownColour = InstanceDirectory::defaultColourFor (2);

    // Name and colour fall back separately: the second case keeps the host's colour although its
    // name is empty. The cases run on one member in this order, so a blank name also has to erase
    // the one set before it. Opaque black is a real colour, while zero in all four bytes means
    // none.
    const struct
    {
        const char* name;
        juce::uint32 colour;
        const char* expectedName;
        juce::Colour expectedColour;
    } cases[] {
        { "Lead Vocal", 0xff3366aa, "Lead Vocal", juce::Colour (0xff3366aa) },
        { "", 0xff3366aa, "Lumivox 2", juce::Colour (0xff3366aa) },                                        // no name known
        { "  ", 0x00000000, "Lumivox 2", ownColour },                                                      // nor a colour
        { "Bass", 0x00c04020, "Bass", juce::Colour (0xffc04020) },                                         // a colour sent without alpha
        { "\xe4\xba\xba\xe5\xa3\xb0", 0xff000000, "\xe4\xba\xba\xe5\xa3\xb0", juce::Colour (0xff000000) }, // UTF-8, black
    };

    for (const auto& c : cases)
    {
        // A juce::String built straight from a char pointer expects ASCII, so the last case needs
        // the explicit UTF-8 conversion.
        member.setTrackProperties (juce::String::fromUTF8 (c.name), juce::Colour (c.colour));
        const auto all = listed (directory);
        EXPECT_EQ (entryOf (all, member)->name, juce::String::fromUTF8 (c.expectedName)) << c.name;
        EXPECT_EQ (entryOf (all, member)->colour, c.expectedColour) << c.name;
        EXPECT_EQ (entryOf (all, other)->name, "Lumivox 1") << "only its own track is renamed";
    }

    EXPECT_NE (InstanceDirectory::defaultColourFor (1), InstanceDirectory::defaultColourFor (2));
}

TEST (InstanceDirectory, AFullTableListsNoMoreUntilAMemberLeaves)
{
    InstanceDirectory directory;
    // Two more than fit: one to be refused while the table is full and one to join after a member
    // has left. The vector must not grow later, since the directory is given addresses inside it.
    std::vector<FakeMember> values (InstanceDirectory::capacity + 2);
    std::vector<InstanceDirectory::Membership> members;

    for (int i = 0; i < InstanceDirectory::capacity; ++i)
        members.push_back (directory.join (values[(size_t) i].sources()));

    // Joining a full table still returns a membership, only an unlisted one, and calls on it must
    // have no effect.
    auto unlisted = directory.join (values[(size_t) InstanceDirectory::capacity].sources());
    EXPECT_FALSE (unlisted.isListed());
    EXPECT_EQ (unlisted.getSlot(), -1);
    unlisted.setTrackProperties ("Nowhere", juce::Colours::red); // must not land on anyone
    EXPECT_EQ (listed (directory).size(), (size_t) InstanceDirectory::capacity);

    // Index 17 joined eighteenth and holds number 18. That is the only free number afterwards, so
    // the latecomer must receive it.
    members[17] = {};
    const auto latecomer = directory.join (values.back().sources());
    ASSERT_TRUE (latecomer.isListed());
    const auto all = listed (directory);
    EXPECT_EQ (all.size(), (size_t) InstanceDirectory::capacity);
    EXPECT_EQ (entryOf (all, latecomer)->number, 18);
    EXPECT_TRUE (std::none_of (all.begin(), all.end(), [] (const Entry& e) { return e.name == "Nowhere"; }));
}

TEST (InstanceDirectory, AMovedMembershipKeepsItsPlaceAndLeavesOnce)
{
    InstanceDirectory directory;
    FakeMember values[3];
    auto original = directory.join (values[0].sources());
    const auto slot = original.getSlot();

    {
        InstanceDirectory::Membership moved (std::move (original));
        // Reading the moved-from object is intended: the move has to leave it unlisted, or both
        // objects would give up the same place.
        EXPECT_FALSE (original.isListed());
        original = {}; // the emptied one leaves nothing
        EXPECT_EQ (listed (directory).size(), 1u);
        EXPECT_EQ (moved.getSlot(), slot);

        auto other = directory.join (values[1].sources());
        // Before the assignment, other holds number 2 and moved holds number 1. The assignment has
        // to release 2 and take over 1 with its slot, so the list shrinks to 1 alone.
        other = std::move (moved); // the one assigned over leaves
        EXPECT_EQ (numbersOf (listed (directory)), (std::vector<int> { 1 }));
        EXPECT_EQ (other.getSlot(), slot);
    }

    // The scope has destroyed both the emptied membership and the one that took over its place;
    // the member must be gone after that.
    EXPECT_TRUE (listed (directory).empty());
}

//==============================================================================
TEST (InstanceDirectory, EveryProcessorIsListedWithItsParametersTrackAndBypass)
{
    OstrelAudioProcessor own;
    std::vector<Entry> others;
    // Refills the outer vector and returns a copy of it, so a call can be used for its result or
    // just to refresh what the checks read from others.
    const auto othersOfOwn = [&] {
        InstanceDirectory::shared().collect (others, own.getDirectorySlot());
        return others;
    };

    {
        OstrelAudioProcessor other;
        ASSERT_EQ (othersOfOwn().size(), 1u);
        // Number 2 follows from own being the only other processor alive, which holds number 1.
        EXPECT_EQ (others[0].number, 2);
        EXPECT_EQ (others[0].name, "Lumivox 2");

        // No block is processed between these changes and the next collect, so the entry has to
        // follow the parameters themselves and not the audio thread.
        setParameter (other, ParameterIds::pan, 0.2f);
        setParameter (other, ParameterIds::depth, 0.9f);
        setParameter (other, ParameterIds::focal, 3.0f);
        setParameter (other, ParameterIds::environment, 12.0f);
        other.updateTrackProperties ({ "Drums", juce::Colour (0xff22aa44) });
        othersOfOwn();
        // The value went to 0 to 1 and back, which can cost the last bits, hence the tolerance.
        EXPECT_NEAR (others[0].pan, 0.2f, 1e-4f);
        EXPECT_NEAR (others[0].depth, 0.9f, 1e-4f);
        EXPECT_EQ (others[0].focal, 3);
        EXPECT_EQ (others[0].environment, 12);
        EXPECT_EQ (others[0].name, "Drums");
        EXPECT_EQ (others[0].colour, juce::Colour (0xff22aa44));
        EXPECT_FALSE (others[0].bypassed);

        // The host's bypass is known to the audio thread only, prepared or not.
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        // No prepareToPlay came before this, so both process calls must cope with an unprepared
        // processor. The bypassed call has to raise the host's flag and the ordinary one has to
        // clear it, while soft bypass works apart from both.
        other.processBlockBypassed (buffer, midi);
        EXPECT_TRUE (othersOfOwn()[0].bypassed);
        other.processBlock (buffer, midi);
        EXPECT_FALSE (othersOfOwn()[0].bypassed);
        setParameter (other, ParameterIds::softBypass, 1.0f);
        EXPECT_TRUE (othersOfOwn()[0].bypassed);
    }

    EXPECT_TRUE (othersOfOwn().empty()) << "a deleted instance is gone at once";
}

TEST (InstanceDirectory, WideInARoomIsTheOnlyPlacementWherePanLeavesTheKernelAlone)
{
    // Unlike the tests on bare directories, this one needs the real model files. Loading returns
    // an error text, so an empty one means success.
    const auto folder = juce::File (LUMIVOX_TEST_MODEL_DIR);
    VeyraFocalModel focalModel;
    VeyraEnvironmentModel environmentModel;
    ASSERT_TRUE (focalModel.loadFromFile (folder.getChildFile (VeyraFocalModel::fileName)).isEmpty());
    ASSERT_TRUE (environmentModel.loadFromFile (folder.getChildFile (VeyraEnvironmentModel::fileName)).isEmpty());

    // Compares bits, so even 0.0 and -0.0 count as different. Lengths are checked first because
    // memcmp reads the sample count of the first buffer from both.
    const auto same = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        if (a.getNumSamples() != b.getNumSamples())
            return false;
        for (int c = 0; c < 2; ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    };

    for (int focal = 0; focal < 4; ++focal)
        for (int environment : { 0, 1, 9, 14, 15 })
        {
            // Only pan differs between the two builds, so any difference in the kernels comes from
            // pan.
            const auto left = makeSpatialKernels (focalModel, environmentModel, 1.0f, 0.4f, focal, environment, false);
            const auto right = makeSpatialKernels (focalModel, environmentModel, 0.1f, 0.4f, focal, environment, false);
            // Holds the rule to both directions: where panShapesSpatialKernel says no, the kernels
            // must match bit for bit, and where it says yes, they must really differ.
            EXPECT_EQ (same (left.spatial, right.spatial), ! panShapesSpatialKernel (focal, environment))
                << "focal " << focal << ", environment " << environment;
        }
}

//==============================================================================
namespace
{
/** An offline render of noise while the source moves, switches focal mode and room and the
    host bypasses it for a while: every step that reaches the kernels and the mix. */
juce::AudioBuffer<float> renderMovingSource (OstrelAudioProcessor& p, const std::function<void (int block)>& betweenBlocks)
{
    constexpr int blockSize = 256, blocks = 120;
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> rendered (2, blockSize * blocks);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // The fixed seed gives every render the same noise; without it two renders could not be
    // compared bit by bit.
    juce::Random random (23);

    for (int b = 0; b < blocks; ++b)
    {
        // Pan swings between 0.05 and 0.95 and depth between 0.1 and 0.9, so neither reaches the
        // end of its range.
        setParameter (p, ParameterIds::pan, 0.5f + 0.45f * std::sin ((float) b * 0.11f));
        setParameter (p, ParameterIds::depth, 0.5f + 0.4f * std::cos ((float) b * 0.07f));
        // Fires at blocks 10, 50 and 90 and selects focal modes 0, 1 and 2.
        if (b % 40 == 10)
            setParameter (p, ParameterIds::focal, (float) ((b / 40) % 4));
        // Fires at blocks 25 and 75 and selects rooms 2 and 5.
        if (b % 50 == 25)
            setParameter (p, ParameterIds::environment, (float) (3 * (b / 50) + 2));

        // Processing works in place, so the last block's output has to be wiped before new input
        // goes in. The noise enters channel 0 only and channel 1 starts silent.
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (0, i, random.nextFloat() - 0.5f);

        // Ten blocks go through the host's bypass while the parameters keep moving, so the render
        // covers the way into bypass and out of it.
        if (b >= 60 && b < 70)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            rendered.copyFrom (c, b * blockSize, buffer, c, 0, blockSize);

        // Runs after the block has been copied, so whatever the callback does can only show in
        // later blocks. The check is needed because calling an empty std::function throws.
        if (betweenBlocks)
            betweenBlocks (b);
    }

    p.releaseResources();
    return rendered;
}
} // namespace

TEST (InstanceDirectory, OtherInstancesAndTheirWindowsLeaveTheRenderBitIdentical)
{
    juce::AudioBuffer<float> alone;
    {
        // The scope ends this processor before the second render begins, so it is not listed among
        // the others there.
        OstrelAudioProcessor p;
        alone = renderMovingSource (p, {});
    }

    // The same render among others that move, rename, bypass, come and go, with this instance's
    // window and another open, reading them every block and dragging them about.
    std::vector<std::unique_ptr<OstrelAudioProcessor>> others;
    for (int i = 0; i < 8; ++i)
        others.push_back (std::make_unique<OstrelAudioProcessor>());

    OstrelAudioProcessor p;
    auto ownWindow = std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor());
    // The window goes to the first neighbour because only the last one is replaced during the
    // render, and an editor must not outlive its processor.
    auto otherWindow = std::unique_ptr<juce::AudioProcessorEditor> (others[0]->createEditor());
    juce::AudioBuffer<float> scratch (2, 64);
    juce::MidiBuffer midi;
    int neighbourDrags = 0;

    const auto among = renderMovingSource (p, [&] (int b) {
        auto& other = *others[(size_t) b % others.size()];
        setParameter (other, ParameterIds::pan, (float) (b % 11) / 10.0f);
        setParameter (other, ParameterIds::environment, (float) (b % 15));
        // The largest block number, 119, gives 0x786753 for the colour part, so the multiplication
        // never reaches the alpha byte.
        other.updateTrackProperties ({ "Track " + juce::String (b), juce::Colour ((juce::uint32) (0xff000000u | ((juce::uint32) b * 0x10305u))) });
        if (b % 3 == 0)
            other.processBlockBypassed (scratch, midi);
        // Happens after blocks 29, 59, 89 and 119. The new processor is built before the old one
        // is deleted, so for a moment both are listed and the newcomer cannot take the slot of the
        // one it replaces.
        if (b % 30 == 29)
            others.back() = std::make_unique<OstrelAudioProcessor>();

        for (auto* window : { ownWindow.get(), otherWindow.get() })
        {
            // Called by hand, since no message loop runs during the render; the snapshot then
            // forces a full paint.
            dynamic_cast<juce::Timer*> (window)->timerCallback();
            window->createComponentSnapshot (window->getLocalBounds());

            // Each window drags a neighbour (never the rendering track) a little.
            auto& canvas = EditorTestProbe { *dynamic_cast<OstrelAudioProcessorEditor*> (window) }.canvas();
            const auto markers = canvas.getMarkers();
            // The remainder by three changes the choice of neighbour from block to block. The
            // rendering instance is excluded by slot, because dragging it would move its own pan
            // and depth and the two renders would rightly differ.
            const auto target = std::find_if (markers.begin(), markers.end(), [&] (const auto& m) { return m.instance.slot != p.getDirectorySlot() && m.instance.number % 3 == b % 3; });

            if (target != markers.end())
            {
                const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
                canvas.mouseDown (mouseEventAt (canvas, target->centre, left));
                canvas.mouseDrag (mouseEventAt (canvas, target->centre + juce::Point<float> (6.0f, -3.0f), left));
                canvas.mouseUp (mouseEventAt (canvas, target->centre, {}));
                ++neighbourDrags;
            }
        }

        // Edits posted by the windows wait until the receiving processor looks for them, so the
        // looks are made here. Nothing was addressed to the rendering instance, and its own look
        // must change nothing.
        for (auto& neighbour : others)
            neighbour->applyEditRequests();
        p.applyEditRequests();
    });

    // Guards against an empty success: if no marker were ever found, the comparison would say
    // nothing about dragging.
    EXPECT_GT (neighbourDrags, 10);

    ASSERT_EQ (among.getNumSamples(), alone.getNumSamples());
    // Two silent renders would also match, so the signal has to be audible.
    EXPECT_GT (alone.getMagnitude (0, alone.getNumSamples()), 0.01f);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (alone.getReadPointer (c), among.getReadPointer (c), sizeof (float) * (size_t) alone.getNumSamples()), 0)
            << "channel " << c;

    // Editors go before the processors they belong to.
    otherWindow.reset();
    ownWindow.reset();
}

//==============================================================================
TEST (InstanceDirectory, SixtyFourInstancesComeMoveAndGoOnSeveralThreadsWhileWindowsRepaint)
{
    // Two long-lived tracks with their windows open on this (the message) thread.
    OstrelAudioProcessor first, second;
    // Declared after the two processors, so the windows are destroyed first.
    std::unique_ptr<juce::AudioProcessorEditor> windows[] { std::unique_ptr<juce::AudioProcessorEditor> (first.createEditor()),
                                                            std::unique_ptr<juce::AudioProcessorEditor> (second.createEditor()) };

    // Sixty-four tracks from the threads and the two with windows make 66 members, all of which
    // must fit in the directory at once for a full view to occur.
    constexpr int threads = 4, perThread = 16;
    std::atomic<int> running { threads };
    // Only this thread raises fullViews and the host threads wait on it; that is how they learn
    // that the windows' side has seen them all.
    std::atomic<int> alive { 0 }, mostAlive { 0 }, fullViews { 0 };
    std::vector<std::thread> hosts;

    // Each host thread creates its sixteen and moves them until the windows have seen all
    // sixty-four, then moves and deletes them one by one; twice over.
    for (int t = 0; t < threads; ++t)
        hosts.emplace_back ([&, t] {
            // Each thread has its own generator with a seed of its own, since sharing one would be
            // a data race.
            std::mt19937 random ((unsigned) t + 1);
            juce::AudioBuffer<float> buffer (2, 32);
            juce::MidiBuffer midi;

            const auto move = [&] (OstrelAudioProcessor& p) {
                setParameter (p, ParameterIds::pan, (float) (random() % 1001) / 1000.0f);
                setParameter (p, ParameterIds::depth, (float) (random() % 1001) / 1000.0f);
                setParameter (p, ParameterIds::focal, (float) (random() % 4));
                if (random() % 2 == 0)
                    p.processBlockBypassed (buffer, midi);
                else
                    p.processBlock (buffer, midi);
            };

            for (int round = 0; round < 2; ++round)
            {
                std::vector<std::unique_ptr<OstrelAudioProcessor>> mine;

                for (int i = 0; i < perThread; ++i)
                {
                    auto& p = *mine.emplace_back (std::make_unique<OstrelAudioProcessor>());
                    const auto now = ++alive;
                    // Raises the maximum without a lock. A failed exchange reloads most with the
                    // current value, so a thread holding 40 stops as soon as it finds 41 there and
                    // retries if it finds 39.
                    for (auto most = mostAlive.load(); now > most && ! mostAlive.compare_exchange_weak (most, now);) {}
                    p.updateTrackProperties ({ "Host " + juce::String (t) + " track " + juce::String (i), juce::Colour (random()) });
                    // Covers 0 to 15, including the reserved room, yet the checks below accept at
                    // most 14.
                    setParameter (p, ParameterIds::environment, (float) (random() % 16));
                }

                // Keeps a failing run from hanging: after 30 seconds the thread carries on, and
                // the count of full views shows the failure at the end.
                const auto giveUpAt = juce::Time::getMillisecondCounter() + 30000;

                // Round 0 waits for the first full view and round 1 for the second. All threads
                // wait on the same count, so none starts deleting before the tracks of all four
                // have been seen together.
                while (fullViews.load() <= round && juce::Time::getMillisecondCounter() < giveUpAt)
                {
                    for (auto& p : mine)
                        move (*p);

                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }

                // Makes the order of leaving differ from the order of joining, so slots are freed
                // out of sequence.
                std::shuffle (mine.begin(), mine.end(), random);

                while (! mine.empty())
                {
                    for (auto& p : mine)
                        move (*p);

                    // The tracks that remain are moved again before each deletion, so members
                    // leave while others are still changing.
                    mine.pop_back();
                    --alive;
                }
            }

            // The last act of the thread; the loop below ends once all four have come this far.
            --running;
        });

    auto& canvas = EditorTestProbe { *dynamic_cast<OstrelAudioProcessorEditor*> (windows[0].get()) }.canvas();
    const juce::ModifierKeys dragButton { juce::ModifierKeys::leftButtonModifier };
    int dragRound = 0;

    bool allSane = true;
    std::vector<std::pair<int, juce::uint32>> lastFull, members;
    std::vector<Entry> seen;

    while (running.load() > 0)
    {
        for (auto& window : windows)
        {
            dynamic_cast<juce::Timer*> (window.get())->timerCallback();
            window->createComponentSnapshot (window->getLocalBounds());
        }

        InstanceDirectory::shared().collect (seen);

        // The first window drags whichever tracks it shows, while they come and go; their
        // edit looks run here, on the message thread.
        if (const auto markers = canvas.getMarkers(); ! markers.empty())
        {
            // Steps through the markers from round to round. The offset runs from -3 to 3 across
            // and from -2 to 2 down, so some drags do not move at all.
            const auto from = markers[(size_t) dragRound % markers.size()].centre;
            const auto to = from + juce::Point<float> ((float) (dragRound % 7) - 3.0f, (float) (dragRound % 5) - 2.0f);
            canvas.mouseDown (mouseEventAt (canvas, from, dragButton));
            canvas.mouseDrag (mouseEventAt (canvas, to, dragButton));
            // Messages and a timer tick run while the button is still down, so the dragged track
            // may have been deleted by its thread before the second move and the release.
            dispatchPendingMessages();
            dynamic_cast<juce::Timer*> (windows[0].get())->timerCallback();
            canvas.mouseDrag (mouseEventAt (canvas, from, dragButton));
            canvas.mouseUp (mouseEventAt (canvas, from, {}));
            ++dragRound;
        }

        dispatchPendingMessages();
        members.clear();
        // Slots are reused in the second round, so the generation is needed to tell a new member
        // from the one that held its slot before.
        for (const auto& e : seen)
            members.emplace_back (e.slot, e.generation);

        // All there, and not the same ones as at the last such view.
        if (seen.size() == (size_t) (threads * perThread + 2) && members != lastFull)
        {
            lastFull = members;
            // Releases the waiting host threads, which is why the same set of members must not be
            // counted twice.
            ++fullViews;
        }

        // These ranges must hold for every snapshot, even one taken while members join, move and
        // leave on other threads. One bad entry anywhere in the run is enough to clear the flag.
        for (const auto& e : seen)
            allSane = allSane && e.number >= 1 && e.name.isNotEmpty() && e.pan >= 0.0f && e.pan <= 1.0f
                   && e.depth >= 0.0f && e.depth <= 1.0f && e.focal >= 0 && e.focal <= 3
                   && e.environment >= 0 && e.environment <= 14;
    }

    // Needed although the counter is at zero: destroying a thread that has not been joined ends
    // the program.
    for (auto& host : hosts)
        host.join();

    EXPECT_TRUE (allSane);
    EXPECT_GT (dragRound, 0);

    // A thread never counts more than its sixteen, so 64 is the upper limit as well as the
    // expected peak.
    EXPECT_EQ (mostAlive.load(), threads * perThread);
    EXPECT_EQ (fullViews.load(), 2) << "the windows saw all the others, in each round";

    // Only the two windowed tracks are left, each seeing the other.
    InstanceDirectory::shared().collect (seen);
    EXPECT_EQ (seen.size(), 2u);
    InstanceDirectory::shared().collect (seen, first.getDirectorySlot());
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].slot, second.getDirectorySlot());
}

//==============================================================================
TEST (InstanceDirectoryEdits, ReachOnlyTheMemberOfTheirGenerationAndARunOfValuesKeepsItsLast)
{
    InstanceDirectory directory;
    FakeMember values;
    InstanceDirectory::PendingEdits taken;

    auto first = directory.join (values.sources());
    // A copy, since the list it is taken from is a temporary.
    const auto entry = listed (directory)[0];
    EXPECT_TRUE (directory.post (entry.slot, entry.generation, { Kind::begin }));
    EXPECT_TRUE (directory.post (entry.slot, entry.generation, { Kind::values, 0.1f, 0.2f }));
    EXPECT_TRUE (directory.post (entry.slot, entry.generation, { Kind::values, 0.3f, 0.4f }));
    EXPECT_TRUE (directory.post (entry.slot, entry.generation, { Kind::end }));
    EXPECT_TRUE (directory.post (entry.slot, entry.generation, { Kind::begin }));
    EXPECT_TRUE (directory.post (entry.slot, entry.generation, { Kind::values, 0.5f, 0.6f }));

    // Six posts become five edits: 0.3 and 0.4 replace the values waiting just before them. The
    // end and begin that follow break the run, so 0.5 and 0.6 stay an edit of their own.
    ASSERT_EQ (first.takeEdits (taken), 5);
    EXPECT_EQ (taken[0].kind, Kind::begin);
    EXPECT_EQ (taken[1].kind, Kind::values);
    EXPECT_EQ (taken[1].pan, 0.3f);
    EXPECT_EQ (taken[1].depth, 0.4f);
    EXPECT_EQ (taken[2].kind, Kind::end);
    EXPECT_EQ (taken[3].kind, Kind::begin);
    EXPECT_EQ (taken[4].pan, 0.5f);
    EXPECT_EQ (first.takeEdits (taken), 0) << "taken once";

    // A request left just before the member goes is dropped with it; one addressed to it
    // afterwards never reaches the member that takes its slot next.
    EXPECT_TRUE (directory.post (entry.slot, entry.generation, { Kind::begin }));
    first = {};
    // The slot is empty at this point; after the next join it is taken again, and then only the
    // generation can turn the request away.
    EXPECT_FALSE (directory.post (entry.slot, entry.generation, { Kind::values, 0.9f, 0.9f }));
    auto next = directory.join (values.sources());
    ASSERT_EQ (next.getSlot(), entry.slot);
    EXPECT_FALSE (directory.post (entry.slot, entry.generation, { Kind::values, 0.9f, 0.9f }));
    EXPECT_EQ (next.takeEdits (taken), 0);

    // Slots run from 0 to capacity - 1, so these are the nearest values outside on either side;
    // both must be refused, not used as an index.
    EXPECT_FALSE (directory.post (-1, 1, { Kind::begin }));
    EXPECT_FALSE (directory.post (InstanceDirectory::capacity, 1, { Kind::begin }));
}

TEST (InstanceDirectoryEdits, AProcessorAppliesThemAsItsOwnGesturesKeepingItsWindowsLocks)
{
    OstrelAudioProcessor track;
    HostEar ear (track);
    std::vector<Entry> entries;
    // Copied, because later calls refill the vector. Slot and generation stay valid as long as the
    // track lives.
    const auto target = entryFor (track, entries);
    // Posts the whole list before a single look, so values that follow each other within one call
    // are merged, while separate calls give separate looks.
    const auto send = [&] (std::initializer_list<InstanceDirectory::Edit> edits) {
        for (const auto& edit : edits)
            EXPECT_TRUE (InstanceDirectory::shared().post (target.slot, target.generation, edit));
        track.applyEditRequests();
    };
    const auto raw = [&] (const char* id) { return track.parameters.getRawParameterValue (id)->load(); };

    send ({ { Kind::begin }, { Kind::values, 0.2f, 0.7f }, { Kind::values, 0.25f, 0.75f }, { Kind::end } });
    // The first pair, 0.2 and 0.7, never reaches the host because the second replaced it before
    // the look. Both gestures open before any value and close after the last.
    EXPECT_EQ (ear.events, (std::vector<std::string> { "begin pan", "begin depth", "pan=0.250", "depth=0.750", "end pan", "end depth" }));
    EXPECT_NEAR (raw (ParameterIds::pan), 0.25f, 1e-4f);
    EXPECT_NEAR (raw (ParameterIds::depth), 0.75f, 1e-4f);

    // A drag that spans several looks is still one gesture.
    ear.events.clear();
    send ({ { Kind::begin }, { Kind::values, 0.3f, 0.75f } });
    send ({ { Kind::values, 0.35f, 0.75f } });
    send ({ { Kind::end } });
    // Three looks, yet one begin and one end per parameter. Depth is reported again although it
    // stayed at 0.75.
    EXPECT_EQ (ear.events, (std::vector<std::string> { "begin pan", "begin depth", "pan=0.300", "depth=0.750", "pan=0.350", "depth=0.750", "end pan", "end depth" }));

    // Each case starts from pan 0.35 and depth 0.75. An ordinary edit asks for 0.9 and 0.1, so a
    // held value shows as the starting one; the reset asks for 0.5 and 0.0 and must get both.
    const struct
    {
        bool panLocked, depthLocked, reset;
        float pan, depth;
    } cases[] {
        { true, false, false, 0.35f, 0.1f }, // Pan held by the lock of its window
        { false, true, false, 0.9f, 0.75f }, // Depth held
        { true, false, true, 0.5f, 0.0f },   // a reset ignores the locks, as in its window
    };

    for (const auto& c : cases)
    {
        // Written straight to the parameters, so the starting point is restored even while the
        // locks of the previous case are still set.
        setParameter (track, ParameterIds::pan, 0.35f);
        setParameter (track, ParameterIds::depth, 0.75f);
        track.setWindowLocks (c.panLocked, c.depthLocked);
        send ({ { Kind::begin }, { Kind::values, c.reset ? 0.5f : 0.9f, c.reset ? 0.0f : 0.1f, c.reset }, { Kind::end } });
        EXPECT_NEAR (raw (ParameterIds::pan), c.pan, 1e-4f);
        EXPECT_NEAR (raw (ParameterIds::depth), c.depth, 1e-4f);
        // The locks must also show in the directory entry, where the other windows can read them.
        EXPECT_EQ (entryFor (track, entries).panLocked, c.panLocked);
        EXPECT_EQ (entryFor (track, entries).depthLocked, c.depthLocked);
    }

    track.setWindowLocks (false, false);
}
