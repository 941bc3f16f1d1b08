#pragma once

#include "models/VeyraDelayModel.h"
#include "models/VeyraEnvironmentModel.h"
#include "models/VeyraFocalModel.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Measurements of the sound properties of the generated model data: levels, interaural
    differences, spectra, and the environment-adapted focal kernel built the way the plug-in
    builds it. Test-only; message thread. */
namespace modeldata
{
constexpr double sampleRate = 48000.0;

double channelEnergy (const juce::AudioBuffer<float>& b, int channel, int from = 0, int to = -1);
double totalEnergy (const juce::AudioBuffer<float>& b);

/** 10 log10 (E_L / E_R). */
double ildDb (const juce::AudioBuffer<float>& b);

/** Interaural delay in samples from the cross-correlation of the first 2 ms (positive: the
    right channel lags, i.e. the source is on the left), taken below 1.5 kHz where the ear reads
    timing; with belowHz <= 0 the whole band counts. */
double itdSamples (const juce::AudioBuffer<float>& b, double belowHz = 1500.0);

/** The lag (samples, within +-maxLag) of the largest cross-correlation of two signals, below a
    frequency (whole band when belowHz <= 0). */
double correlationLag (const float* left, const float* right, int n, int maxLag, double belowHz);

/** Energy of one channel above a frequency. */
double energyAbove (const float* x, int n, double hz);

/** Direct-to-reverberant ratio: energy up to 2.5 ms after the largest peak over the rest, dB. */
double directToReverberantDb (const juce::AudioBuffer<float>& b);

/** Convolves a mono signal with a stereo impulse (FFT, any lengths). */
juce::AudioBuffer<float> convolve (const std::vector<float>& signal, const juce::AudioBuffer<float>& impulse);

double db (double energyRatio);
} // namespace modeldata
