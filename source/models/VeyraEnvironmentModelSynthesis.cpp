/*
 * Produces the stereo reflections of one bank, environment slot and depth. makeImpulse looks up
 * the slot's stored state, finds the depth anchors around the requested depth, and copies one
 * impulse or blends two per channel. The buffer is cleared first, so each early return hands back
 * silence of the usual length.
 */
#include "models/VeyraEnvironmentModel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int slotCount = 16;
constexpr int depthAnchorCount = 3;
constexpr int largestSilentLength = 1 << 20;
// A fused multiply-add is exact on every path, so the clone with hardware FMA gives the same
// samples as the portable one, only faster. ThreadSanitizer cannot run the clone resolver,
// which the loader calls before the sanitizer is set up.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMIVOX_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define LUMIVOX_THREAD_SANITIZER 1
#endif
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(LUMIVOX_THREAD_SANITIZER)
__attribute__ ((target_clones ("fma", "default")))
#endif
void
blendAnchors (float* dst, const float* lower, const float* upper, float w, size_t count) noexcept
{
    // The weights add up to one, so samples that agree at both anchors keep their level.
    const float keep = 1.0f - w;

    for (size_t n = 0; n < count; ++n)
        dst[n] = std::fma (keep, lower[n], w * upper[n]);
}
} // namespace

juce::AudioBuffer<float> VeyraEnvironmentModel::makeImpulse (Output output, int environment, float depth) const
{
    juce::AudioBuffer<float> out (2, juce::jlimit (1, largestSilentLength, (int) impulseLength));
    out.clear();

    if (environment < 0 || environment >= slotCount || ! ready || impulseLength <= 0
        || (int) output < 0 || (int) output >= (int) banks.size())
        return out;

    const auto& bank = banks[(size_t) output];
    const int state = bank.labels[(size_t) environment];
    const auto length = (size_t) impulseLength;

    // The exact size check guarantees that each offset computed by anchorChannel stays inside the
    // payload.
    if (state < 0 || state >= bank.uniqueCount
        || bank.payload.size() != (size_t) bank.uniqueCount * depthAnchorCount * 2 * length)
        return out;

    // Depths outside the outer anchors are held at 0.25 or 0.75 rather than extrapolated.
    float x = depth > depthAnchors[2] ? depthAnchors[2] : depth;
    x = x < depthAnchors[0] ? depthAnchors[0] : x;

    const auto i = (int) (std::lower_bound (depthAnchors.begin(), depthAnchors.end(), x) - depthAnchors.begin());
    int lower = i, upper = i;
    float w = 0.0f;

    if (i == 0 || i == depthAnchorCount || depthAnchors[(size_t) i] == x)
    {
        lower = upper = std::min (i, depthAnchorCount - 1);
    }
    else
    {
        lower = i - 1;
        // A depth of 0.6 lies between anchors 0.5 and 0.75 and gives w = 0.4.
        w = (x - depthAnchors[(size_t) lower]) / (depthAnchors[(size_t) upper] - depthAnchors[(size_t) lower]);
    }

    // Order is state, anchor, channel, sample: state 2, anchor 1, channel 0 starts at 14 x 4096 =
    // 57344.
    const auto anchorChannel = [&] (int anchor, int channel) {
        return bank.payload.data() + (((size_t) state * depthAnchorCount + (size_t) anchor) * 2 + (size_t) channel) * length;
    };

    for (int channel = 0; channel < 2; ++channel)
    {
        float* dst = out.getWritePointer (channel);
        const float* low = anchorChannel (lower, channel);

        // On an anchor the blend is the stored impulse itself.
        if (lower == upper)
        {
            juce::FloatVectorOperations::copy (dst, low, (int) length);
            continue;
        }

        blendAnchors (dst, low, anchorChannel (upper, channel), w, length);
    }

    return out;
}
