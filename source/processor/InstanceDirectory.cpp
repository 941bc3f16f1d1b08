/*
 * Keeps a fixed table of slots through which the instances sharing this library find one another.
 * join hands out a Membership holding its slot and that slot's current generation; leaving,
 * renaming, posting and taking edits compare the generation under the lock, so an old handle
 * cannot touch a later member of the same slot. Live values such as pan and depth are not stored
 * in the table: collect reads them through the atomics a member lent on joining. Edits go the
 * other way, queued by post until the member fetches them with takeEdits.
 */
#include "processor/InstanceDirectory.h"

#include "models/VeyraEnvironmentModel.h"
#include "shared/ParameterText.h"

#include <algorithm>
#include <bitset>
#include <cstring>

// Values are compared exactly, without a tolerance, so the smallest move of pan or depth makes two
// entries differ.
bool InstanceDirectory::Entry::operator== (const Entry& other) const noexcept
{
    return isSameMember (other) && number == other.number && name == other.name && colour == other.colour
        && pan == other.pan && depth == other.depth && focal == other.focal && environment == other.environment
        && bypassed == other.bypassed && panLocked == other.panLocked && depthLocked == other.depthLocked;
}

//==============================================================================
InstanceDirectory::Membership::Membership (InstanceDirectory& d, int s, juce::uint32 g) noexcept
    : directory (&d), slot (s), generation (g)
{
}

InstanceDirectory::Membership::~Membership()
{
    leave();
}

// The source is emptied, so its destructor does not give up the slot that now belongs to this
// object.
InstanceDirectory::Membership::Membership (Membership&& other) noexcept
    : directory (std::exchange (other.directory, nullptr)),
      slot (std::exchange (other.slot, -1)),
      generation (other.generation)
{
}

InstanceDirectory::Membership& InstanceDirectory::Membership::operator= (Membership&& other) noexcept
{
    if (this != &other)
    {
        // Gives up the slot held so far before taking over the other one, which would otherwise
        // stay listed with no handle to release it.
        leave();
        directory = std::exchange (other.directory, nullptr);
        slot = std::exchange (other.slot, -1);
        generation = other.generation;
    }

    return *this;
}

void InstanceDirectory::Membership::leave() noexcept
{
    // The pointer is cleared as it is used, so a second call, such as the destructor's after an
    // explicit leave, does nothing.
    if (directory != nullptr)
        std::exchange (directory, nullptr)->leave (slot, generation);

    slot = -1;
}

void InstanceDirectory::Membership::setTrackProperties (const juce::String& name, juce::Colour colour)
{
    if (directory != nullptr)
        directory->setTrackProperties (slot, generation, name, colour);
}

int InstanceDirectory::Membership::takeEdits (PendingEdits& out)
{
    return directory != nullptr ? directory->takeEdits (slot, generation, out) : 0;
}

//==============================================================================
InstanceDirectory& InstanceDirectory::shared()
{
    static InstanceDirectory directory;
    return directory;
}

juce::String InstanceDirectory::defaultNameFor (int number)
{
    return "Lumivox " + juce::String (number);
}

juce::Colour InstanceDirectory::defaultColourFor (int number)
{
    // Light enough to read on the dark field, none of them the own source's red.
    static const juce::Colour colours[] {
        juce::Colour (0xff6cc4b8),
        juce::Colour (0xfff0c05a),
        juce::Colour (0xff8fb3e8),
        juce::Colour (0xffa4cf76),
        juce::Colour (0xffc39be0),
        juce::Colour (0xffef8fb0),
        juce::Colour (0xff7fd3e6),
        juce::Colour (0xffe6a272),
    };
    const auto count = (int) std::size (colours);
    // The double modulo keeps the index in range for numbers below 1 too: 9 wraps to the first
    // colour, and 0 gives (-1 + 8) % 8 = 7, the last.
    return colours[(size_t) (((number - 1) % count + count) % count)];
}

// Must be called with the lock held, as join does. With numbers 1 and 3 taken it returns 2, so a
// number given up is used again.
int InstanceDirectory::smallestFreeNumber() const noexcept
{
    std::bitset<capacity + 1> taken;

    for (const auto& s : slots)
        if (s.listed && s.number <= capacity)
            taken.set ((size_t) s.number);

    for (int n = 1; n <= capacity; ++n)
        if (! taken.test ((size_t) n))
            return n;

    return capacity + 1;
}

