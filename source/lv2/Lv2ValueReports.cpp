// The LV2 entry point: JUCE's descriptor with the value reports its client lacks. A host asks
// for the current property values with patch:Get and learns of values it did not set from
// patch:Set on the notify port. JUCE's client reports only parameters whose value changed since
// it last reported, and never answers patch:Get, so a host that ran the plug-in once without
// reading its output (Ardour does, to measure latency right after restoring a session) never
// learns the restored values.
//
// This descriptor forwards every call to JUCE's (compiled with its lv2_descriptor renamed) and,
// around JUCE's run(), reads patch:Get from the control input and appends a patch:Set for every
// parameter to the notify output when one arrived or a state was restored since the last run.
// The instance handle stays JUCE's own: its UI reaches the instance through instance-access.
//
// Threads: instantiate, cleanup and the state interface run on the host's threads; run() on its
// audio thread, where nothing here allocates, locks or waits.

#include "processor/CreatedProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// JUCE's copy of the LV2 headers; their iteration macros trip -Wparentheses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);

namespace
{
const LV2_Descriptor& juceDescriptor()
{
    static const LV2_Descriptor& descriptor = *juce_lv2_descriptor (0);
    return descriptor;
}

/** One instance's reports: what it needs on the audio thread, all prepared when it is made. */
class ValueReports
{
public:
    ValueReports (juce::AudioProcessor& processor, const LV2_URID_Map& map)
        : // JUCE's port order: audio inputs, audio outputs, then the control input and the notify
          // output.
          controlPort ((uint32_t) (processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels())),
          notifyPort (controlPort + 1)
    {
        const auto urid = [&map] (const char* uri) { return map.map (map.handle, uri); };
        atomObject = urid (LV2_ATOM__Object);
        atomBlank = urid (LV2_ATOM__Blank);
        atomSequence = urid (LV2_ATOM__Sequence);
        atomUrid = urid (LV2_ATOM__URID);
        patchGet = urid (LV2_PATCH__Get);
        patchSet = urid (LV2_PATCH__Set);
        patchProperty = urid (LV2_PATCH__property);
        patchValue = urid (LV2_PATCH__value);
        auto forgeMap = map;
        lv2_atom_forge_init (&forge, &forgeMap);

        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto uri = juce::String (JucePlugin_LV2URI) + ":" + (ranged != nullptr ? ranged->getParameterID() : juce::String());
            reported.push_back ({ ranged, ranged != nullptr ? urid (uri.toRawUTF8()) : 0 });
        }
        pending.assign (reported.size(), 0);
    }

    void connect (uint32_t port, void* data)
    {
        if (port == controlPort)
            control = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == notifyPort)
            notify = static_cast<LV2_Atom_Sequence*> (data);
    }

    void stateRestored() noexcept { reportAllNext.store (true, std::memory_order_release); }

    /** Before JUCE's run: the notify buffer's capacity (JUCE's run overwrites it) and the
        requests in the control input. */
    void beforeRun() noexcept
    {
        notifyCapacity = notify != nullptr ? notify->atom.size : 0;
        if (reportAllNext.exchange (false, std::memory_order_acquire))
            std::fill (pending.begin(), pending.end(), (char) 1);
        if (control == nullptr || control->atom.type != atomSequence)
            return;

        for (const auto* event = lv2_atom_sequence_begin (&control->body);
             ! lv2_atom_sequence_is_end (&control->body, control->atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            if (event->body.type != atomObject && event->body.type != atomBlank)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != patchGet)
                continue;
            const LV2_Atom* property = nullptr;
            lv2_atom_object_get (object, patchProperty, &property, 0);
            if (property == nullptr)
                std::fill (pending.begin(), pending.end(), (char) 1);
            else if (property->type == atomUrid)
                for (size_t i = 0; i < reported.size(); ++i)
                    if (reported[i].urid == reinterpret_cast<const LV2_Atom_URID*> (property)->body)
                        pending[i] = 1;
        }
    }

    /** After JUCE's run: the pending reports appended to the sequence JUCE wrote, as far as the
        host's buffer holds them; the rest wait for the next run. */
    void afterRun() noexcept
    {
        if (notify == nullptr || notifyCapacity < sizeof (LV2_Atom_Sequence)
            || notify->atom.type != atomSequence)
            return;

        const auto written = lv2_atom_total_size (&notify->atom);
        if (written > notifyCapacity)
            return;
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (notify), notifyCapacity);
        forge.offset = written;
        // Continue JUCE's sequence: the forge grows the sequence's size with each event (a
        // buffer forge's references are addresses).
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_push (&forge, &sequence, reinterpret_cast<LV2_Atom_Forge_Ref> (notify));
        lv2_atom_forge_pad (&forge, written);

        for (size_t i = 0; i < reported.size(); ++i)
        {
            if (pending[i] == 0 || reported[i].parameter == nullptr)
                continue;
            if (forge.offset + maxReportSize > forge.size)
                break;
            const auto& parameter = *reported[i].parameter;
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, patchSet);
            lv2_atom_forge_key (&forge, patchProperty);
            lv2_atom_forge_urid (&forge, reported[i].urid);
            lv2_atom_forge_key (&forge, patchValue);
            lv2_atom_forge_float (&forge, parameter.convertFrom0to1 (parameter.getValue()));
            lv2_atom_forge_pop (&forge, &object);
            pending[i] = 0;
        }
        lv2_atom_forge_pop (&forge, &sequence);
    }

