// A minimal LV2 host on lilv for the built Lumivox.lv2, in the manner of lilv's lv2apply: a mono
// WAV file in, the main output pair as a stereo WAV file out, parameters set by their symbols
// (the parameter IDs). lv2apply itself cannot run the plug-in: JUCE's LV2 client takes its
// parameters as patch:Set messages on a required atom port, where lv2apply knows only control
// ports and refuses any other required port.
//
//   Lv2Apply <bundle> -i in.wav -o out.wav [-c ID VALUE]...
//   Lv2Apply <bundle> --state-check
//   Lv2Apply <bundle> --save-state FILE
//   Lv2Apply <bundle> --report-check FILE
//   Lv2Apply <bundle> --allocation-check FILE
//
// --state-check sets every parameter away from its default, saves the plug-in's LV2 state,
// restores it into a fresh instance and reads every value back from the patch:Set messages the
// plug-in sends. --save-state writes the state of the saved-state fixture's values to FILE.
// --report-check restores FILE (a state saved with --save-state, by this build or an older one)
// and checks that the plug-in reports every value in the run after the restore, and again when
// asked with patch:Get after a run whose reports the host dropped (as Ardour drops those of the
// run it measures latency with). --allocation-check counts the allocations on the thread that
// runs the plug-in while it takes parameter changes, answers patch:Get and reports a restored
// state. Exit codes: 0 success, 1 check failed, 2 usage, 3 input, 4 plug-in, 5 output.

#include "../AllocationInterposer.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Also the stem of every parameter's property URI: forgeInput() appends ":" and the ID, so pan
// becomes urn:quillfen:lumivox:pan, and reported() strips the same stem again.
constexpr const char* pluginUri = "urn:quillfen:lumivox";
constexpr double sampleRate = 48000.0;
// The length of every audio port buffer and the largest block announced to the plug-in, so run()
// must never be given more frames than this.
constexpr int32_t blockLength = 512;
// Bytes in each of the two atom buffers, header included. Everything queued for one block has to
// fit in it.
constexpr size_t atomCapacity = 65536;

//============================================================================== URIDs
struct UridMap
{
    // The two containers are the two directions of one table: the string of URID n is uris[n - 1].
    // Entries are only ever added, so a number keeps its meaning for the life of the host.
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    LV2_URID map (const char* uri)
    {
        // emplace() leaves an existing entry alone, so a known URI gets its old number and the
        // candidate is dropped. From an empty table, the first URI gets 1, a second gets 2, and
        // the first asked for again still gets 1.
        const auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size() + 1);
        if (added)
            uris.emplace_back (uri);
        return it->second;
    }

    // The C entry point handed to lilv and the plug-in; the handle is the UridMap whose address
    // the Host constructor stores beside it.
    static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<UridMap*> (handle)->map (uri);
    }

    static const char* unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        const auto& self = *static_cast<UridMap*> (handle);
        // URIDs start at 1 and the vector at 0, hence the shift. Zero, or a number never handed
        // out, gives a null pointer.
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
    }
};