InstanceDirectory::Membership InstanceDirectory::join (const Sources& sources)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto free = std::find_if (slots.begin(), slots.end(), [] (const Slot& s) { return ! s.listed; });

    if (free == slots.end())
        return {};

    const auto number = smallestFreeNumber();
    free->listed = true;
    // Counted up on each join and not reset on leave, which is what makes handles from the slot's
    // earlier members fail their comparison.
    ++free->generation;
    free->number = number;
    free->sources = sources;
    free->name = defaultNameFor (number);
    free->colour = defaultColourFor (number);
    free->editCount = 0;
    free->hasEdits.store (false);
    return Membership (*this, (int) std::distance (slots.begin(), free), free->generation);
}

void InstanceDirectory::leave (int slot, juce::uint32 generation) noexcept
{
    juce::String name; // released after the lock, not under it

    {
        const std::lock_guard<std::mutex> guard (lock);
        auto& s = slots[(size_t) slot];

        if (! s.listed || s.generation != generation)
            return;

        s.listed = false;
        // Drops the borrowed pointers under the lock that collect holds while reading them. Once
        // leave has returned nothing here reads them, so a member has to keep its atomics alive
        // until then.
        s.sources = {};
        s.editCount = 0;
        s.hasEdits.store (false);
        name = std::move (s.name);
    }
}

void InstanceDirectory::setTrackProperties (int slot, juce::uint32 generation, const juce::String& name, juce::Colour colour)
{
    // Transparent black is what hosts send for a track without a colour; some leave the alpha at
    // zero on a real one.
    const auto known = colour.getARGB() != 0;
    juce::String previous; // released after the lock, not under it

    const std::lock_guard<std::mutex> guard (lock);
    auto& s = slots[(size_t) slot];

    if (! s.listed || s.generation != generation)
        return;

    // A name of nothing but blanks falls back to the default; any other is stored untrimmed. The
    // old name goes to previous, declared before the guard and therefore destroyed after the
    // unlock.
    previous = std::exchange (s.name, name.trim().isNotEmpty() ? name : defaultNameFor (s.number));
    // 0x00336699 is stored as 0xff336699, while 0x00000000 takes the default colour.
    s.colour = known ? colour.withAlpha (1.0f) : defaultColourFor (s.number);
}

bool InstanceDirectory::post (int slot, juce::uint32 generation, const Edit& edit)
{
    // The slot comes from the caller, so it is checked before it is used as an index.
    if (slot < 0 || slot >= capacity)
        return false;

    const std::lock_guard<std::mutex> guard (lock);
    auto& s = slots[(size_t) slot];

    if (! s.listed || s.generation != generation)
        return false;

    // Only the latest values of a run count: the member applies them all at its next look.
    if (edit.kind == Edit::Kind::values && s.editCount > 0)
        if (auto& last = s.edits[(size_t) s.editCount - 1]; last.kind == Edit::Kind::values && ! last.overridesLocks)
        {
            // Replaces only the last entry, so order against other kinds is kept: values, another
            // kind, values stay three entries. hasEdits needs no change, as it is already set
            // whenever editCount is above 0.
            last = edit;
            return true;
        }

    // Tested after the merging above, so a full queue can still take newer values into its last
    // entry. Otherwise the edit is refused and the caller learns of it through false.
    if (s.editCount == maxPendingEdits)
        return false;

    s.edits[(size_t) s.editCount++] = edit;
    s.hasEdits.store (true, std::memory_order_release);
    return true;
}

int InstanceDirectory::takeEdits (int slot, juce::uint32 generation, PendingEdits& out)
{
    auto& s = slots[(size_t) slot];

    // Every instance looks every few milliseconds; almost always nothing waits.
    if (! s.hasEdits.load (std::memory_order_acquire))
        return 0;

    const std::lock_guard<std::mutex> guard (lock);

    // Has to come before the flag and count are reset, or an old handle would discard edits meant
    // for the slot's present member.
    if (! s.listed || s.generation != generation)
        return 0;

    // Flag and count change together under the lock. An edit posted after the unlock sets the flag
    // again and is found at the next call.
    s.hasEdits.store (false, std::memory_order_relaxed);

    const auto count = std::exchange (s.editCount, 0);
    std::copy (s.edits.begin(), s.edits.begin() + count, out.begin());
    return count;
}

