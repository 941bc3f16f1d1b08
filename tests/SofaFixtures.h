#pragma once

#include <string>
#include <utility>
#include <vector>

/** Small SimpleFreeFieldHRIR SOFA files written through netCDF-4, with the impulses of a
    plain model head: the ear facing the source is louder and brighter, the other one later,
    quieter and duller. Channel 0 is the left ear (receiver at +y). */
namespace SofaFixtures
{
struct Fixture
{
    double sampleRate = 48000.0;
    int length = 256;
    std::vector<std::pair<double, double>> directions; // azimuth (degrees, positive = left), elevation
    double distance = 1.2;
    int onset = 8; // samples before the near ear's impulse
    std::string conventions = "SimpleFreeFieldHRIR";
    bool silent = false;
};

/** Azimuths every stepDegrees on each of the given elevations (one direction at a pole). */
std::vector<std::pair<double, double>> rings (double stepDegrees, const std::vector<double>& elevations);

/** count directions spread evenly over the sphere on a spiral: no two share an elevation. */
std::vector<std::pair<double, double>> spiral (int count);

/** Writes the file; returns an empty string or the netCDF error. */
std::string write (const std::string& path, const Fixture& fixture);
} // namespace SofaFixtures
