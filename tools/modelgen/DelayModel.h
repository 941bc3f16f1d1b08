#pragma once

#include "ModelData.h"

#include <vector>

namespace modelgen
{
/** Branch table, tap kernel and 29 echo anchors whose energies put the first echo 6 dB under
    a far focal impulse. */
DelayData buildDelayModel();

/** The plug-in's echo synthesis for one normalised delay time (both channels, 17800 samples),
    in single precision as the plug-in runs it. */
std::vector<float> synthesiseEcho (const DelayData& model, float delayTime, int channel);
} // namespace modelgen
