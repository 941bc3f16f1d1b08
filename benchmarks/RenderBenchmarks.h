#pragma once

#include <chrono>

/** Registration of the render and kernel benchmarks with the benchmark library; each also
    adds its case and reference pairs to RenderRatioTable. Main thread, before running.
    Run lengths are fixed or bounded so that a whole run stays short on a shared machine. */
void registerRenderPathBenchmarks (double minimumSeconds);

/** Prints, for each render rig that ran, what its pre-roll found (kernel lengths and levels,
    output levels, agreement with the reference). After the run. */
void printRenderPathFindings();

struct KernelBenchmarkPlan
{
    double fftSeconds = 0.2;
    int buildIterations = 20;
    int prepareIterations = 2;
    /** Untimed pause after each build for the engines' loader thread. */
    std::chrono::milliseconds loaderPause { 3 };
};
void registerKernelBenchmarks (const KernelBenchmarkPlan& plan);
