#pragma once

/** Timing of a focal-mode crossfade: the sum of the steps between neighbouring modes. */
struct VeyraFocalTransitionModel
{
    struct Step
    {
        int from;
        int to;
        double durationMs;
        double kneeMs;
        int smooth;
    };

    static const Step adjacent[6];

    double durationMs = 0.0;
    double kneeMs = 0.0;
    int smoothCurve = 0;

    /** Fills the three fields for a change from focal mode from to focal mode to (clamped to 0..3). */
    void spec (int from, int to) noexcept;
};

/** Weight of the new kernels at sample position p of a focal-change crossfade, 0..1.
    Real-time safe. */
float focalFadeWeight (double durationMs, double kneeMs, bool smoothCurve,
                       double sampleRate, int position) noexcept;
