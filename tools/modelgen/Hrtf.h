#pragma once

#include "SofaReading.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

/** Head-related impulses for any direction, from a measured SOFA set.

    The measured responses are reduced to a diffuse-field equalised, lightly smoothed magnitude
    per ear, mirrored so that left and right are exact images of each other, and rebuilt as
    minimum-phase filters. The interaural time difference is put back as a fractional delay
    (spherical head, Woodworth) below about 2 kHz, where the ear reads timing; above, where
    level differences place the source, the two ears stay aligned so that impulses of
    neighbouring directions interpolate without comb filtering. Directions are x forward,
    y left, z up. */
namespace modelgen
{
struct EarPair
{
    std::vector<double> left, right;
    /** Where each response is to be placed, in samples relative to the nearer ear's onset;
        a far ear built with a lead-in sits at minus that lead-in. */
    double delayLeft = 0.0, delayRight = 0.0;
};

class HrtfSet
{
public:
    static constexpr int filterLength = 320;

    /** Samples by which a far-ear response starts before its nominal time (see delayLeft). */
    static constexpr double farEarLeadIn = 32.0;

    /** Throws UnusableSofa (one line naming the reason) when the file cannot be used. */
    explicit HrtfSet (const std::string& sofaPath);

    /** What was adapted to use the file (rate, length, grid), one sentence a line. */
    const std::vector<std::string>& notes() const { return report; }

    /** Horizontal-plane direction, azimuth in degrees (positive = left), magnitudes
        interpolated between the measured azimuths of the ring closest to elevation 0, or
        between the nearest measurements where the grid has no such ring. */
    EarPair horizontal (double azimuthDegrees) const;

    /** Any direction, from the nearest measured direction. */
    EarPair nearest (double x, double y, double z) const;

    /** A plain spherical-head response without pinna: interaural delay and head shadow only. */
    static EarPair sphericalHead (double x, double y, double z);

    /** Interaural delay in samples for a direction with lateral component y (sin of the
        lateral angle). */
    static double interauralDelay (double y);

    /** nearest() or sphericalHead() for a direction given in whole steps of stepDegrees of
        azimuth and elevation; computed once and shared (safe from several threads). */
    static constexpr double stepDegrees = 5.0;
    const EarPair& quantised (int azimuthSteps, int elevationSteps, bool spherical) const;

private:
    static constexpr int fftSize = 1024;
    static constexpr int binCount = fftSize / 2 + 1;

    struct Measured
    {
        double x, y, z, azimuth;
        std::vector<double> dbLeft, dbRight; // per bin, raw
    };

    // A ring is usable for the horizontal plane with at least 4 azimuths, no gap wider than
    // largestRingGap and an elevation within highestRing; without one, every horizontal
    // direction must have a measurement within farthestHorizontal.
    static constexpr double ringTolerance = 0.57; // degrees, |z| < 0.01
    static constexpr double largestRingGap = 90.0;
    static constexpr double highestRing = 45.0;
    static constexpr double farthestHorizontal = 45.0;

    std::vector<Measured> positions;
    std::vector<int> horizontalOrder; // the horizontal ring's measured indices, by azimuth; empty: no ring
    std::vector<std::string> report;
    std::vector<double> equaliserDb;
    mutable std::map<std::tuple<int, int, bool>, EarPair> shared;
    mutable std::mutex sharedLock;

    void chooseHorizontalDirections();
    int nearestIndex (double x, double y, double z) const;
    void interpolatedDb (double x, double y, double z, std::vector<double>& left, std::vector<double>& right) const;
    void horizontalDb (double azimuth, std::vector<double>& left, std::vector<double>& right) const;
    EarPair build (std::vector<double> dbLeft, std::vector<double> dbRight, double y) const;
};
} // namespace modelgen
