#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

/** Every instance of this plug-in library in the process, so that each window can show where
    the others place their sources.

    One table per loaded library: a VST3 and an LV2 build in the same host keep separate tables.
    An instance joins in its constructor and leaves in its destructor, on whatever threads the
    host uses; both lock the table briefly. An instance does not copy its values in: it hands
    over where they live (the parameters' raw atomics and its host-bypass flag), which stay
    valid until it leaves. So nothing is ever published from the audio thread, and a reader
    sees the values of the moment.

    Readers (the windows' timers) copy the table under the same lock, which only joining,
    leaving, the host's track names and edit requests ever take: the audio thread never waits
    on a reader, and a reader never sees an instance that has left.

    A window moves another instance's source by leaving edit requests in that instance's slot,
    addressed by slot and generation, so that a request for an instance that has left is refused
    and never reaches one that later takes its slot. The instance takes its requests on its own
    message-thread timer and applies them to its own parameters: no window ever calls into
    another instance or its host. */
class InstanceDirectory
{
public:
    static constexpr int capacity = 256;

    /** Where a member's values live. Each must stay valid until the membership ends. */
    struct Sources
    {
        const std::atomic<float>* pan = nullptr;
        const std::atomic<float>* depth = nullptr;
        const std::atomic<float>* focal = nullptr;
        const std::atomic<float>* environment = nullptr;
        const std::atomic<float>* softBypass = nullptr;
        const std::atomic<bool>* hostBypassed = nullptr;
        const std::atomic<int>* windowLocks = nullptr; // its window's locks, as lockPan | lockDepth
    };

    static constexpr int lockPan = 1, lockDepth = 2;

    /** One step of another window's edit of a member's pan and depth. */
    struct Edit
    {
        enum class Kind : juce::uint8
        {
            begin,
            values,
            end
        };

        Kind kind = Kind::values;
        float pan = 0.5f;
        float depth = 0.0f;
        bool overridesLocks = false; // a reset, which ignores the locks as it does in the own window
    };

    /** More than a member's timer sees between two looks: value steps in a row replace each other. */
    static constexpr int maxPendingEdits = 32;
    using PendingEdits = std::array<Edit, (size_t) maxPendingEdits>;

    /** A reader's copy of one member. */
    struct Entry
    {
        int slot = -1;
        juce::uint32 generation = 0; // with the slot, tells the member now in a slot from earlier ones
        int number = 0;              // "Lumivox N": the smallest number free when it joined, kept for life
        juce::String name;           // the host's track name, else "Lumivox N"
        juce::Colour colour;         // the host's track colour, made opaque, else one of its own
        float pan = 0.5f;
        float depth = 0.0f;
        int focal = 0;          // 0 to 3
        int environment = 0;    // as it renders: 0 (Off) to 14
        bool bypassed = false;  // by its own switch or by the host
        bool panLocked = false; // by its own window
        bool depthLocked = false;

        bool isSameMember (const Entry& other) const noexcept { return slot == other.slot && generation == other.generation; }
        bool operator== (const Entry& other) const noexcept;
        bool operator!= (const Entry& other) const noexcept { return ! operator== (other); }
    };

    /** A member's place in the table; leaves it when destroyed. Default-made or made when the
        table was full, it lists nothing. */
    class Membership
    {
    public:
        Membership() = default;
        ~Membership();
        Membership (Membership&&) noexcept;
        Membership& operator= (Membership&&) noexcept;

        bool isListed() const noexcept { return directory != nullptr; }
        int getSlot() const noexcept { return slot; }

        /** The name and colour the host gives the track; an empty name or a transparent black
            colour (what hosts send when they do not know) keeps this member's own. Any thread
            but the audio thread. */
        void setTrackProperties (const juce::String& name, juce::Colour colour);

        /** Moves the edit requests left for this member into out, oldest first, and returns
            how many there were. Any thread but the audio thread. */
        int takeEdits (PendingEdits& out);

    private:
        friend class InstanceDirectory;
        Membership (InstanceDirectory&, int slot, juce::uint32 generation) noexcept;
        void leave() noexcept;

        InstanceDirectory* directory = nullptr;
        int slot = -1;
        juce::uint32 generation = 0;
    };

    InstanceDirectory() = default;

    /** The table of this library, shared by all its instances. */
    static InstanceDirectory& shared();

    /** Lists a member. Any thread but the audio thread. */
    Membership join (const Sources&);

    /** Copies every member except the one in exceptSlot (-1: none) into out, ordered by
        number. Reuses out's storage, so a reader that keeps its vector stops allocating once
        it has seen the most members it will see. */
    void collect (std::vector<Entry>& out, int exceptSlot = -1) const;

    /** Leaves an edit request for the member in slot, if it is still the one of that
        generation; false when it has left (or has too many requests waiting). Any thread but
        the audio thread. */
    bool post (int slot, juce::uint32 generation, const Edit&);

    static juce::String defaultNameFor (int number);
    static juce::Colour defaultColourFor (int number);

private:
    struct Slot
    {
        bool listed = false;
        juce::uint32 generation = 0;
        int number = 0;
        Sources sources;
        juce::String name;
        juce::Colour colour;
        PendingEdits edits;
        int editCount = 0;
        std::atomic<bool> hasEdits { false }; // lets a member's look skip the lock when nothing waits
    };

    int takeEdits (int slot, juce::uint32 generation, PendingEdits& out);
    void leave (int slot, juce::uint32 generation) noexcept;
    void setTrackProperties (int slot, juce::uint32 generation, const juce::String& name, juce::Colour colour);
    int smallestFreeNumber() const noexcept;

    mutable std::mutex lock;
    std::array<Slot, capacity> slots;

    JUCE_DECLARE_NON_COPYABLE (InstanceDirectory)
};
