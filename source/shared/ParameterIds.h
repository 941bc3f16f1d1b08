#pragma once

/** Parameter IDs, written once. The host, the saved state and the editor all use these. */
namespace ParameterIds
{
inline constexpr const char* pan = "pan";
inline constexpr const char* depth = "depth";
inline constexpr const char* focal = "focal";
inline constexpr const char* divergenceManual = "divergenceManual";
inline constexpr const char* divergence = "divergence";
inline constexpr const char* delayTime = "delayTime";
inline constexpr const char* delayLevel = "delayLevel";
inline constexpr const char* environment = "environment";
inline constexpr const char* wetSend = "wetSend";
inline constexpr const char* sendToReverb = "sendToReverb";
inline constexpr const char* inputGain = "inputGain";
inline constexpr const char* outputGain = "outputGain";
inline constexpr const char* softBypass = "softBypass";
} // namespace ParameterIds