private:
    // An event's time and header, the object's header and its two properties, with room to spare.
    static constexpr uint32_t maxReportSize = 128;

    struct Reported
    {
        const juce::RangedAudioParameter* parameter;
        LV2_URID urid;
    };

    const uint32_t controlPort, notifyPort;
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    uint32_t notifyCapacity = 0;
    LV2_URID atomObject = 0, atomBlank = 0, atomSequence = 0, atomUrid = 0;
    LV2_URID patchGet = 0, patchSet = 0, patchProperty = 0, patchValue = 0;
    LV2_Atom_Forge forge {};
    std::vector<Reported> reported;
    std::vector<char> pending;
    std::atomic<bool> reportAllNext { true };
};

/** Instances by JUCE's handle, found on the audio thread without a lock: slots are claimed
    and given back with one atomic exchange each. A host with more instances than slots gets
    JUCE's own reports for the rest. */
class Instances
{
public:
    bool add (LV2_Handle handle, ValueReports* reports) noexcept
    {
        for (auto& slot : slots)
        {
            LV2_Handle expected = nullptr;
            if (slot.handle.compare_exchange_strong (expected, handle, std::memory_order_acq_rel))
            {
                slot.reports.store (reports, std::memory_order_release);
                return true;
            }
        }
        return false;
    }

    ValueReports* find (LV2_Handle handle) const noexcept
    {
        for (const auto& slot : slots)
            if (slot.handle.load (std::memory_order_acquire) == handle)
                return slot.reports.load (std::memory_order_acquire);
        return nullptr;
    }

    /** The instance's reports, no longer findable, for the caller to delete. */
    ValueReports* remove (LV2_Handle handle) noexcept
    {
        for (auto& slot : slots)
            if (slot.handle.load (std::memory_order_acquire) == handle)
            {
                auto* reports = slot.reports.exchange (nullptr, std::memory_order_acq_rel);
                slot.handle.store (nullptr, std::memory_order_release);
                return reports;
            }
        return nullptr;
    }

private:
    struct Slot
    {
        std::atomic<LV2_Handle> handle { nullptr };
        std::atomic<ValueReports*> reports { nullptr };
    };
    std::array<Slot, 512> slots;
};

Instances& instances()
{
    static Instances all;
    return all;
}

const LV2_URID_Map* findMap (const LV2_Feature* const* features)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*feature)->data);
    return nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundle, const LV2_Feature* const* features)
{
    juce::AudioProcessor* processor = nullptr;
    CreatedProcessor::slot = &processor;
    auto* handle = juceDescriptor().instantiate (&juceDescriptor(), sampleRate, bundle, features);
    CreatedProcessor::slot = nullptr;

    const auto* map = findMap (features);
    if (handle != nullptr && processor != nullptr && map != nullptr)
    {
        auto* reports = new ValueReports (*processor, *map);
        if (! instances().add (handle, reports))
            delete reports;
    }
    return handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    if (auto* reports = instances().find (handle))
        reports->connect (port, data);
    juceDescriptor().connect_port (handle, port, data);
}

void activate (LV2_Handle handle) { juceDescriptor().activate (handle); }
void deactivate (LV2_Handle handle) { juceDescriptor().deactivate (handle); }

void run (LV2_Handle handle, uint32_t frames)
{
    auto* reports = instances().find (handle);
    if (reports != nullptr)
        reports->beforeRun();
    juceDescriptor().run (handle, frames);
    if (reports != nullptr)
        reports->afterRun();
}

void cleanup (LV2_Handle handle)
{
    delete instances().remove (handle);
    juceDescriptor().cleanup (handle);
}

const LV2_State_Interface* juceState()
{
    static const auto* state = static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
    return state;
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                            uint32_t flags, const LV2_Feature* const* features)
{
    return juceState()->save (handle, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    const auto status = juceState()->restore (handle, retrieve, state, flags, features);
    if (auto* reports = instances().find (handle))
        reports->stateRestored();
    return status;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0 && juceState() != nullptr)
        return &state;
    return juceDescriptor().extension_data (uri);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor { JucePlugin_LV2URI, instantiate, connectPort, activate, run,
                                             deactivate, cleanup, extensionData };
    return index == 0 ? &descriptor : nullptr;
}
