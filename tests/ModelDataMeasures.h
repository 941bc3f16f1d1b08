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

/** The spectrum of a stereo impulse on a fine grid (0.37 Hz), from which its DC gain, its
    response in 1/3-octave bands and the level of a long signal through it are read. */
class ImpulseSpectrum
{
public:
    static constexpr int order = 17;
    static constexpr int size = 1 << order;

    /** Impulses up to size / 2 samples. */
    explicit ImpulseSpectrum (const juce::AudioBuffer<float>& impulse);

    /** The channel's sample sum: what a constant input comes out as. */
    double dcGain (int channel) const { return dc[(size_t) channel]; }

    /** Mean power of both channels over the 1/3-octave band round centreHz, dB. */
    double thirdOctaveDb (double centreHz) const;

    /** Mean power of both channels from loHz to hiHz, dB. */
    double bandDb (double loHz, double hiHz) const;

    /** Energy (both channels) of the linear convolution of a signal of up to size / 2 samples,
        given as its power spectrum on the same grid (signalPower). */
    double convolvedEnergy (const std::vector<double>& signalPower) const;

    /** |X|^2 on the grid of bins 0..size/2 for a signal of up to size / 2 samples. */
    static std::vector<double> signalPower (const std::vector<float>& signal);

private:
    std::vector<double> power; // both channels, bins 0..size/2
    double dc[2] {};
};

/** 1/f noise from the lowest bin of its length's transform up (0.73 Hz for 2^16 samples), so
    with infrasound, at the given RMS; deterministic per seed. */
std::vector<float> pinkNoise (int length, uint32_t seed, double rms = 0.1);

/** Voiced syllables (a gliding glottal pulse train through a vowel's formants, radiated from
    the lips) with hissed consonants and pauses; no DC and little below 80 Hz, like speech. */
std::vector<float> speechLike (int length, uint32_t seed);
} // namespace modeldata
