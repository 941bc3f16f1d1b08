#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/** The contents of the three model files, as the generator fills them, and their writers.
    Layouts: little-endian, no padding, counts as the plug-in's loaders require. */
namespace modelgen
{
struct FamilyData
{
    std::string name;
    std::vector<float> coordinates;
    std::vector<float> impulses; // positions x 2 channels x length
    int length = 0;
    bool upperPanSide = false;
};

struct RuntimeData
{
    std::array<FamilyData, 3> families;          // medium, tight, close
    std::array<FamilyData, 2> depthZeroFamilies; // tight, close
    std::vector<float> widePanCoordinates, wideDepthCoordinates, wideImpulses;
    int wideLength = 24000;
    std::vector<float> phaseCoordinates, phaseImpulses;
    int phaseLength = 1024;
    float phaseCentreDepth = 0.46875f;
};

struct DelayEvent
{
    float firstTime = 0, firstGain = 0, secondTime = 0, secondGain = 0;
};

struct DelayAnchor
{
    float coordinate = 0, timeMs = 0;
    int32_t branch = 0, eventCount = 2;
    struct Channel
    {
        float energy = 1;
        DelayEvent events[3];
    } channels[2];
};

struct DelayData
{
    float thirdEventFadeStart = 0.5f;
    std::vector<float> branchThresholds; // 7
    std::vector<float> tapKernel;        // 67
    std::vector<DelayAnchor> anchors;    // 29
    int impulseLength = 17800, tapOffset = 0, kernelCentre = 3;
};

struct EnvironmentBank
{
    std::string name;
    std::array<int32_t, 16> labels {};
    int32_t uniqueCount = 0;
    std::vector<float> payload; // uniqueCount x 3 depths x 2 channels x 4096
};

struct EnvironmentData
{
    static constexpr int impulseLength = 4096;
    std::array<EnvironmentBank, 3> banks;
    std::array<int32_t, 16> familyMap {};
    std::vector<float> familyCentres; // 8 x 3 x 2 x 4096
    std::vector<float> panResiduals;  // 3 x 4 x 2 x 4096
};

/** Each returns the number of bytes written; throws std::runtime_error on I/O failure. */
size_t writeRuntimeModel (const std::string& path, const RuntimeData& data);
size_t writeDelayModel (const std::string& path, const DelayData& data);
size_t writeEnvironmentModel (const std::string& path, const EnvironmentData& data);
} // namespace modelgen
