#pragma once

#include <complex>
#include <cstdint>
#include <vector>

/** Small signal helpers of the model generator: FFT, minimum phase, fractional delays,
    band gains and a seeded noise source. Plain double precision, single-threaded. */
namespace modelgen
{
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;

using Complex = std::complex<double>;

/** In-place radix-2 FFT; size must be a power of two. inverse includes the 1/N scaling. */
void fft (std::vector<Complex>& data, bool inverse);

/** Minimum-phase impulse of length outLength from a magnitude given on the bins 0..N/2 of an
    N-point transform (N = 2 x (magnitude.size() - 1)). */
std::vector<double> minimumPhase (const std::vector<double>& magnitude, int outLength);

/** The same with an extra delay per bin (samples), applied to the minimum-phase spectrum. */
std::vector<double> minimumPhase (const std::vector<double>& magnitude, int outLength, const std::vector<double>& delayPerBin);

/** Adds gain x src delayed by a fractional number of samples into dst (windowed sinc). */
void addDelayed (std::vector<double>& dst, const std::vector<double>& src, double delay, double gain);
void addDelayed (double* dst, int dstLength, const double* src, int srcLength, double delay, double gain);

/** Causal Butterworth high-pass of an even order (cascaded bilinear biquads), in place. */
void highPass (std::vector<double>& x, double cornerHz, int order);

/** Makes x sum to zero by taking out a raised-cosine bump spanning [from, to): the sum that
    truncating a high-passed signal leaves, removed with the least low-frequency change. */
void removeSum (std::vector<double>& x, int from, int to);

/** Smooths a magnitude (bins 0..N/2) in dB over a fraction of an octave. */
std::vector<double> smoothDb (const std::vector<double>& db, double octaveFraction);

/** Octave bands used for absorption and decay: 125 Hz .. 16 kHz. */
constexpr int bandCount = 8;
extern const double bandCentres[bandCount];

/** Gain per bin (bins 0..N/2 of an N-point transform) from gains at the band centres,
    interpolated in dB on a log frequency axis. */
std::vector<double> bandGainsToBins (const double (&gains)[bandCount], int binCount);

/** Deterministic normal noise (xorshift + Box-Muller). */
class Noise
{
public:
    explicit Noise (uint64_t seed) : state (seed * 0x9E3779B97F4A7C15ull + 1) {}
    double uniform();
    double normal();

private:
    uint64_t state;
    bool hasSpare = false;
    double spare = 0.0;
};

double energy (const std::vector<double>& x);
double energy (const double* x, int n);
} // namespace modelgen
