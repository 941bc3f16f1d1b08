#pragma once

/** How two kernels of a crossfade relate: their energies and their cross energy (the sum of
    the products of their taps). Their outputs for the same input are as correlated as the
    kernels are (exactly so for white noise). */
struct KernelSimilarity
{
    float oldEnergy = 1.0f;
    float newEnergy = 1.0f;
    float crossEnergy = 0.0f; // unrelated kernels until measured

    /** Measures two kernels of numChannels channels each; the shorter counts as zero-padded. */
    static KernelSimilarity measure (const float* const* oldKernel, int oldLength,
                                     const float* const* newKernel, int newLength, int numChannels) noexcept;
};

/** The factor for both weights of a crossfade step (oldWeight, newWeight) that gives the mix
    the level those weights give two unrelated signals. Equal-power weights of unrelated
    kernels stay as they are; for identical kernels the weights come to sum to one, so the
    level does not swell by 3 dB halfway. Limited to 0.5 .. 2 where kernels nearly cancel. */
float levelKeepingFactor (float oldWeight, float newWeight, const KernelSimilarity& similarity) noexcept;
