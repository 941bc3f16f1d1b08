#pragma once

#include "Hrtf.h"
#include "ModelData.h"
#include "Rooms.h"

namespace modelgen
{
/** The three banks of the fourteen environments, the family centres of the adapted focal
    kernels and their pan residuals. Needs the far focal families of the runtime model. */
EnvironmentData buildEnvironmentModel (const HrtfSet& hrtf, const RuntimeData& runtime);

/** The runtime synthesis of one measured family at a pan, as the plug-in interpolates it. */
Stereo measuredImpulse (const FamilyData& family, double pan);
} // namespace modelgen
