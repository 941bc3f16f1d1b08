#pragma once

#include "Rooms.h"

/** Choices shared by the runtime and environment models: timing, levels and the widths of
    the focal modes. */
namespace modelgen::design
{
/** Sample at which the direct sound reaches the nearer ear in every impulse. */
constexpr double directOnset = 32.0;

/** Total energy (both channels) of a Wide impulse at depth 0; it falls by wideDepthLossDb
    towards depth 1. */
constexpr double nearEnergy = 2.0;
constexpr double wideDepthLossDb = 3.0;

/** Total energy of a Wide impulse at a depth. */
double wideEnergy (double depth);

/** Total energy of every far focal impulse: that of a Wide impulse at depth 0.5. */
double farEnergy();

/** Direct-to-reverberant energy ratio of the Wide grid by depth, in dB. */
double wideDirectToReverberantDb (double depth);

/** Azimuth (degrees, positive = left) at the pan extreme per focal mode 0..3. */
constexpr double extremeAzimuth[4] { 90.0, 63.0, 40.0, 22.0 };

/** Samples from which the far focal impulses are silent. An environment room of at most
    4097 minus this many samples then convolves with them into a family centre of 4096 samples
    without losing anything, so that the plug-in's spectral ratio reproduces the room exactly. */
constexpr int farSupport[3] { 1600, 860, 256 };

/** Extra amplitude of a reflection arriving from the source's side: 1 + lean x s x y, with s
    the source's and y the reflection's lateral component. */
constexpr double reflectionLean = 0.5;
double leanWeight (const Reflection& r, double sourceLateral);
double lateralWeight (const Reflection& r, double);

/** A unit-energy direct sound from an azimuth, nearer ear at directOnset. */
Stereo direct (const HrtfSet& hrtf, double azimuthDegrees, int length);

/** Scale factor that brings the raw measured responses to the level of direct(): reflections
    rendered with it keep their physical level against the direct sound. */
double measuredScale (const HrtfSet& hrtf);
} // namespace modelgen::design
