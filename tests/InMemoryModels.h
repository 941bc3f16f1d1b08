#pragma once

#include "processor/PluginProcessor.h"

/** Tiny models whose kernels are single taps, so that rendered output shows the gains and
    timing directly.
    - Wide grid: a tap at sample 0 with gains (pan, 1 - pan) on (left, right).
    - Medium, Tight, Close-Up families and the depth-zero families: a tap of gain 0.25.
    - Echo: one anchor; taps land at echoSample, channel 0 four times the energy of channel 1.
    - Environment banks: a tap at sample 10; wide main gain 1, wet on 0.5, wet off 0.25. */
namespace InMemoryModels
{
constexpr int echoSample = 6000;
constexpr int environmentTapSample = 10;

inline VeyraFocalModel::Family tapFamily (const char* name, std::vector<float> coordinates, int length, bool upper, float gain)
{
    VeyraFocalModel::Family family;
    family.name = name;
    family.coordinates = std::move (coordinates);
    family.length = length;
    family.upperPanSide = upper;
    family.impulses.assign (family.coordinates.size() * 2 * (size_t) length, 0.0f);
    for (size_t k = 0; k < family.coordinates.size(); ++k)
        for (size_t c = 0; c < 2; ++c)
            family.impulses[(2 * k + c) * (size_t) length] = gain;
    return family;
}

inline VeyraFocalModel focalModel()
{
    VeyraFocalModel m;
    m.families[0] = tapFamily ("medium", { 0.0f, 0.5f }, 8, false, 0.25f);
    m.families[1] = tapFamily ("tight", { 0.0f, 0.5f }, 8, true, 0.25f);
    m.families[2] = tapFamily ("close", { 0.0f, 0.5f }, 8, false, 0.25f);
    m.depthZeroFamilies[0] = tapFamily ("tight", { 0.0f, 0.25f }, 16, false, 0.25f);
    m.depthZeroFamilies[1] = tapFamily ("close", { 0.0f, 0.25f }, 16, false, 0.25f);

    m.wideLength = 16;
    for (int i = 0; i < 9; ++i)
    {
        m.widePanCoordinates.push_back ((float) i / 8.0f);
        m.wideDepthCoordinates.push_back ((float) i / 8.0f);
    }
    m.wideImpulses.assign (81 * 2 * 16, 0.0f);
    for (int d = 0; d < 9; ++d)
        for (int p = 0; p < 9; ++p)
        {
            const auto base = (size_t) ((d * 9 + p) * 2) * 16;
            m.wideImpulses[base] = m.widePanCoordinates[(size_t) p];
            m.wideImpulses[base + 16] = 1.0f - m.widePanCoordinates[(size_t) p];
        }

    // Corrections exist only very close to the pan ends, out of the way of these tests.
    m.phaseCoordinates = { 0.0f, 0.001f };
    m.phaseLength = 4;
    m.phaseImpulses.assign (2 * 4, 0.0f);
    m.phaseCentreDepth = 0.46875f;
    m.ready = true;
    return m;
}

inline VeyraDelayModel delayModel()
{
    VeyraDelayModel m;
    m.branchThresholds.assign (7, 1000.0f);
    m.tapKernel.assign (67, 0.0f);
    m.tapKernel[3] = 1.0f;
    m.tapKernel[4] = -1.0f;
    m.impulseLength = 17800;
    m.tapOffset = 0;
    m.kernelCentre = 3;
    m.thirdEventFadeStart = 0.5f;

    VeyraDelayModel::Anchor anchor;
    anchor.coordinate = 0.5f;
    anchor.timeMs = 125.0f;
    anchor.branch = 0;
    anchor.eventCount = 2;
    for (int c = 0; c < 2; ++c)
    {
        anchor.channels[c].energy = c == 0 ? 1.0f : 0.25f;
        anchor.channels[c].events[0] = { (float) echoSample, 1.0f, (float) echoSample, 0.0f };
        anchor.channels[c].events[1] = { (float) echoSample, 0.0f, (float) echoSample, 0.0f };
    }
    m.anchors = { anchor };
    m.ready = true;
    return m;
}

inline VeyraEnvironmentModel environmentModel()
{
    VeyraEnvironmentModel m;
    m.impulseLength = 64;
    m.depthAnchors = { 0.25f, 0.5f, 0.75f };
    m.residualAnchors = { 0.0f, 0.25f, 0.375f, 0.5f };
    const float bankGains[3] = { 1.0f, 0.5f, 0.25f };
    for (size_t b = 0; b < 3; ++b)
    {
        auto& bank = m.banks[b];
        bank.uniqueCount = 1;
        bank.labels.fill (0);
        bank.payload.assign (3 * 2 * 64, 0.0f);
        for (size_t d = 0; d < 3; ++d)
            for (size_t c = 0; c < 2; ++c)
                bank.payload[(d * 2 + c) * 64 + (b == 0 ? 0 : environmentTapSample)] = bankGains[b];
    }
    m.familyMap.fill (0);
    m.familyGroupCount = 8;
    m.familyCentres.assign (8 * 3 * 2 * 64, 0.0f);
    for (size_t block = 0; block < 8 * 3 * 2; ++block)
        m.familyCentres[block * 64] = 0.25f;
    m.panResiduals.assign (3 * 4 * 2 * 64, 0.0f);
    m.ready = true;
    return m;
}
} // namespace InMemoryModels

/** The processor with the tiny models installed instead of the model files. */
class InMemoryModelProcessor : public OstrelAudioProcessor
{
public:
    bool runtimeLoads = true, delayLoads = true, environmentLoads = true;

protected:
    void loadModels() override
    {
        focalModel = std::make_shared<const VeyraFocalModel> (InMemoryModels::focalModel());
        delayModel = std::make_shared<const VeyraDelayModel> (InMemoryModels::delayModel());
        environmentModel = std::make_shared<const VeyraEnvironmentModel> (InMemoryModels::environmentModel());
        setModelsLoaded (runtimeLoads, delayLoads, environmentLoads, "in-memory models");
    }
};
