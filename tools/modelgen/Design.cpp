/*
 * Derives energies and level ratios from depth, weights reflections by their lateral component and
 * sets the direct sound's level. Far focal energy is read off the Wide curve, so changing that
 * curve moves both.
 */
#include "Design.h"

#include <cmath>

namespace modelgen::design
{
double wideEnergy (double depth)
{
    // At depth 0.5 this gives 2 x 10^-0.15, about 1.42.
    return nearEnergy * std::pow (10.0, -wideDepthLossDb * depth / 10.0);
}

double farEnergy()
{
    return wideEnergy (0.5);
}

double wideDirectToReverberantDb (double depth)
{
    return 12.0 - 18.0 * depth;
}

double leanWeight (const Reflection& r, double sourceLateral)
{
    return 1.0 + reflectionLean * sourceLateral * r.y;
}

double lateralWeight (const Reflection& r, double)
{
    return r.y;
}

Stereo direct (const HrtfSet& hrtf, double azimuthDegrees, int length)
{
    const auto ears = hrtf.horizontal (azimuthDegrees);
    Stereo s (length);
    addDelayed (s.left, ears.left, directOnset + ears.delayLeft, 1.0);
    addDelayed (s.right, ears.right, directOnset + ears.delayRight, 1.0);
    // One factor for both ears keeps the level difference between them.
    s.scale (1.0 / std::sqrt (s.energy()));
    return s;
}

double measuredScale (const HrtfSet& hrtf)
{
    const auto ears = hrtf.horizontal (0.0);
    return 1.0 / std::sqrt (energy (ears.left) + energy (ears.right));
}
} // namespace modelgen::design
