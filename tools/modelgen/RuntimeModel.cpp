#include "RuntimeModel.h"

#include "Design.h"

#include <cmath>

namespace modelgen
{
namespace
{
using namespace design;

constexpr int wideLength = 24000;
constexpr int gridSize = 9;

/** The reverberant parts of one room, each at unit energy, split so that a source's pan can
    lean the reflections towards its side without moving any of them in time. */
struct RoomParts
{
    Stereo early, earlyLateral, tail;

    Stereo earlyFor (double sourceLateral) const
    {
        Stereo s = early;
        s.add (earlyLateral, reflectionLean * sourceLateral);
        s.scale (1.0 / std::sqrt (s.energy()));
        return s;
    }
};

RoomParts makeRoomParts (const HrtfSet& hrtf, const Space& room, int length, int earlyEnd, int earlyFade, bool withTail)
{
    const int rendered = earlyEnd + lowCutSettling;
    const auto reflections = computeReflections (room, rendered - directOnset);
    RoomParts parts;
    parts.early = renderReflections (reflections, hrtf, HeadModel::measured, rendered, directOnset, nullptr, 0.0);
    parts.earlyLateral = renderReflections (reflections, hrtf, HeadModel::measured, rendered, directOnset, lateralWeight, 0.0);
    parts.early.resize (length);
    parts.earlyLateral.resize (length);
    fadeOut (parts.early, earlyEnd, earlyFade);
    fadeOut (parts.earlyLateral, earlyEnd, earlyFade);
    removeSum (parts.early, (int) directOnset, earlyEnd);
    removeSum (parts.earlyLateral, (int) directOnset, earlyEnd);

    // Keep the two in proportion: only their sum is normalised later.
    const double g = 1.0 / std::sqrt (parts.early.energy());
    parts.early.scale (g);
    parts.earlyLateral.scale (g);

    if (withTail)
    {
        // The tail starts after the first 1024 samples, which hold only mirror-symmetric
        // parts (the far-ear rows replace them on either side).
        parts.tail = makeDiffuseTail (length, room.decaySeconds, 1100, 960, 2400, room.seed);
        parts.tail.scale (1.0 / std::sqrt (parts.tail.energy()));
    }
    return parts;
}

void store (std::vector<float>& dst, size_t offset, const std::vector<double>& src, int length)
{
    for (int i = 0; i < length; ++i)
        dst[offset + (size_t) i] = (float) src[(size_t) i];
}

double azimuthForPan (double pan, int focal)
{
    return (pan - 0.5) * 2.0 * extremeAzimuth[focal];
}

/** Energies of the three parts of a Wide impulse at a depth. */
struct WideLevels
{
    double direct, early, tail;
};

WideLevels wideLevels (double depth)
{
    const double total = wideEnergy (depth);
    const double reverberantShare = std::pow (10.0, -wideDirectToReverberantDb (depth) / 10.0);
    const double directEnergy = total / (1.0 + reverberantShare);
    const double reverberant = total - directEnergy;
    return { std::sqrt (directEnergy), std::sqrt (0.45 * reverberant), std::sqrt (0.55 * reverberant) };
}

Stereo wideImpulse (const Stereo& directSound, const Stereo& early, const Stereo& tail, const WideLevels& levels, double sourceLateral)
{
    Stereo s (wideLength);
    s.add (directSound, levels.direct);
    s.add (early, levels.early);
    // The late sound leans a little to the source's side as well.
    Stereo t = tail;
    const double gl = std::sqrt (1.0 + 0.2 * sourceLateral), gr = std::sqrt (1.0 - 0.2 * sourceLateral);
    for (int i = 0; i < t.length(); ++i)
    {
        t.left[(size_t) i] *= gl;
        t.right[(size_t) i] *= gr;
    }
    s.add (t, levels.tail);
    return s;
}

/** Builds one measured family: direct sound plus optional booth reflections, each position
    normalised to the same energy. */
FamilyData makeFamily (const HrtfSet& hrtf, const std::string& name, const std::vector<float>& coordinates, int length,
                       bool upperPanSide, int focal, const RoomParts* booth, double boothToDirectDb, double targetEnergy,
                       int support)
{
    FamilyData f;
    f.name = name;
    f.coordinates = coordinates;
    f.length = length;
    f.upperPanSide = upperPanSide;
    f.impulses.assign (coordinates.size() * 2 * (size_t) length, 0.0f);

    for (size_t k = 0; k < coordinates.size(); ++k)
    {
        const double r = coordinates[k];
        // Stored side: the source on the left for the upper pan side, else on the right.
        const double pan = upperPanSide ? 0.5 + r : 0.5 - r;
        const double az = azimuthForPan (pan, focal);
        Stereo s = direct (hrtf, az, length);

        if (booth != nullptr)
        {
            // Cut to the family's length here, where the sum it leaves can be taken out of the
            // booth alone.
            Stereo early = booth->earlyFor (std::sin (az * pi / 180.0));
            fadeOut (early, support, std::min (support / 4, 200));
            removeSum (early, (int) directOnset, support);
            s.add (early, std::pow (10.0, boothToDirectDb / 20.0));
        }

        fadeOut (s, support, std::min (support / 4, 200));
        s.scale (std::sqrt (targetEnergy / s.energy()));
        store (f.impulses, (2 * k) * (size_t) length, s.left, length);
        store (f.impulses, (2 * k + 1) * (size_t) length, s.right, length);
    }
    return f;
}

std::vector<float> uniformCoordinates (int count, double last)
{
    std::vector<float> c ((size_t) count);
    for (int i = 0; i < count; ++i)
        c[(size_t) i] = (float) (last * i / (count - 1));
    return c;
}

/** 194 distances from 0 to 0.5 with 0.41875 and 0.421875 as neighbours. */
std::vector<float> tightCoordinates()
{
    std::vector<float> c;
    for (int i = 0; i <= 162; ++i)
        c.push_back ((float) (0.41875 * i / 162.0));
    for (int i = 0; i <= 30; ++i)
        c.push_back ((float) (0.421875 + (0.5 - 0.421875) * i / 30.0));
    return c;
}
} // namespace

RuntimeData buildRuntimeModel (const HrtfSet& hrtf)
{
    RuntimeData d;

    //============================================================================== Wide grid
    const RoomParts wide = makeRoomParts (hrtf, wideRoom(), wideLength, 3840, 1440, true);

    d.widePanCoordinates = uniformCoordinates (gridSize, 1.0);
    d.wideDepthCoordinates = uniformCoordinates (gridSize, 1.0);
    d.wideImpulses.assign ((size_t) gridSize * gridSize * 2 * wideLength, 0.0f);

    std::vector<Stereo> directs, earlies;
    for (int p = 0; p < gridSize; ++p)
    {
        const double az = azimuthForPan (d.widePanCoordinates[(size_t) p], 0);
        directs.push_back (direct (hrtf, az, wideLength));
        earlies.push_back (wide.earlyFor (std::sin (az * pi / 180.0)));
    }

    for (int q = 0; q < gridSize; ++q)
    {
        const auto levels = wideLevels (d.wideDepthCoordinates[(size_t) q]);
        for (int p = 0; p < gridSize; ++p)
        {
            const double lateral = std::sin (azimuthForPan (d.widePanCoordinates[(size_t) p], 0) * pi / 180.0);
            const Stereo s = wideImpulse (directs[(size_t) p], earlies[(size_t) p], wide.tail, levels, lateral);
            const size_t base = (size_t) ((q * gridSize + p) * 2) * wideLength;
            store (d.wideImpulses, base, s.left, wideLength);
            store (d.wideImpulses, base + wideLength, s.right, wideLength);
        }
    }

    //============================================================================== far-ear rows
    // Between the pan columns the grid blends two far-ear arrivals; each row holds the far ear
    // as the grid gives it at depth 0.46875, but with its direct sound rendered at the row's own
    // direction so that the interaural delay is exact.
    constexpr int rows = 119;
    d.phaseCoordinates = uniformCoordinates (rows, 0.5);
    d.phaseImpulses.assign ((size_t) rows * d.phaseLength, 0.0f);
    {
        const double centre = d.phaseCentreDepth;
        const int q = 3; // depth rows 0.375 and 0.5 bracket the centre depth
        const double ty = (centre - d.wideDepthCoordinates[(size_t) q])
                        / (d.wideDepthCoordinates[(size_t) q + 1] - d.wideDepthCoordinates[(size_t) q]);
        const auto lo = wideLevels (d.wideDepthCoordinates[(size_t) q]);
        const auto hi = wideLevels (d.wideDepthCoordinates[(size_t) q + 1]);
        const double directLevel = (1.0 - ty) * lo.direct + ty * hi.direct;

        for (int k = 0; k < rows; ++k)
        {
            const double e = d.phaseCoordinates[(size_t) k]; // pan = e: source on the right, far ear left
            const double x = e * (gridSize - 1);
            const int pl = std::min ((int) std::floor (x), gridSize - 2);
            const double tx = x - pl;

            std::vector<double> row ((size_t) d.phaseLength, 0.0);
            for (int dq = 0; dq < 2; ++dq)
                for (int dp = 0; dp < 2; ++dp)
                {
                    const double w = (dq == 0 ? 1.0 - ty : ty) * (dp == 0 ? 1.0 - tx : tx);
                    const auto levels = dq == 0 ? lo : hi;
                    const size_t base = (size_t) (((q + dq) * gridSize + pl + dp) * 2) * wideLength;
                    for (int i = 0; i < d.phaseLength; ++i)
                        row[(size_t) i] += w * (d.wideImpulses[base + (size_t) i] - levels.direct * directs[(size_t) (pl + dp)].left[(size_t) i]);
                }

            const Stereo exact = direct (hrtf, azimuthForPan (e, 0), d.phaseLength);
            for (int i = 0; i < d.phaseLength; ++i)
                d.phaseImpulses[(size_t) (k * d.phaseLength + i)] = (float) (row[(size_t) i] + directLevel * exact.left[(size_t) i]);
        }
    }

    //============================================================================== far families
    const RoomParts booth = makeRoomParts (hrtf, focalBooth(), 2067, farSupport[0] - 100, 300, false);
    d.families[0] = makeFamily (hrtf, "medium", uniformCoordinates (193, 0.5), 2067, false, 1, &booth, -9.0, farEnergy(), farSupport[0]);
    d.families[1] = makeFamily (hrtf, "tight", tightCoordinates(), 1197, true, 2, &booth, -12.0, farEnergy(), farSupport[1]);
    d.families[2] = makeFamily (hrtf, "close", uniformCoordinates (193, 0.5), 256, false, 3, nullptr, 0.0, farEnergy(), farSupport[2]);

    //============================================================================== depth zero
    // The near versions: the Wide room at depth 0 with the direct sound at the centre and at
    // the focal mode's full width; the room itself does not follow the pan, so that the tail,
    // which the synthesis takes whole from the nearer position, never jumps.
    const auto nearLevels = wideLevels (0.0);
    for (int i = 0; i < 2; ++i)
    {
        const int focal = i == 0 ? 2 : 3;
        auto& f = d.depthZeroFamilies[(size_t) i];
        f.name = i == 0 ? "tight" : "close";
        f.coordinates = { 0.0f, 0.25f };
        f.length = wideLength;
        f.upperPanSide = false;
        f.impulses.assign (2 * 2 * (size_t) wideLength, 0.0f);

        for (int k = 0; k < 2; ++k)
        {
            const double az = k == 0 ? 0.0 : -extremeAzimuth[focal];
            Stereo s (wideLength);
            s.add (direct (hrtf, az, wideLength), nearLevels.direct);
            s.add (wide.earlyFor (0.0), nearLevels.early);
            s.add (wide.tail, nearLevels.tail);
            store (f.impulses, (size_t) (2 * k) * wideLength, s.left, wideLength);
            store (f.impulses, (size_t) (2 * k + 1) * wideLength, s.right, wideLength);
        }
    }

    return d;
}
} // namespace modelgen
