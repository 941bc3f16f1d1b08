#pragma once

#include "Dsp.h"
#include "Hrtf.h"

#include <array>
#include <string>
#include <vector>

/** Places: an image-source model of box-shaped spaces (walls may be open), scattered
    reflectors for open places, frequency-dependent absorption per surface, and the rendering
    of the resulting reflections through head-related impulses. */
namespace modelgen
{
using BandValues = std::array<double, bandCount>;

struct Material
{
    BandValues absorption {};
    bool open = false; // no surface: nothing comes back
};

namespace materials
{
extern const Material wood, concrete, glass, brick, stone, plaster, asphalt, snow, forestFloor, studioWall, studioFloor, paint,
    carpet, ceilingTile, open;
}

struct Reflection
{
    double delay = 0.0;         // samples after the direct sound
    double x = 1, y = 0, z = 0; // arrival direction at the listener
    BandValues gain {};         // amplitude relative to the direct sound, per band
};

struct Space
{
    std::string name;
    double size[3] {}; // x (front), y (left), z (up), metres
    double listener[3] {};
    double source[3] {};
    Material walls[6]; // x0, x1, y0, y1, z0 (floor), z1 (ceiling)
    int maxOrder = 12;
    int scatterers = 0; // open places: tree trunks and the like
    BandValues scattererReflectance {};
    double scatterRadius = 0.0;
    BandValues decaySeconds {}; // diffuse tail decay time (60 dB) per band
    double diffuseShare = 1.0;  // diffuse tail energy relative to the early reflections
    uint64_t seed = 1;
};

/** Every reflection arriving within maxDelaySamples after the direct sound. */
std::vector<Reflection> computeReflections (const Space& space, double maxDelaySamples);

/** Air absorption per band, dB per metre (20 degrees, 50 % humidity). */
double airAbsorptionDbPerMetre (int band);

/** Distance from source to listener in metres. */
double directDistance (const Space& space);

struct Stereo
{
    std::vector<double> left, right;
    explicit Stereo (int length = 0) : left ((size_t) length, 0.0), right ((size_t) length, 0.0) {}
    int length() const { return (int) left.size(); }
    double energy() const { return modelgen::energy (left) + modelgen::energy (right); }
    void scale (double g);
    void add (const Stereo& other, double g);
    void resize (int length);
};

enum class HeadModel
{
    measured, // the measured set, nearest direction
    spherical // interaural delay and head shadow only
};

/** Low cut of the places' responses, like a measured room response, which holds next to
    nothing below 20 Hz: -3 dB at 30 Hz, -21 dB at 20 Hz, 36 dB an octave further down.
    Uncut, hundreds of image sources and a noise tail add up in phase at DC and far below the
    audio band: a constant input came out of a room nine times as large as without one. A
    4096-sample response resolves no finer than 12 Hz, so a cut at 20 Hz itself would leave
    the small rooms' 20 Hz band as loud as their mid range. */
constexpr double roomLowCutHz = 30.0;
constexpr int roomLowCutOrder = 6;

/** Samples past the point where a room part is cut that its reflections are still computed:
    a measured response is cut from a longer one, once its low cut has settled. Reflections
    that stopped where the part is cut would leave the low cut ringing past the end, and
    truncating that ringing brings back a sum. */
constexpr int lowCutSettling = 1024;

/** High-passes both channels at the rooms' low cut. */
void lowCut (Stereo& s);

/** Takes out of both channels the sum that fading or truncating a low-cut part leaves, with a
    bump over [from, to) (see removeSum). */
void removeSum (Stereo& s, int from, int to);

/** Renders the reflections, low-cut; the direct sound's nearer ear would sit at baseDelay.
    weightOf gives each reflection's extra amplitude (1 for plain rendering). */
Stereo renderReflections (const std::vector<Reflection>& reflections, const HrtfSet& hrtf, HeadModel model,
                          int length, double baseDelay, double (*weightOf) (const Reflection&, double), double weightArgument);

/** Decorrelated noise per ear decaying per band, low-cut and summing to zero; fades in from
    onset over fadeIn samples and out over the last fadeOut samples. */
Stereo makeDiffuseTail (int length, const BandValues& decaySeconds, int onset, int fadeIn, int fadeOut, uint64_t seed);

/** Fades the last fadeLength samples of both channels to zero and clears from length on. */
void fadeOut (Stereo& s, int length, int fadeLength);

/** The fourteen environments in the order of the environment choice (slots 1..14), and the
    room behind the Wide mode and the focal families. */
std::vector<Space> environmentSpaces();
Space wideRoom();
Space focalBooth();
} // namespace modelgen
