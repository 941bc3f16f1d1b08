#pragma once

#include "models/VeyraEnvironmentModel.h"
#include "models/VeyraFocalModel.h"

/** The kernels of one focal/environment engine slot, built from the two models.

    Runs on the message thread, or on the render thread when the host renders offline; never
    on the audio thread in real-time use. Allocates its results and working buffers, reads the
    models only, and throws std::bad_alloc when memory runs out. */
struct SpatialKernels
{
    juce::AudioBuffer<float> spatial;     // heard on the main output
    juce::AudioBuffer<float> environment; // the reflections for the send bus
};

/** Whether Pan shapes the spatial kernel: not for Wide (focal 0) in an environment, whose kernel
    is the room's wide impulse and has no pan axis. Takes the rounded focal and environment choices. */
inline bool panShapesSpatialKernel (int focal, int environment) noexcept
{
    return focal > 0 || renderedEnvironmentIndex (environment) == 0;
}

/** withEnvironment false leaves the room's kernel empty, for a build that keeps the one playing. */
SpatialKernels makeSpatialKernels (const VeyraFocalModel& focalModel, const VeyraEnvironmentModel& environmentModel,
                                   float pan, float depth, int focal, int environment, bool wet,
                                   bool withEnvironment = true);

/** For Medium, Tight and Close-Up in an environment: the family's centre kernel shaped by the
    ratio of the focal spectrum at the pan to the one at the centre, plus the pan residual. */
juce::AudioBuffer<float> makeAdaptedFocalKernel (const VeyraFocalModel& focalModel,
                                                 const VeyraEnvironmentModel& environmentModel,
                                                 int focal, float pan, float depth, int environment);
