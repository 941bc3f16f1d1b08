/*
 * Turns a measured SOFA set into pairs of ear filters for any direction. The constructor converts
 * each measured impulse to a dB spectrum, picks the ring that serves the horizontal plane, and
 * derives one equaliser from all spectra. Queries then look up or blend the stored spectra,
 * average them with the mirrored direction, and hand them to build, which equalises, smooths and
 * limits them before making minimum-phase filters with the interaural delay. After construction
 * the only state that changes is the cache behind quantised, guarded by its mutex. sphericalHead
 * stands apart: it needs no measurements and computes both ears from formulas.
 */
#include "Hrtf.h"

#include "Dsp.h"

#include "SofaReading.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <stdexcept>

namespace modelgen
{
namespace
{
constexpr double headRadius = 0.09;
constexpr double speedOfSound = 343.0;
// Below itdFadeFrom the far ear is delayed by the full interaural delay; over the next two
// octaves the delay fades out (log-frequency cosine). Fading the delay makes the group delay
// dip below zero in the fade band, so the far ear is built with a bulk lead-in of
// farEarLeadIn samples and placed that much earlier.
constexpr double itdFadeFrom = 1200.0;
// The fade therefore runs from 1200 Hz to 4800 Hz, with half the delay left at 2400 Hz.
constexpr double itdFadeOctaves = 2.0;

// Zero-pads or cuts the impulse to fftSize and returns bins 0 to fftSize / 2, so 513 values for
// 1024 points; the upper half of a real signal's spectrum is only a mirror image. The 1e-20 term
// keeps log10 finite and puts the floor at -200 dB for a silent response.
std::vector<double> powerDb (const float* ir, int length, int fftSize)
{
    std::vector<Complex> c ((size_t) fftSize);
    for (int i = 0; i < length && i < fftSize; ++i)
        c[(size_t) i] = ir[i];
    fft (c, false);

    std::vector<double> db ((size_t) (fftSize / 2 + 1));
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 10.0 * std::log10 (std::norm (c[k]) + 1.0e-20);
    return db;
}

std::string fixed (double value, int decimals)
{
    char buffer[64];
    std::snprintf (buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// The last bin, binCount - 1, lies at half the sample rate, hence the division by binCount - 1 and
// not by binCount.
double binFrequency (int k, int binCount)
{
    return 0.5 * sampleRate * (double) k / (double) (binCount - 1);
}
} // namespace

HrtfSet::HrtfSet (const std::string& sofaPath)
{
    const auto sofa = readSofa (sofaPath, fftSize);
    report = sofa.notes;

    for (int m = 0; m < sofa.count; ++m)
    {
        Measured p;
        p.x = sofa.x[(size_t) m];
        p.y = sofa.y[(size_t) m];
        p.z = sofa.z[(size_t) m];
        // atan2 gives -180 to 180 degrees, positive towards +y (left). horizontalDb wraps its
        // query into the same range before searching by azimuth.
        p.azimuth = std::atan2 (p.y, p.x) * 180.0 / pi;
        p.dbLeft = powerDb (sofa.ear (m, 0), sofa.length, fftSize);
        p.dbRight = powerDb (sofa.ear (m, 1), sofa.length, fftSize);
        positions.push_back (std::move (p));
    }

    // Needs the complete positions vector, since it groups and searches all of them. It may throw
    // UnusableSofa, which ends construction before any equaliser work.
    chooseHorizontalDirections();
    const int count = (int) positions.size();

    // Diffuse-field equaliser: the inverse of the power averaged over every direction and ear.
    std::vector<double> mean ((size_t) binCount, 0.0);
    // Averages linear power rather than dB, so loud directions count by their energy: 0 dB and 20
    // dB average to 50.5 in power, about 17 dB, not 10 dB.
    for (const auto& p : positions)
        for (int k = 0; k < binCount; ++k)
            mean[(size_t) k] += std::pow (10.0, p.dbLeft[(size_t) k] / 10.0) + std::pow (10.0, p.dbRight[(size_t) k] / 10.0);

    std::vector<double> meanDb ((size_t) binCount);
    // Each direction added two ears to the sum, so the divisor is twice the number of positions.
    for (int k = 0; k < binCount; ++k)
        meanDb[(size_t) k] = 10.0 * std::log10 (mean[(size_t) k] / (2.0 * count) + 1.0e-20);

    meanDb = smoothDb (meanDb, 1.0 / 3.0);
    equaliserDb.resize ((size_t) binCount);

    // Near the file's own Nyquist frequency the resampled set holds little more than the
    // resampler's stop band: equalise it no further than below it (18 kHz at 44.1 kHz).
    const double topFrequency = std::min (18000.0, 0.41 * sofa.fileRate);
    // Ends as the highest bin not above topFrequency. A file at 32 kHz gives 0.41 * 32000 = 13120
    // Hz, below the 18 kHz cap.
    int topBin = 0;
    for (int k = 0; k < binCount; ++k)
        if (binFrequency (k, binCount) <= topFrequency)
            topBin = k;
    // Bins above topBin reuse the value at topBin, so the correction stays flat there instead of
    // boosting the resampler's stop band.
    for (int k = 0; k < binCount; ++k)
        equaliserDb[(size_t) k] = -0.5 * meanDb[(size_t) std::min (k, topBin)]; // power dB -> amplitude dB
}

// For unit vectors the largest dot product means the smallest angle, so no acos is needed. The
// start value of -2 lies below any cosine, and the strict comparison lets the lowest index win a
// tie. Callers must pass a unit vector and positions must not be empty.
int HrtfSet::nearestIndex (double x, double y, double z) const
{
    int best = 0;
    double bestDot = -2.0;
    for (size_t m = 0; m < positions.size(); ++m)
    {
        const double dot = positions[m].x * x + positions[m].y * y + positions[m].z * z;
        if (dot > bestDot)
        {
            bestDot = dot;
            best = (int) m;
        }
    }
    return best;
}

// Sets horizontalOrder, which decides how horizontalDb works for the life of the object: filled,
// it blends two neighbours on a ring; empty, it falls back to interpolatedDb. It also adds the
// grid's description to report, and rejects a set that has neither a usable ring nor enough
// coverage near the horizontal plane.
void HrtfSet::chooseHorizontalDirections()
{
    const auto degrees = [] (double radians) { return radians * 180.0 / pi; };
    const auto elevationOf = [&] (const Measured& p) { return degrees (std::asin (std::clamp (p.z, -1.0, 1.0))); };

    // Rings: measurements that share an elevation (within the tolerance of |z| < 0.01).
    std::vector<int> byElevation (positions.size());
    for (size_t m = 0; m < positions.size(); ++m)
        byElevation[m] = (int) m;
    // Once sorted by elevation, the members of a ring are adjacent and one pass can cut the list
    // into rings.
    std::stable_sort (byElevation.begin(), byElevation.end(), [&] (int a, int b) { return elevationOf (positions[(size_t) a]) < elevationOf (positions[(size_t) b]); });

    struct Ring
    {
        std::vector<int> members;
        double elevation = 0.0, gap = 360.0;
        int distinct = 0;
    };
    std::vector<Ring> rings;
    for (size_t i = 0; i < byElevation.size();)
    {
        Ring ring;
        const double first = elevationOf (positions[(size_t) byElevation[i]]);
        double sum = 0.0;
        // The tolerance is counted from the ring's lowest member, not from the previous one, so
        // closely spaced elevations cannot chain into one wide ring: with 0, 0.4 and 0.8 degrees,
        // 0.4 joins 0 but 0.8 starts a new ring. The first member always passes, so each ring has
        // at least one and the outer loop advances.
        for (; i < byElevation.size() && elevationOf (positions[(size_t) byElevation[i]]) - first < ringTolerance; ++i)
        {
            ring.members.push_back (byElevation[i]);
            sum += elevationOf (positions[(size_t) byElevation[i]]);
        }
        ring.elevation = sum / (double) ring.members.size();

        std::vector<double> azimuths;
        for (int m : ring.members)
            azimuths.push_back (positions[(size_t) m].azimuth);
        // Repeated azimuths, less than 0.01 degrees apart, are counted once, so duplicates cannot
        // help a ring reach the minimum of 4. The duplicates do stay in ring.members.
        std::sort (azimuths.begin(), azimuths.end());
        azimuths.erase (std::unique (azimuths.begin(), azimuths.end(), [] (double a, double b) { return b - a < 0.01; }),
                        azimuths.end());
        ring.distinct = (int) azimuths.size();
        // Starts with the gap across the back, from the last azimuth round to the first. For -90,
        // 0, 90 and 180 it is 360 - 180 - 90 = 90 degrees, and the other gaps are 90 too, which is
        // still accepted. A single azimuth gives 360.
        ring.gap = 360.0 - azimuths.back() + azimuths.front();
        for (size_t k = 1; k < azimuths.size(); ++k)
            ring.gap = std::max (ring.gap, azimuths[k] - azimuths[k - 1]);
        rings.push_back (std::move (ring));
    }

    const Ring* chosen = nullptr;
    for (const auto& ring : rings)
    {
        if (ring.distinct < 4 || ring.gap > largestRingGap || std::abs (ring.elevation) > highestRing)
            continue;
        // The ring closest to elevation 0 wins. The 1e-9 margins treat rings such as +10 and -10
        // degrees as equally close despite rounding; then the one with more distinct azimuths
        // wins, and if those are equal too, the earlier and lower ring stays. The pointer remains
        // valid because rings no longer grows.
        if (chosen == nullptr || std::abs (ring.elevation) < std::abs (chosen->elevation) - 1.0e-9
            || (std::abs (ring.elevation) < std::abs (chosen->elevation) + 1.0e-9 && ring.distinct > chosen->distinct))
            chosen = &ring;
    }

    // Every horizontal direction needs a measurement near it, on either kind of grid.
    double worstHorizontal = 0.0, worstAzimuth = 0.0;
    // Probes the horizontal circle every half degree and keeps the direction farthest from any
    // measurement. The dot product leaves out z because the probe's z is 0. The azimuth is
    // reported as -180 to 180, so step 500 is 250 degrees and is shown as -110.
    for (int a = 0; a < 720; ++a)
    {
        const double az = a * 0.5 * pi / 180.0;
        const auto& p = positions[(size_t) nearestIndex (std::cos (az), std::sin (az), 0.0)];
        const double angle = degrees (std::acos (std::clamp (p.x * std::cos (az) + p.y * std::sin (az), -1.0, 1.0)));
        if (angle > worstHorizontal)
        {
            worstHorizontal = angle;
            worstAzimuth = a * 0.5 > 180.0 ? a * 0.5 - 360.0 : a * 0.5;
        }
    }
    // A usable ring overrides this test, so a set whose only ring lies at 30 degrees elevation is
    // still accepted.
    if (chosen == nullptr && worstHorizontal > farthestHorizontal)
        throw UnusableSofa ("no measurement lies within " + fixed (farthestHorizontal, 0) + " degrees of azimuth "
                            + fixed (worstAzimuth, 1) + " in the horizontal plane (the nearest is "
                            + fixed (worstHorizontal, 1) + " degrees away): the set does not surround the head");

    if (chosen != nullptr)
    {
        horizontalOrder = chosen->members;
        // Sorted by azimuth because horizontalDb walks this list to find the two neighbours of a
        // query.
        std::sort (horizontalOrder.begin(), horizontalOrder.end(),
                   [this] (int a, int b) { return positions[(size_t) a].azimuth < positions[(size_t) b].azimuth; });
        const auto ring = std::to_string (chosen->members.size()) + " directions, largest azimuth gap "
                        + fixed (chosen->gap, 1) + " degrees";
        if (std::abs (chosen->elevation) < 0.5)
            report.push_back ("horizontal plane: the ring at elevation 0 (" + ring + "); directions between them are interpolated");
        else
            report.push_back ("no measurements at elevation 0: the horizontal plane uses the closest ring, at elevation "
                              + fixed (chosen->elevation, 1) + " degrees (" + ring + ")");
    }
    else
    {
        report.push_back ("no ring of measurements around the head near elevation 0: horizontal directions are interpolated "
                          "between the 3 nearest measurements (largest gap: a horizontal direction "
                          + fixed (worstHorizontal, 1) + " degrees from the nearest, at azimuth " + fixed (worstAzimuth, 1) + ")");
    }

    // Reflections take the nearest measured direction: say how far that can be.
    double worst = 0.0, worstElevation = 0.0, worstAzimuthOnSphere = 0.0;
    // Probes the whole sphere in steps of 2 degrees. An angle must beat the worst so far by 1e-9,
    // so rounding among equal gaps does not move the reported direction away from the first one
    // found.
    for (int e = -45; e <= 45; ++e)
        for (int a = 0; a < 180; ++a)
        {
            const double el = e * 2.0 * pi / 180.0, az = a * 2.0 * pi / 180.0;
            const double x = std::cos (el) * std::cos (az), y = std::cos (el) * std::sin (az), z = std::sin (el);
            const auto& p = positions[(size_t) nearestIndex (x, y, z)];
            const double angle = degrees (std::acos (std::clamp (p.x * x + p.y * y + p.z * z, -1.0, 1.0)));
            if (angle > worst + 1.0e-9)
            {
                worst = angle;
                worstElevation = e * 2.0;
                worstAzimuthOnSphere = a * 2.0 > 180.0 ? a * 2.0 - 360.0 : a * 2.0;
            }
            if (e == -45 || e == 45)
                break; // a pole is one direction
        }
    report.push_back (std::to_string (positions.size()) + " measured directions; reflections take the nearest, at most "
                      + fixed (worst, 1) + " degrees away (largest gap at elevation " + fixed (worstElevation, 0)
                      + ", azimuth " + fixed (worstAzimuthOnSphere, 0) + ")");
}

void HrtfSet::interpolatedDb (double x, double y, double z, std::vector<double>& left, std::vector<double>& right) const
{
    // Inverse-angle weights over the three nearest measurements, in dB.
    std::array<std::pair<double, int>, 3> best;
    // The cosine -2 marks an unused slot, as no real dot product falls that low. The weight loop
    // skips slots below -1.5, so a set with fewer than three positions still works.
    best.fill ({ -2.0, 0 });
    for (size_t m = 0; m < positions.size(); ++m)
    {
        const double dot = positions[m].x * x + positions[m].y * y + positions[m].z * z;
        // The array stays sorted from nearest to farthest, so comparing with the last slot is
        // enough to decide whether a measurement belongs in it.
        if (dot > best[2].first)
        {
            best[2] = { dot, (int) m };
            std::sort (best.begin(), best.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
        }
    }

    std::array<double, 3> weights {};
    double total = 0.0;
    for (size_t i = 0; i < best.size(); ++i)
    {
        if (best[i].first < -1.5)
            continue;
        const double angle = std::acos (std::clamp (best[i].first, -1.0, 1.0));
        // Practically on a measurement: 1 / angle would grow without limit, so this one takes all
        // the weight and those gathered so far are cleared.
        if (angle < 1.0e-4)
        {
            weights = {};
            weights[i] = total = 1.0;
            break;
        }
        // Angles of 0.1, 0.2 and 0.4 radians give 10, 5 and 2.5, which become about 0.57, 0.29 and
        // 0.14 once divided by the total of 17.5.
        weights[i] = 1.0 / angle;
        total += weights[i];
    }

    left.assign ((size_t) binCount, 0.0);
    right.assign ((size_t) binCount, 0.0);
    for (size_t i = 0; i < best.size(); ++i)
    {
        if (weights[i] == 0.0)
            continue;
        const auto& p = positions[(size_t) best[i].second];
        const double w = weights[i] / total;
        for (int k = 0; k < binCount; ++k)
        {
            left[(size_t) k] += w * p.dbLeft[(size_t) k];
            right[(size_t) k] += w * p.dbRight[(size_t) k];
        }
    }
}

// Blends the raw dB spectra of the two ring members on either side of the azimuth, linearly by
// angle. The result is neither equalised nor mirrored yet; horizontal and build do that.
void HrtfSet::horizontalDb (double azimuth, std::vector<double>& left, std::vector<double>& right) const
{
    if (horizontalOrder.empty())
    {
        const double a = azimuth * pi / 180.0;
        interpolatedDb (std::cos (a), std::sin (a), 0.0, left, right);
        return;
    }

    const int n = (int) horizontalOrder.size();
    while (azimuth <= -180.0)
        azimuth += 360.0;
    while (azimuth > 180.0)
        azimuth -= 360.0;

    // Finds the first member at or beyond the query. The modulo below closes the circle: a query
    // before the first member or after the last lies between the last and the first.
    int upper = 0;
    while (upper < n && positions[(size_t) horizontalOrder[(size_t) upper]].azimuth < azimuth)
        ++upper;

    const int lo = horizontalOrder[(size_t) ((upper - 1 + n) % n)];
    const int hi = horizontalOrder[(size_t) (upper % n)];
    double azLo = positions[(size_t) lo].azimuth;
    double azHi = positions[(size_t) hi].azimuth;
    // Unwraps the pair across the back so that azLo <= a <= azHi. On a ring of -90, 0, 90 and 180,
    // a query of -135 gets lo 180 and hi -90; hi becomes 270, the query 225, and t = 45 / 90 =
    // 0.5.
    if (azHi < azLo)
        azHi += 360.0;
    double a = azimuth;
    if (a < azLo)
        a += 360.0;
    // The test avoids dividing by zero when both neighbours have the same azimuth; the lower one
    // is then used alone.
    const double t = azHi > azLo ? std::clamp ((a - azLo) / (azHi - azLo), 0.0, 1.0) : 0.0;

    left.resize ((size_t) binCount);
    right.resize ((size_t) binCount);
    for (int k = 0; k < binCount; ++k)
    {
        left[(size_t) k] = (1.0 - t) * positions[(size_t) lo].dbLeft[(size_t) k] + t * positions[(size_t) hi].dbLeft[(size_t) k];
        right[(size_t) k] = (1.0 - t) * positions[(size_t) lo].dbRight[(size_t) k] + t * positions[(size_t) hi].dbRight[(size_t) k];
    }
}

// Because the average takes in the mirrored azimuth, the left ear at 30 degrees gets exactly the
// spectrum of the right ear at -30. build receives the sine of the azimuth, which is the y
// component of the direction.
EarPair HrtfSet::horizontal (double azimuthDegrees) const
{
    std::vector<double> l, r, ml, mr;
    horizontalDb (azimuthDegrees, l, r);
    horizontalDb (-azimuthDegrees, ml, mr);

    // Left ear here and right ear at the mirrored direction are the same ear of a symmetric head.
    std::vector<double> left ((size_t) binCount), right ((size_t) binCount);
    for (int k = 0; k < binCount; ++k)
    {
        left[(size_t) k] = 0.5 * (l[(size_t) k] + mr[(size_t) k]);
        right[(size_t) k] = 0.5 * (r[(size_t) k] + ml[(size_t) k]);
    }

    const double a = azimuthDegrees * pi / 180.0;
    return build (std::move (left), std::move (right), std::sin (a));
}

// Accepts a vector of any length except zero, which would make the division meaningless. Mirroring
// flips y, so the second lookup finds the measurement nearest to the opposite side, even when the
// grid itself is not symmetric.
EarPair HrtfSet::nearest (double x, double y, double z) const
{
    const double norm = std::sqrt (x * x + y * y + z * z);
    x /= norm;
    y /= norm;
    z /= norm;
    const auto& p = positions[(size_t) nearestIndex (x, y, z)];
    const auto& m = positions[(size_t) nearestIndex (x, -y, z)];

    std::vector<double> left ((size_t) binCount), right ((size_t) binCount);
    for (int k = 0; k < binCount; ++k)
    {
        left[(size_t) k] = 0.5 * (p.dbLeft[(size_t) k] + m.dbRight[(size_t) k]);
        right[(size_t) k] = 0.5 * (p.dbRight[(size_t) k] + m.dbLeft[(size_t) k]);
    }

    // Passes the y that was asked for, not the measured one, so the delay follows the exact
    // direction while the spectrum snaps to the grid.
    return build (std::move (left), std::move (right), y);
}

// The lock covers only the lookup and the insertion, so a slow filter computation does not block
// other threads. The returned reference stays valid while the set lives, because std::map does not
// move its entries on insertion and none are erased. Steps are not wrapped: 0 and 72 azimuth steps
// point the same way but make two entries.
const EarPair& HrtfSet::quantised (int azimuthSteps, int elevationSteps, bool spherical) const
{
    const auto key = std::make_tuple (azimuthSteps, elevationSteps, spherical);
    {
        const std::lock_guard<std::mutex> lock (sharedLock);
        if (const auto found = shared.find (key); found != shared.end())
            return found->second;
    }

    const double step = stepDegrees * pi / 180.0;
    const double az = azimuthSteps * step, el = elevationSteps * step;
    const double x = std::cos (el) * std::cos (az), y = std::cos (el) * std::sin (az), z = std::sin (el);
    EarPair ears = spherical ? sphericalHead (x, y, z) : nearest (x, y, z);

    // Two threads may compute the same entry; both results are identical, the first one stays.
    const std::lock_guard<std::mutex> lock (sharedLock);
    return shared.emplace (key, std::move (ears)).first->second;
}

// The sign of y is dropped, so the result is never negative and the caller decides which ear is
// late. At y = 1 the path is 0.09 * (1.571 + 1) = 0.231 m, about 0.67 ms; at y = 0 it is 0.
double HrtfSet::interauralDelay (double y)
{
    const double lateral = std::asin (std::clamp (std::abs (y), 0.0, 1.0));
    return headRadius / speedOfSound * (lateral + std::sin (lateral)) * sampleRate;
}

// Takes raw spectra by value and reworks them in place: equalise and smooth, merge the lows,
// convert to linear magnitude, then make the filters. The sign of y names the far ear: left for y
// < 0, right for y > 0, neither for 0.
EarPair HrtfSet::build (std::vector<double> dbLeft, std::vector<double> dbRight, double y) const
{
    auto shape = [this] (std::vector<double>& db) {
        for (int k = 0; k < binCount; ++k)
            db[(size_t) k] = 0.5 * db[(size_t) k] + equaliserDb[(size_t) k]; // power dB -> amplitude dB

        const auto fine = smoothDb (db, 1.0 / 6.0);
        const auto broad = smoothDb (db, 1.0);

        for (int k = 0; k < binCount; ++k)
        {
            // Narrow pinna notches are kept, but no deeper than 10 dB under the broad shape, so
            // that no direction has a near-zero in its spectrum.
            double v = std::max (fine[(size_t) k], broad[(size_t) k] - 10.0);
            const double f = binFrequency (k, binCount);
            // Rolls off smoothly towards the top: 0 dB at 19 kHz, -6 dB at 21.5 kHz, and -24 dB
            // from 24 kHz on. sphericalHead applies the same curve, so both kinds of response end
            // alike.
            if (f > 19000.0)
            {
                const double t = std::min (1.0, (f - 19000.0) / 5000.0);
                v -= 24.0 * t * t;
            }
            db[(size_t) k] = v;
        }
    };

    shape (dbLeft);
    shape (dbRight);

    // Low frequencies bend round the head: no level difference there.
    for (int k = 0; k < binCount; ++k)
    {
        const double f = binFrequency (k, binCount);
        // The level difference is removed up to 100 Hz and kept in full from 400 Hz. At 250 Hz
        // half remains: 4 dB and 0 dB become 3 dB and 1 dB. The mean is taken before either ear is
        // overwritten.
        const double keep = std::clamp ((f - 100.0) / 300.0, 0.0, 1.0);
        const double mean = 0.5 * (dbLeft[(size_t) k] + dbRight[(size_t) k]);
        dbLeft[(size_t) k] = mean + keep * (dbLeft[(size_t) k] - mean);
        dbRight[(size_t) k] = mean + keep * (dbRight[(size_t) k] - mean);
    }

    std::vector<double> magLeft ((size_t) binCount), magRight ((size_t) binCount);
    for (int k = 0; k < binCount; ++k)
    {
        magLeft[(size_t) k] = std::pow (10.0, dbLeft[(size_t) k] / 20.0);
        magRight[(size_t) k] = std::pow (10.0, dbRight[(size_t) k] / 20.0);
    }

    // The interaural delay is carried by the low frequencies, where it is heard as such, and
    // fades out above: far-ear responses of neighbouring directions then add without comb
    // filtering where their levels, not their timing, place the source.
    const double itd = interauralDelay (y);
    std::vector<double> farDelay ((size_t) binCount);
    for (int k = 0; k < binCount; ++k)
    {
        const double f = binFrequency (k, binCount);
        // The floor of 1 Hz keeps log2 finite at bin 0. The result is clamped to 0 below 1200 Hz
        // and to 1 above 4800 Hz, so the far ear's delay goes from lead-in plus full delay down to
        // the lead-in alone.
        const double t = std::clamp (std::log2 (std::max (f, 1.0) / itdFadeFrom) / itdFadeOctaves, 0.0, 1.0);
        farDelay[(size_t) k] = farEarLeadIn + itd * 0.5 * (1.0 + std::cos (pi * t));
    }

    EarPair out;
    out.left = y < 0.0 ? minimumPhase (magLeft, filterLength, farDelay) : minimumPhase (magLeft, filterLength);
    out.right = y > 0.0 ? minimumPhase (magRight, filterLength, farDelay) : minimumPhase (magRight, filterLength);
    // The lead-in built into the far filter is taken back here, so the onset lands at the
    // interaural delay only. A caller that ignores these offsets would place the far ear 32
    // samples late.
    out.delayLeft = y < 0.0 ? -farEarLeadIn : 0.0;
    out.delayRight = y > 0.0 ? -farEarLeadIn : 0.0;
    return out;
}

// The near ear rises by up to 30 percent in magnitude and the far ear drops by up to 12 dB, both
// growing with frequency and with the lateral component. For a source directly to one side the far
// ear is at -6 dB at 1500 Hz. In the median plane both ears are equal.
EarPair HrtfSet::sphericalHead (double x, double y, double z)
{
    const double norm = std::sqrt (x * x + y * y + z * z);
    const double lateral = std::abs (y / norm);
    std::vector<double> nearMag ((size_t) binCount), farMag ((size_t) binCount);

    for (int k = 0; k < binCount; ++k)
    {
        const double f = binFrequency (k, binCount);
        const double f2 = f * f;
        nearMag[(size_t) k] = 1.0 + 0.3 * lateral * f2 / (f2 + 2000.0 * 2000.0);
        farMag[(size_t) k] = std::pow (10.0, -12.0 * lateral * (f2 / (f2 + 1500.0 * 1500.0)) / 20.0);
        if (f > 19000.0)
        {
            const double t = std::min (1.0, (f - 19000.0) / 5000.0);
            const double roll = std::pow (10.0, -24.0 * t * t / 20.0);
            nearMag[(size_t) k] *= roll;
            farMag[(size_t) k] *= roll;
        }
    }

    EarPair out;
    auto nearIr = minimumPhase (nearMag, 64);
    auto farIr = minimumPhase (farMag, 64);
    const double itd = interauralDelay (y / norm);
    const bool leftIsNear = y >= 0.0;
    out.left = leftIsNear ? nearIr : farIr;
    out.right = leftIsNear ? farIr : nearIr;
    // Here the whole delay is given as an offset for the far ear and none is built into the
    // filter, unlike in build, so it applies equally at all frequencies.
    out.delayLeft = leftIsNear ? 0.0 : itd;
    out.delayRight = leftIsNear ? itd : 0.0;
    return out;
}
} // namespace modelgen
