#pragma once

#include "Hrtf.h"
#include "ModelData.h"

namespace modelgen
{
/** Measured families, the Wide grid with its far-ear phase rows and the depth-zero families. */
RuntimeData buildRuntimeModel (const HrtfSet& hrtf);
} // namespace modelgen
