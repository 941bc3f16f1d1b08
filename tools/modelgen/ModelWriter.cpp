/*
 * Serialises the three model structs into binary files. Each public function fills an in-memory
 * Writer in a fixed sequence of tags, counts and float arrays, and the disk is touched only by the
 * closing save call. The order and width of the calls are the format itself: the arrays go out
 * without lengths of their own, so the caller must size each vector to match the counts written
 * before it.
 */
#include "ModelData.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace modelgen
{
namespace
{
class Writer
{
public:
    void bytes (const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*> (data);
        buffer.insert (buffer.end(), p, p + n);
    }

    // Shifting the bytes out of an unsigned value gives little-endian output on any host: 30
    // becomes 1E 00 00 00.
    void int32 (int32_t v)
    {
        const auto u = (uint32_t) v;
        const uint8_t b[4] { (uint8_t) u, (uint8_t) (u >> 8), (uint8_t) (u >> 16), (uint8_t) (u >> 24) };
        bytes (b, 4);
    }

    // Sends the float's bit pattern through int32, so it gets the same byte order: 1.0f is
    // 0x3F800000 and is written as 00 00 80 3F.
    void real (float v)
    {
        uint32_t u;
        std::memcpy (&u, &v, 4);
        int32 ((int32_t) u);
    }

    void reals (const std::vector<float>& v)
    {
        for (float x : v)
            real (x);
    }

    /** A fixed-width text field, NUL padded. */
    void text (const std::string& s, size_t width)
    {
        // "wide2d" in a width of 8 ends in two NULs. A string as long as the field or longer is
        // cut to the width and has no terminator.
        std::vector<char> field (width, 0);
        std::memcpy (field.data(), s.data(), std::min (s.size(), width));
        bytes (field.data(), width);
    }

    /** Writes the bytes and flushes them to the disk, so that a rename that follows publishes
        a complete file. */
    size_t save (const std::string& path) const
    {
        std::FILE* file = std::fopen (path.c_str(), "wb");
        if (file == nullptr)
            throw std::runtime_error ("cannot write " + path + ": " + std::strerror (errno));
        // fflush must come before fsync, which sees only what has already left the stdio buffer.
        // The chain stops at the first failing step.
        bool ok = std::fwrite (buffer.data(), 1, buffer.size(), file) == buffer.size() && std::fflush (file) == 0
               && ::fsync (::fileno (file)) == 0;
        // Saved here because fclose may overwrite errno.
        const int error = errno;
        // fclose stands first in the expression so that the file is closed even after a failed
        // write.
        ok = std::fclose (file) == 0 && ok;
        if (! ok)
            throw std::runtime_error ("cannot write " + path + ": " + std::strerror (error != 0 ? error : errno));
        return buffer.size();
    }

private:
    std::vector<uint8_t> buffer;
};

void writeFamily (Writer& w, const FamilyData& f)
{
    w.text (f.name, 8);
    w.int32 ((int32_t) f.coordinates.size());
    w.int32 (2);
    w.int32 (f.length);
    w.int32 (f.upperPanSide ? 1 : 0);
    w.reals (f.coordinates);
    w.reals (f.impulses);
}
} // namespace

size_t writeRuntimeModel (const std::string& path, const RuntimeData& d)
{
    Writer w;
    w.text ("VYRRV30", 8);
    w.int32 (30);
    // The literal counts here and under "depth0" must follow the array sizes in RuntimeData.
    w.int32 (3);
    for (const auto& f : d.families)
        writeFamily (w, f);

    w.text ("wide2d", 8);
    w.int32 ((int32_t) d.widePanCoordinates.size());
    w.int32 ((int32_t) d.wideDepthCoordinates.size());
    w.int32 (2);
    w.int32 (d.wideLength);
    w.reals (d.widePanCoordinates);
    w.reals (d.wideDepthCoordinates);
    w.reals (d.wideImpulses);

    w.text ("phasewd", 8);
    w.int32 ((int32_t) d.phaseCoordinates.size());
    w.int32 (d.phaseLength);
    w.real (d.phaseCentreDepth);
    w.reals (d.phaseCoordinates);
    w.reals (d.phaseImpulses);

    w.text ("depth0", 8);
    w.int32 (2);
    for (const auto& f : d.depthZeroFamilies)
        writeFamily (w, f);

    return w.save (path);
}

size_t writeDelayModel (const std::string& path, const DelayData& d)
{
    Writer w;
    w.text ("VYRDV04", 8);
    w.int32 (4);
    w.int32 ((int32_t) d.anchors.size());
    w.int32 ((int32_t) d.tapKernel.size());
    w.int32 (d.impulseLength);
    w.int32 (d.tapOffset);
    w.int32 (d.kernelCentre);
    w.int32 (3);
    w.int32 ((int32_t) d.branchThresholds.size());
    w.real (d.thirdEventFadeStart);
    w.reals (d.branchThresholds);
    w.reals (d.tapKernel);

    // Every anchor has the same size whatever its eventCount, because all three event slots are
    // written: 4 + 2 x (1 + 3 x 4) = 30 values, or 120 bytes.
    for (const auto& a : d.anchors)
    {
        w.real (a.coordinate);
        w.real (a.timeMs);
        w.int32 (a.branch);
        w.int32 (a.eventCount);
        for (const auto& c : a.channels)
        {
            w.real (c.energy);
            for (const auto& e : c.events)
            {
                w.real (e.firstTime);
                w.real (e.firstGain);
                w.real (e.secondTime);
                w.real (e.secondGain);
            }
        }
    }

    return w.save (path);
}

size_t writeEnvironmentModel (const std::string& path, const EnvironmentData& d)
{
    Writer w;
    w.text ("VYREV02", 8);
    w.int32 (2);
    w.int32 (16);
    w.int32 (3);
    w.int32 (3);
    w.int32 (4);
    w.int32 (EnvironmentData::impulseLength);
    for (float v : { 0.25f, 0.5f, 0.75f })
        w.real (v);
    for (float v : { 0.0f, 0.25f, 0.375f, 0.5f })
        w.real (v);

    for (const auto& b : d.banks)
    {
        w.text (b.name, 16);
        // Tells a reader how long the payload after the labels is: each unique entry takes 3 x 2 x
        // 4096 = 24576 floats.
        w.int32 (b.uniqueCount);
        for (auto l : b.labels)
            w.int32 (l);
        w.reals (b.payload);
    }

    w.text ("family_centres", 16);
    w.int32 (8);
    for (auto m : d.familyMap)
        w.int32 (m);
    w.reals (d.familyCentres);

    w.text ("pan_residuals", 16);
    w.reals (d.panResiduals);

    return w.save (path);
}
} // namespace modelgen
