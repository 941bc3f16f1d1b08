#pragma once

#include "dsp/PartitionedConvolver.h"

#include <cstdint>
#include <memory>
#include <vector>

/** How an engine cuts kernels into partitions and spreads their work; made by prepare() and
    immutable afterwards (makeKernel reads it from other threads). Kernels carry its id.

    Invariants (plan() keeps them; the engine's exactness rests on them): the levels cover taps
    0 to at least maxKernelLength exactly once, each starting where the one before ends; level 0
    is the head, starting at tap 0, so the engine has no latency; every later level of size N
    starts at least 2N into the kernel, so its work for a period may wait for the next period's
    head blocks; sizes are powers of two, each a multiple of the head. */
struct PartitionedConvolver::Layout
{
    struct Level
    {
        int size = 0;      // samples per partition
        int64_t start = 0; // first kernel tap it covers
        int segments = 0;  // most partitions a kernel may use here
        int bins = 0;
        int binsPadded = 0;
        int fdlDepth = 0;           // input spectra kept
        int blocksPerPeriod = 1;    // head blocks per period
        int inputBlock = 0;         // head block of the period that takes its input transform
        float transformCost = 0.0f; // relative cost of one transform of this size
        int outputRingSize = 0;     // reaches as far ahead as this size's work writes
        std::shared_ptr<const RealFft> fft;
    };

    uint64_t id = 0;
    int headSize = 0;
    int maxKernelLength = 0;
    int typicalKernelLength = 0; // what the levels are cheapest for, with maxKernelLength
    int numOutputs = 0;
    int longestPeriodBlocks = 1; // head blocks in the longest period
    int inputRingSize = 0;
    std::vector<Level> levels;

    /** The partition layout for kernels up to maxKernelLength taps and a head of headSize
        samples (made a power of two from 16 to largestPartition), cheapest for kernels of
        typicalKernelLength taps (0: maxKernelLength) and of maxKernelLength. Pure: its id is 0
        and its levels have no transform yet; prepare() gives them. */
    static Layout plan (int numSlots, int maxKernelLength, int headSize, int typicalKernelLength = 0);

    /** Bins rounded up to whole cache-aligned runs of floats. */
    static constexpr int paddedBins (int bins)
    {
        constexpr int floatsPerLine = (int) (AlignedFloats::alignment / sizeof (float));
        return ((bins + floatsPerLine - 1) / floatsPerLine) * floatsPerLine;
    }
};