//============================================================================== WAV files
bool readMonoWav (const std::string& path, std::vector<float>& samples)
{
    // A file that cannot be opened gives no bytes and so fails the length test that follows.
    std::ifstream in (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return false;

    uint16_t format = 0, channels = 0, bits = 0;
    // Walks the RIFF chunks, each a four-byte name, a four-byte size and a body. The walk starts
    // at 12, past "RIFF", the file size and "WAVE", and goes on only while a whole chunk header is
    // left.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        uint32_t size;
        std::memcpy (&size, bytes.data() + at + 4, 4);
        const char* body = bytes.data() + at + 8;
        // A chunk that claims more bytes than the file has is refused. The copies out of body rely
        // on this test to stay inside the buffer.
        if (at + 8 + size > bytes.size())
            return false;

        if (std::memcmp (bytes.data() + at, "fmt ", 4) == 0 && size >= 16)
        {
            // The fields lie at fixed offsets in the chunk, the last of them ending at byte 16,
            // hence the least size asked for. In the extensible format (0xfffe) the real format
            // code is in the first two bytes of the subformat at offset 24, which takes 26 bytes.
            std::memcpy (&format, body, 2);
            std::memcpy (&channels, body + 2, 2);
            std::memcpy (&bits, body + 14, 2);
            if (format == 0xfffe && size >= 26)
                std::memcpy (&format, body + 24, 2);
        }
        else if (std::memcmp (bytes.data() + at, "data", 4) == 0)
        {
            // Format 3 is IEEE float and 1 is integer PCM. The fmt chunk must come before the
            // data: without it channels is still 0 and the file is refused.
            if (channels != 1 || ! ((format == 3 && bits == 32) || (format == 1 && bits == 16)))
                return false;
            // Whole samples only: 1001 bytes of 16-bit data give 500 samples, and the odd byte is
            // left out.
            const size_t count = size / (bits / 8);
            samples.resize (count);
            for (size_t i = 0; i < count; ++i)
            {
                if (format == 3)
                    std::memcpy (&samples[i], body + i * 4, 4);
                else
                {
                    int16_t value;
                    std::memcpy (&value, body + i * 2, 2);
                    // Full scale is 32768, so -32768 becomes exactly -1.0, 16384 becomes 0.5, and
                    // the largest positive value stays just below 1.0.
                    samples[i] = (float) value / 32768.0f;
                }
            }
            return true;
        }
        // Chunks start on even offsets, and the pad byte is not part of the size: a body of 5
        // bytes moves the walk on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return false;
}

// Writes 32-bit float samples, so levels above full scale are kept rather than clipped. Both
// channels must have the same length: the frame count comes from left, and right is indexed with
// it.
bool writeStereoWav (const std::string& path, const std::vector<float>& left, const std::vector<float>& right)
{
    const auto frames = (uint32_t) left.size();
    // A frame is two channels of four bytes, so 512 frames take 4096 bytes, and the byte rate at
    // 48000 Hz is 384000.
    const uint32_t dataSize = frames * 8, rate = (uint32_t) sampleRate, byteRate = rate * 8;
    const uint16_t format = 3, channels = 2, align = 8, bits = 32;
    // The RIFF size counts all that follows its own field: "WAVE", the fmt chunk with its header,
    // and the data chunk with its header. That is 36 + dataSize, or 4132 for 512 frames.
    const uint32_t fmtSize = 16, riffSize = 4 + 8 + fmtSize + 8 + dataSize;

    std::ofstream out (path, std::ios::binary);
    const auto put = [&out] (const void* data, size_t size) { out.write (static_cast<const char*> (data), (std::streamsize) size); };
    put ("RIFF", 4);
    put (&riffSize, 4);
    put ("WAVE", 4);
    put ("fmt ", 4);
    put (&fmtSize, 4);
    put (&format, 2);
    put (&channels, 2);
    put (&rate, 4);
    put (&byteRate, 4);
    put (&align, 2);
    put (&bits, 2);
    put ("data", 4);
    put (&dataSize, 4);
    for (uint32_t i = 0; i < frames; ++i)
    {
        put (&left[i], 4);
        put (&right[i], 4);
    }
    // Stream errors stick, so this one test covers a failed open as well as a write that failed
    // earlier on.
    return (bool) out;
}

//============================================================================== the plug-in
class Host
{
public:
    // Sets up what every instance shares: the feature list and the lilv world. The features point
    // at members of this object, so a Host must stay where it was built and is passed by
    // reference. Ask found() before open(), since the bundle may not hold the plug-in.
    explicit Host (const std::string& bundle)
    {
        urids.map (LV2_ATOM__Sequence); // any first URID: 0 is never handed out
        mapFeatureData = { &urids, &UridMap::mapCallback };
        unmapFeatureData = { &urids, &UridMap::unmapCallback };
        maxBlock = blockLength;
        // The options carry the addresses of maxBlock and minBlock, not copies. The shortest block
        // is 1 because the last one of a file can have any length up to blockLength.
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength),
                       sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength),
                       sizeof (int32_t), urids.map (LV2_ATOM__Int), &minBlock };
        // An entry with a zero key and no value ends the array; there is no count to go with it.
        options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        mapFeature = { LV2_URID__map, &mapFeatureData };
        unmapFeature = { LV2_URID__unmap, &unmapFeatureData };
        optionsFeature = { LV2_OPTIONS__options, options };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        // The closing null pointer is how the plug-in and lilv find the end of the list.
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        world = lilv_world_new();
        // lilv wants a bundle's URI to end in a slash, as it names a directory. Only this bundle
        // is loaded, so a copy installed elsewhere on the machine is not picked up instead.
        auto* bundleUri = lilv_new_file_uri (world, nullptr, (bundle + "/").c_str());
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);

        auto* uri = lilv_new_uri (world, pluginUri);
        // Null when the bundle does not have this URI. The plug-in belongs to the world and is not
        // freed on its own.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        // Held as 64-bit words because atoms need eight-byte alignment, which a byte vector's type
        // would not promise: 65536 bytes are 8192 words.
        inputSequence.resize (atomCapacity / sizeof (uint64_t));
        outputSequence.resize (atomCapacity / sizeof (uint64_t));
    }

    ~Host()
    {
        // The instance has to go first, since it was made from a plug-in that the world owns.
        closeInstance();
        lilv_world_free (world);
    }

    bool found() const { return plugin != nullptr; }

    // Gives a fresh instance, dropping any earlier one, so a caller can open twice to get rid of
    // all state held in the plug-in. It must succeed before run(), which takes the first audio
    // input and the first two outputs without checking.
    bool open()
    {
        closeInstance();
        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
        if (instance == nullptr)
            return false;

        const auto ports = lilv_plugin_get_num_ports (plugin);
        // The buffers get their final size before any port is connected, because the plug-in is
        // given their addresses. Resizing them while an instance lives would leave it with
        // dangling pointers.
        audio.assign (ports, std::vector<float> ((size_t) blockLength, 0.0f));
        controls.assign (ports, 0.0f);
        audioInputs.clear();
        audioOutputs.clear();

        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        for (uint32_t i = 0; i < ports; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass);
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                lilv_instance_connect_port (instance, i, audio[i].data());
                (isInput ? audioInputs : audioOutputs).push_back (i);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
                lilv_instance_connect_port (instance, i, isInput ? inputSequence.data() : outputSequence.data());
            else
            {
                // Any port that is neither audio nor atom is treated as a control port with one
                // float of its own.
                const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
                // Offline rendering: kernels are built before the block goes on.
                controls[i] = symbol == "enabled" || symbol == "freeWheeling" ? 1.0f : 0.0f;
                // Kept so that setEnabled() and setFreeWheeling() can find their port's value by
                // name.
                portBySymbol[symbol] = i;
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }
        lilv_node_free (audioClass);
        lilv_node_free (atomClass);
        lilv_node_free (inputClass);
        // Comes after the loop, so each port has its buffer before the plug-in is started.
        lilv_instance_activate (instance);
        // One input for the mono file and at least two outputs for the main pair; with any other
        // layout the instance is there but open() reports failure.
        return audioInputs.size() == 1 && audioOutputs.size() >= 2;
    }

    /** The host's bypass: lv2:enabled at 0 bypasses. */
    void setEnabled (bool enabled)
    {
        // The port reads this value at the next run(). open() puts it back to 1, so call this
        // after open(); without such a port the call does nothing.
        if (const auto it = portBySymbol.find ("enabled"); it != portBySymbol.end())
            controls[it->second] = enabled ? 1.0f : 0.0f;
    }

    /** Free-wheeling (offline) the plug-in builds what a change needs inside run(); in real
        time it builds it on a thread of its own. */
    void setFreeWheeling (bool freeWheeling)
    {
        // As with setEnabled(), call it after open(), which switches free-wheeling on.
        if (const auto it = portBySymbol.find ("freeWheeling"); it != portBySymbol.end())
            controls[it->second] = freeWheeling ? 1.0f : 0.0f;
    }

    /** Queues a patch:Set of the parameter with this ID for the next block. */
    void set (const std::string& id, float value) { pending.emplace_back (id, value); }

    /** Queues a patch:Get for the next block: of every parameter, or of the one with this ID. */
    void get (const std::string& id = {}) { pendingGets.push_back (id); }

    /** Allocations made on this thread inside the plug-in's run() while counting is on. */
    bool countAllocations = false;
    // Adds up over all counted blocks and is not reset, not even by open().
    long allocationsInRun = 0;

    /** Runs one block of the mono input; the main pair lands in left and right. Returns the
        parameter values the plug-in reported during the block. */
    std::map<std::string, float> run (const float* input, float* left, float* right, int frames)
    {
        // Takes the queued messages and empties the queues, so a value set once is sent in one
        // block only.
        forgeInput();
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (outputSequence.data());
        // Before each run the output buffer must say how much room it has: a chunk of 65536 - 8 =
        // 65528 bytes. The plug-in puts its own sequence header over this, so the last block's
        // header would otherwise be taken for the capacity.
        out->atom.size = (uint32_t) (atomCapacity - sizeof (LV2_Atom));
        out->atom.type = urids.map (LV2_ATOM__Chunk);

        std::copy (input, input + frames, audio[audioInputs[0]].begin());
        if (countAllocations)
        {
            // The scope closes around the plug-in's run() alone. Building the input messages and
            // the map of reports allocates too, and must stay outside it.
            AllocationInterposer::CountingScope counting;
            lilv_instance_run (instance, (uint32_t) frames);
            allocationsInRun += AllocationInterposer::counted.load();
        }
        else
            lilv_instance_run (instance, (uint32_t) frames);
        // The main pair is the first two audio outputs in port order; further outputs are rendered
        // into their buffers and ignored.
        std::copy (audio[audioOutputs[0]].begin(), audio[audioOutputs[0]].begin() + frames, left);
        std::copy (audio[audioOutputs[1]].begin(), audio[audioOutputs[1]].begin() + frames, right);
        return reported();
    }

    std::string saveState()
    {
        // No directories and no callback for port values are passed, so control port values such
        // as enabled are not part of the saved state.
        auto* state = lilv_state_new_from_instance (plugin, instance, &mapFeatureData, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, 0, features.data());
        // An empty string stands for failure; the callers test for it.
        if (state == nullptr)
            return {};
        char* text = lilv_state_to_string (world, &mapFeatureData, &unmapFeatureData, state, "urn:lumivox:test:state", nullptr);
        std::string result = text != nullptr ? text : "";
        // The text was allocated by lilv, so lilv has to free it, after the copy into result.
        lilv_free (text);
        lilv_state_free (state);
        return result;
    }

    bool restoreState (const std::string& text)
    {
        // False means only that the text did not parse. Whether the values arrived shows in what
        // the next run() reports.
        auto* state = lilv_state_new_from_string (world, &mapFeatureData, text.c_str());
        if (state == nullptr)
            return false;
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
        lilv_state_free (state);
        return true;
    }

