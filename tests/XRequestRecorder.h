#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

/** Records, through the X server's RECORD extension, the requests every client sends while it
    runs, in the order the server carries them out: what reaches a window, whatever error handler
    the sender has in place. Each request keeps its sender (the base of the client's resource
    numbers), its opcodes and the two resources most requests name first (bytes 4 and 8).

    Needs a server with RECORD (Xvfb has it); isRecording() tells. Any thread. */
class XRequestRecorder
{
public:
    struct Request
    {
        XID client;
        int major, minor;
        std::uint32_t first, second;

        bool names (XID resource) const { return first == resource || second == resource; }
    };

    XRequestRecorder()
    {
        control = XOpenDisplay (nullptr);
        data = XOpenDisplay (nullptr);
        int major = 0, minor = 0;

        if (control == nullptr || data == nullptr || ! XRecordQueryVersion (control, &major, &minor))
            return;

        auto* range = XRecordAllocRange();
        range->core_requests = { 1, 127 };
        range->ext_requests.ext_major = { 128, 255 };
        range->ext_requests.ext_minor = { 0, 255 };
        XRecordClientSpec everyone = XRecordAllClients;
        context = XRecordCreateContext (control, 0, &everyone, 1, &range, 1);
        XFree (range);
        XSync (control, False);

        if (context == 0)
            return;

        reader = std::thread ([this] { XRecordEnableContext (data, context, receive, reinterpret_cast<XPointer> (this)); });

        // Recording has begun once a mark comes back.
        for (int attempt = 0; attempt < 200 && ! recording; ++attempt)
        {
            const auto started = mark ("LUMIVOX_RECORDING_STARTED");
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            recording = sawMark (started);
        }
    }

    ~XRequestRecorder()
    {
        stop();

        if (context != 0)
            XRecordFreeContext (control, context);

        if (data != nullptr)
            XCloseDisplay (data);

        if (control != nullptr)
            XCloseDisplay (control);
    }

    bool isRecording() const { return recording; }

    /** Puts a request of the recorder's own in the record at this point; returns the atom that
        tells it (a ChangeProperty of that atom on the root window), one of its own in the server. */
    Atom mark (const char* name)
    {
        static std::atomic<int> marks { 0 };
        const auto unique = std::string (name) + "_" + std::to_string (getpid()) + "_" + std::to_string (++marks);
        const auto atom = XInternAtom (control, unique.c_str(), False);
        XChangeProperty (control, DefaultRootWindow (control), atom, XA_INTEGER, 32, PropModeReplace, nullptr, 0);
        XSync (control, False);
        return atom;
    }

    static bool isMark (const Request& r, Atom atom) { return r.major == X_ChangeProperty && r.second == atom; }

    /** Ends the recording; returns every request recorded. */
    std::vector<Request> stop()
    {
        if (reader.joinable())
        {
            XRecordDisableContext (control, context);
            XSync (control, False);
            reader.join();
        }

        const std::lock_guard<std::mutex> guard (lock);
        return requests;
    }

    /** The client that created a resource: its resource numbers share their base. */
    static XID clientOf (XID resource) { return resource & ~(XID) 0x1fffff; }

private:
    static void receive (XPointer closure, XRecordInterceptData* intercepted)
    {
        auto& self = *reinterpret_cast<XRequestRecorder*> (closure);

        if (intercepted->category == XRecordFromClient && intercepted->data_len >= 1)
        {
            const auto* bytes = intercepted->data;
            const auto length = (size_t) intercepted->data_len * 4;
            const auto word = [&] (size_t offset) {
                std::uint32_t value = 0;
                if (offset + 4 <= length)
                    std::memcpy (&value, bytes + offset, 4);
                return value;
            };

            const std::lock_guard<std::mutex> guard (self.lock);
            self.requests.push_back ({ intercepted->id_base, bytes[0], bytes[1], word (4), word (8) });
        }

        XRecordFreeData (intercepted);
    }

    bool sawMark (Atom atom)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::any_of (requests.begin(), requests.end(), [&] (const Request& r) { return isMark (r, atom); });
    }

    Display* control = nullptr;
    Display* data = nullptr;
    XRecordContext context = 0;
    std::thread reader;
    bool recording = false;

    std::mutex lock;
    std::vector<Request> requests;
};
