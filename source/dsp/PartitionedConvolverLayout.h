#pragma once

#include "dsp/PartitionedConvolver.h"

#include <cstdint>
#include <memory>
#include <vector>

/** How an engine cuts kernels into partitions and spreads their work; made by prepare() and
    immutable afterwards (makeKernel reads it from other threads). Kernels carry its id. */
struct PartitionedConvolver::Layout
{
    struct Level
    {
        int size = 0;            // samples per partition
        int64_t start = 0;       // first kernel tap it covers
        int segments = 0;        // most partitions a kernel may use here
        int bins = 0;
        int binsPadded = 0;
        int fdlDepth = 0;        // input spectra kept
        int blocksPerPeriod = 1;  // head blocks per period
        int inputBlock = 0;       // head block of the period that takes its input transform
        float transformCost = 0.0f;   // relative cost of one transform of this size
        int outputRingSize = 0;  // reaches as far ahead as this size's work writes
        std::shared_ptr<const RealFft> fft;
    };

    uint64_t id = 0;
    int headSize = 0;
    int maxKernelLength = 0;
    int numOutputs = 0;
    int longestPeriodBlocks = 1;          // head blocks in the longest period
    int inputRingSize = 0;
    std::vector<Level> levels;
};