void InstanceDirectory::collect (std::vector<Entry>& out, int exceptSlot) const
{
    out.clear();

    {
        const std::lock_guard<std::mutex> guard (lock);

        for (size_t i = 0; i < slots.size(); ++i)
        {
            const auto& s = slots[i];

            if (! s.listed || (int) i == exceptSlot)
                continue;

            // A source that was not supplied reads as its fallback, for instance pan 0.5, the
            // centre.
            const auto read = [] (const std::atomic<float>* value, float fallback) { return value != nullptr ? value->load (std::memory_order_relaxed) : fallback; };

            Entry e;
            e.slot = (int) i;
            e.generation = s.generation;
            e.number = s.number;
            e.name = s.name;
            e.colour = s.colour;
            e.pan = read (s.sources.pan, 0.5f);
            e.depth = read (s.sources.depth, 0.0f);
            // Rounded and then limited to 0 to 3, so a value outside that range still gives an
            // index within it.
            e.focal = juce::jlimit (0, 3, roundHalfAwayFromZero (read (s.sources.focal, 0.0f)));
            e.environment = renderedEnvironmentIndex (roundHalfAwayFromZero (read (s.sources.environment, 0.0f)));
            e.bypassed = read (s.sources.softBypass, 0.0f) >= 0.5f
                      || (s.sources.hostBypassed != nullptr && s.sources.hostBypassed->load (std::memory_order_relaxed));
            const auto locks = s.sources.windowLocks != nullptr ? s.sources.windowLocks->load (std::memory_order_relaxed) : 0;
            e.panLocked = (locks & lockPan) != 0;
            e.depthLocked = (locks & lockDepth) != 0;
            out.push_back (std::move (e));
        }
    }

    // Works on copies, so the lock is already released and no member waits for the sort.
    std::sort (out.begin(), out.end(), [] (const Entry& a, const Entry& b) { return a.number < b.number; });
}

//==============================================================================
#if defined(_WIN32)
#define LUMIVOX_EXPORTED_FUNCTION extern "C" __declspec(dllexport)
#else
// C linkage keeps the name unmangled and default visibility keeps it exported in a build that
// hides symbols, so it can be looked up by name.
#define LUMIVOX_EXPORTED_FUNCTION extern "C" __attribute__ ((visibility ("default")))
#endif

/** What this library's windows list, for looking from outside the bundle (whether a host's
    track names reach the plug-in; tests through the bundle): one member a line, its number,
    name, colour (#AARRGGBB), pan, depth, focal index, environment index and 1 when bypassed,
    separated by tabs. Copies as much as fits into the buffer, zero-terminated, and returns
    the length of the whole text in bytes. */
LUMIVOX_EXPORTED_FUNCTION int lumivoxInstanceDirectoryText (char* buffer, int capacity)
{
    std::vector<InstanceDirectory::Entry> entries;
    InstanceDirectory::shared().collect (entries);

    juce::String text;

    for (const auto& e : entries)
        text << e.number << '\t' << e.name << "\t#" << e.colour.toDisplayString (true) << '\t' << juce::String (e.pan, 4)
             << '\t' << juce::String (e.depth, 4) << '\t' << e.focal << '\t' << e.environment << '\t' << (e.bypassed ? 1 : 0)
             << '\n';

    const auto length = (int) text.getNumBytesAsUTF8();

    if (buffer != nullptr && capacity > 0)
    {
        // One byte is kept for the terminating zero: a 40-byte text and a capacity of 16 copy 15
        // bytes. The return value is still 40, so a caller can tell that the text was cut.
        const auto copied = juce::jmin (length, capacity - 1);
        std::memcpy (buffer, text.toRawUTF8(), (size_t) copied);
        buffer[copied] = '\0';
    }

    return length;
}