private:
    void forgeInput()
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &mapFeatureData);
        // Each block is written from the start of the buffer that the atom input port is connected
        // to.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inputSequence.data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        // Written even when nothing is queued: the empty sequence replaces the last block's
        // messages, which the plug-in would otherwise read again.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [id, value] : pending)
        {
            // Every message is stamped with the first frame of the block. Their order in the
            // sequence is the order they were queued in, so of two sets of one parameter the later
            // one comes last.
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map ((std::string (pluginUri) + ":" + id).c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            // Closes the object before the next event begins; otherwise that event would be
            // counted as part of this one.
            lv2_atom_forge_pop (&forge, &object);
        }
        // The gets follow the sets in the sequence, so one queued together with a set stands after
        // it.
        for (const auto& id : pendingGets)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Get));
            // A patch:Get without a property asks for all parameters, which is what an empty ID
            // means in get().
            if (! id.empty())
            {
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urids.map ((std::string (pluginUri) + ":" + id).c_str()));
            }
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        pending.clear();
        pendingGets.clear();
    }

    std::map<std::string, float> reported()
    {
        std::map<std::string, float> values;
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (outputSequence.data());
        const auto prefix = std::string (pluginUri) + ":";
        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            // The object type is read only once the event is known to be an object; anything else
            // the plug-in sends is passed over.
            if (event->body.type != urids.map (LV2_ATOM__Object) || object->body.otype != urids.map (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // Looks both keys up in one pass and leaves a pointer null where the key is absent;
            // the closing 0 ends the list of queries.
            lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property,
                                 urids.map (LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr || property->type != urids.map (LV2_ATOM__URID)
                || value->type != urids.map (LV2_ATOM__Float))
                continue;
            const std::string uri = UridMap::unmapCallback (&urids, reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            // Keeps the plug-in's own properties only, under their bare IDs. If one parameter is
            // reported twice in a block, the later value wins.
            if (uri.rfind (prefix, 0) == 0)
                values[uri.substr (prefix.size())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
        return values;
    }

    void closeInstance()
    {
        // Clearing the pointer makes a second call harmless, as when open() fails and the
        // destructor follows.
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
            instance = nullptr;
        }
    }

    UridMap urids;
    LV2_URID_Map mapFeatureData {};
    LV2_URID_Unmap unmapFeatureData {};
    int32_t maxBlock = blockLength, minBlock = 1;
    LV2_Options_Option options[3] {};
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    // audio and controls have an entry for every port, indexed by port number, whatever the port's
    // kind; audioInputs and audioOutputs hold the numbers of those in use.
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    std::vector<uint32_t> audioInputs, audioOutputs;
    std::map<std::string, uint32_t> portBySymbol;
    std::vector<uint64_t> inputSequence, outputSequence;
    std::vector<std::pair<std::string, float>> pending;
    std::vector<std::string> pendingGets;
};

int apply (Host& host, const std::string& inPath, const std::string& outPath,
           const std::vector<std::pair<std::string, float>>& settings, bool enabled)
{
    std::vector<float> input;
    if (! readMonoWav (inPath, input))
    {
        std::fprintf (stderr, "Lv2Apply: %s is not a mono 32-bit float or 16-bit WAV file\n", inPath.c_str());
        return 3;
    }
    if (! host.open())
    {
        std::fprintf (stderr, "Lv2Apply: cannot instantiate %s\n", pluginUri);
        return 4;
    }
    // Queued before the first block, so the settings arrive with its first frame. The switch below
    // must follow open(), which resets it.
    for (const auto& [id, value] : settings)
        host.set (id, value);
    host.setEnabled (enabled);

    std::vector<float> left (input.size()), right (input.size());
    // The last block takes what is left: 1200 samples run as 512, 512 and 176. Nothing is run past
    // the end of the input, so the output has the input's length and a tail is cut there.
    for (size_t at = 0; at < input.size(); at += blockLength)
    {
        const auto frames = (int) std::min<size_t> (blockLength, input.size() - at);
        host.run (input.data() + at, left.data() + at, right.data() + at, frames);
    }
    if (! writeStereoWav (outPath, left, right))
    {
        std::fprintf (stderr, "Lv2Apply: cannot write %s\n", outPath.c_str());
        return 5;
    }
    return 0;
}

int stateCheck (Host& host)
{
    // Every parameter away from its default, in its own units.
    const std::map<std::string, float> values {
        { "pan", 0.2f }, { "depth", 0.7f }, { "focal", 2.0f }, { "divergenceManual", 1.0f }, { "divergence", 0.4f }, { "delayTime", 0.3f }, { "delayLevel", 0.6f }, { "environment", 9.0f }, { "wetSend", 1.0f }, { "sendToReverb", 1.0f }, { "inputGain", -6.0f }, { "outputGain", 3.0f }, { "softBypass", 1.0f }
    };
    std::vector<float> silence (blockLength, 0.0f), left (blockLength), right (blockLength);

    if (! host.open())
        return 4;
    for (const auto& [id, value] : values)
        host.set (id, value);
    // The sets reach the plug-in only with a block, so one has to run before the state is saved.
    host.run (silence.data(), left.data(), right.data(), blockLength);
    const auto state = host.saveState();
    if (state.empty())
    {
        std::fprintf (stderr, "FAIL: no LV2 state saved\n");
        return 1;
    }

    // A second open() replaces the instance, so the values read back can come from the saved state
    // alone.
    if (! host.open())
        return 4;
    host.run (silence.data(), left.data(), right.data(), blockLength);
    if (! host.restoreState (state))
    {
        std::fprintf (stderr, "FAIL: the saved state does not parse\n");
        return 1;
    }
    // Only the reports of this run are judged; those of the block before the restore were dropped.
    const auto restored = host.run (silence.data(), left.data(), right.data(), blockLength);

    int failures = 0;
    for (const auto& [id, expected] : values)
    {
        const auto it = restored.find (id);
        // A parameter that is not reported fails just like a wrong one. The tolerance is absolute:
        // for 0.3, a report of 0.3004 passes and 0.302 does not.
        const bool ok = it != restored.end() && std::abs (it->second - expected) < 1.0e-3f;
        std::printf ("  %-18s set %8.4f  restored %s\n", id.c_str(), (double) expected,
                     it == restored.end() ? "(not reported)" : std::to_string (it->second).c_str());
        failures += ok ? 0 : 1;
    }
    if (failures > 0)
        std::fprintf (stderr, "FAIL: %d parameter(s) not restored through the LV2 state\n", failures);
    return failures == 0 ? 0 : 1;
}
// The saved-state fixture's values: most away from their defaults, Delay Level, Wet Send and
// Soft Bypass at theirs (a restore does not change them, and they must be reported all the same).
const std::map<std::string, float> fixtureValues {
    { "pan", 0.0f }, { "depth", 0.25f }, { "focal", 2.0f }, { "divergenceManual", 1.0f }, { "divergence", 0.4f }, { "delayTime", 0.3f }, { "delayLevel", 1.0f }, { "environment", 7.0f }, { "wetSend", 0.0f }, { "sendToReverb", 1.0f }, { "inputGain", -3.0f }, { "outputGain", 2.5f }, { "softBypass", 0.0f }
};

bool readFile (const std::string& path, std::string& text)
{
    std::ifstream in (path, std::ios::binary);
    text.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    // False when the file could not be opened. An empty file counts as read, so the callers test
    // for empty text themselves.
    return in.good() || in.eof();
}

int saveState (Host& host, const std::string& path)
{
    std::vector<float> silence (blockLength, 0.0f), left (blockLength), right (blockLength);
    if (! host.open())
        return 4;
    for (const auto& [id, value] : fixtureValues)
        host.set (id, value);
    host.run (silence.data(), left.data(), right.data(), blockLength);
    const auto state = host.saveState();
    std::ofstream out (path, std::ios::binary);
    out << state;
    // An empty state and a failed write both give the output error.
    return ! state.empty() && out ? 0 : 5;
}

/** Counts the fixture's values missing from, or wrong in, what the plug-in reported. */
int compareReports (const char* when, const std::map<std::string, float>& reported)
{
    // Only the fixture's IDs are looked up; further parameters in the report neither help nor
    // count against it.
    int failures = 0;
    for (const auto& [id, expected] : fixtureValues)
    {
        const auto it = reported.find (id);
        if (it == reported.end() || std::abs (it->second - expected) >= 1.0e-3f)
        {
            std::printf ("  %s: %-18s saved %8.4f, reported %s\n", when, id.c_str(), (double) expected,
                         it == reported.end() ? "nothing" : std::to_string (it->second).c_str());
            ++failures;
        }
    }
    std::printf ("%s: %zu of %zu values reported right\n", when, fixtureValues.size() - (size_t) failures,
                 fixtureValues.size());
    return failures;
}

// FILE must hold the fixture's values, as the reports are compared with those and not with the
// file's own contents.
int reportCheck (Host& host, const std::string& path)
{
    std::string state;
    if (! readFile (path, state) || state.empty())
    {
        std::fprintf (stderr, "Lv2Apply: cannot read %s\n", path.c_str());
        return 3;
    }
    std::vector<float> silence (blockLength, 0.0f), left (blockLength), right (blockLength);
    const auto block = [&] { return host.run (silence.data(), left.data(), right.data(), blockLength); };

    if (! host.open())
        return 4;
    block();
    if (! host.restoreState (state))
    {
        std::fprintf (stderr, "FAIL: %s does not parse\n", path.c_str());
        return 1;
    }
    int failures = compareReports ("the run after the restore", block());

    // The host dropped the reports of the run after this restore, and asks.
    if (! host.restoreState (state))
        return 1;
    // The result is thrown away to play the host that drops its reports; the get queued next goes
    // out with the following block.
    block();
    host.get();
    failures += compareReports ("patch:Get after a dropped run", block());

    // Asked for one property, the plug-in reports that one.
    host.get ("environment");
    const auto one = block();
    // Exactly one value may come back, and it must match without tolerance. The count is tested
    // before at(), which would throw for a missing key.
    if (one.size() != 1 || one.count ("environment") != 1 || one.at ("environment") != fixtureValues.at ("environment"))
    {
        std::printf ("  patch:Get of environment: %zu value(s) reported\n", one.size());
        ++failures;
    }

    if (failures > 0)
        std::fprintf (stderr, "FAIL: %d value report(s) missing or wrong\n", failures);
    return failures == 0 ? 0 : 1;
}

int allocationCheck (Host& host, const std::string& path)
{
    std::string state;
    if (! readFile (path, state) || state.empty())
        return 3;
    std::vector<float> noise (blockLength), left (blockLength), right (blockLength);
    uint32_t seed = 1;
    // A fixed seed gives the same noise each time. The 32-bit state wraps, its top 24 bits fit a
    // float exactly, and the scaling gives -0.1 to 0.1: the first state, 1015568748, gives 3967065
    // / 16777216 = 0.236, so about -0.053.
    for (auto& sample : noise)
        sample = (float) ((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f * 0.2f - 0.1f;
    const auto block = [&] { return host.run (noise.data(), left.data(), right.data(), blockLength); };

    if (! host.open())
        return 4;
    // Has to follow open(), which turns free-wheeling on; in that mode the plug-in builds inside
    // run(), and that work would be counted.
    host.setFreeWheeling (false);
    // The first blocks prepare what the plug-in builds once.
    for (int i = 0; i < 50; ++i)
        block();

    host.countAllocations = true;
    const std::pair<const char*, float> moves[] { { "pan", 0.1f }, { "pan", 0.9f }, { "depth", 0.6f }, { "delayLevel", 0.4f }, { "outputGain", -2.0f } };
    // One change to a block, so each is handled in a run of its own.
    for (const auto& [id, value] : moves)
    {
        host.set (id, value);
        block();
    }
    host.get();
    block();
    host.get ("pan");
    block();
    host.countAllocations = false;
    host.restoreState (state);
    host.countAllocations = true;
    const auto reported = block();
    // Blocks well after the restore are counted too, so an allocation that comes only some blocks
    // later still fails the check.
    for (int i = 0; i < 20; ++i)
        block();
    host.countAllocations = false;

    std::printf ("allocations in run(): %ld (%zu values reported after the restore)\n", host.allocationsInRun, reported.size());
    // Without this, a plug-in that reported nothing could pass with a count of zero. All 13
    // fixture parameters must be in the first block after the restore.
    if (reported.size() != fixtureValues.size())
    {
        std::fprintf (stderr, "FAIL: the restore was not reported, so the check saw no report\n");
        return 1;
    }
    if (host.allocationsInRun != 0)
    {
        std::fprintf (stderr, "FAIL: run() allocated %ld time(s)\n", host.allocationsInRun);
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: Lv2Apply <bundle> -i in.wav -o out.wav [-c ID VALUE]... [--bypassed]\n"
                              "       Lv2Apply <bundle> --state-check\n"
                              "       Lv2Apply <bundle> --save-state|--report-check|--allocation-check FILE\n");
        return 2;
    }

    Host host (argv[1]);
    if (! host.found())
    {
        std::fprintf (stderr, "Lv2Apply: no %s in %s\n", pluginUri, argv[1]);
        return 4;
    }

    std::string inPath, outPath;
    std::vector<std::pair<std::string, float>> settings;
    bool enabled = true;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // The check modes return as soon as they are met, so arguments after them are not looked
        // at and settings before them have no effect.
        if (arg == "--state-check")
            return stateCheck (host);
        // Without a FILE after it, a mode falls through to the unexpected-argument branch and ends
        // with exit code 2.
        if (arg == "--save-state" && i + 1 < argc)
            return saveState (host, argv[i + 1]);
        if (arg == "--report-check" && i + 1 < argc)
            return reportCheck (host, argv[i + 1]);
        if (arg == "--allocation-check" && i + 1 < argc)
            return allocationCheck (host, argv[i + 1]);
        if (arg == "-i" && i + 1 < argc)
            inPath = argv[++i];
        else if (arg == "-o" && i + 1 < argc)
            outPath = argv[++i];
        else if (arg == "--bypassed")
            enabled = false;
        else if (arg == "-c" && i + 2 < argc)
        {
            // Takes two arguments, so "-c pan 0.25" needs both present. Text that is not a number
            // reads as 0, and the ID is passed on unchecked.
            settings.emplace_back (argv[i + 1], std::strtof (argv[i + 2], nullptr));
            i += 2;
        }
        else
        {
            std::fprintf (stderr, "Lv2Apply: unexpected argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (inPath.empty() || outPath.empty())
        return 2;
    return apply (host, inPath, outPath, settings, enabled);
}
