// What a host sees of single processBlock calls: the built VST3 bundle loaded through JUCE's
// VST3 hosting, one instance, played in real time on an audio thread of its own while this
// thread runs the message loop (where the plug-in builds its kernels), and the wall time of
// every call. Medium focal mode in the Medium Wood Room, the echo at 200 ms, the Reverb Send on,
// white noise in; the source still, or moving (Pan and Depth every 50 ms, the focal mode and
// the delay time every 500 ms, as host automation).
//
// Beside each call, on the same thread and timed the same way, a reference that does the same
// work on every call: zita-convolver with uniform partitions of the block (a stereo 4096-tap
// kernel), or where the block is below zita-convolver's smallest partition (64) the same
// uniformly partitioned overlap-save written here on FFTW. Its spread is what the machine
// adds; the plug-in's tail is judged against it.
//
//   HostCallBenchmarks [--seconds=12] [--unpaced] [--least-of=N] [--cycle]
//
// LUMIVOX_BUNDLE=path/Lumivox.vst3 measures another build. --unpaced plays the calls back to
// back, --least-of=N keeps each call's least cost over N identical runs (with --unpaced: the
// schedule's own share, the machine's mostly gone), --cycle prints each block of the engine's
// longest period.
//
// Figures, not pass or fail.
#include "HostSupport.h"

#include <juce_events/juce_events.h>

#include <fftw3.h>
#include <zita-convolver.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
double secondsPerCase = 12.0;
bool paced = true;
bool cycleProfile = false; // --cycle: mean and p99 cost of each block of the engine's longest period
int leastOf = 1;           // --least-of=N: each call's least cost over N identical runs (the schedule's share)

struct Case
{
    double sampleRate;
    int block;
    bool moving;
};

std::string nameOf (const Case& c)
{
    return std::string (c.moving ? "moving" : "still") + " " + std::to_string ((int) (c.sampleRate / 1000)) + " kHz / "
         + std::to_string (c.block);
}

/** Quantiles of the per-call wall times (nearest rank), in microseconds. */
struct Spread
{
    double meanUs = 0, medianUs = 0, p99Us = 0, p999Us = 0, maxUs = 0;

    static Spread of (std::vector<double> us)
    {
        Spread s;
        if (us.empty())
            return s;
        std::sort (us.begin(), us.end());
        const auto rank = [&] (double q) { return us[std::min (us.size() - 1, (size_t) std::ceil (q * (double) us.size()) - 1)]; };
        double sum = 0;
        for (double v : us)
            sum += v;
        s.meanUs = sum / (double) us.size();
        s.medianUs = rank (0.5);
        s.p99Us = rank (0.99);
        s.p999Us = rank (0.999);
        s.maxUs = us.back();
        return s;
    }

    double p999OverMean() const { return p999Us / meanUs; }
    double p99OverMedian() const { return p99Us / medianUs; }
};

std::vector<float> noise (size_t n, uint32_t seed)
{
    juce::Random random ((juce::int64) seed);
    std::vector<float> v (n);
    for (auto& x : v)
        x = 0.5f * (random.nextFloat() - 0.5f);
    return v;
}

/** A stereo 4096-tap decaying noise kernel for the references. */
std::vector<std::vector<float>> referenceKernel()
{
    std::vector<std::vector<float>> k (2, std::vector<float> (4096));
    const auto values = noise (2 * 4096, 11);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 4096; ++i)
            k[c][i] = values[c * 4096 + i] * std::exp (-(float) i / 800.0f);
    return k;
}

/** Uniformly partitioned overlap-save on FFTW: partitions of the block, one forward and two
    inverse transforms and every partition's products on every call. */
class UniformConvolver
{
public:
    UniformConvolver (const std::vector<std::vector<float>>& kernel, int blockSize)
        : block (blockSize), bins (blockSize + 1), partitions (((int) kernel[0].size() + blockSize - 1) / blockSize)
    {
        time = fftwf_alloc_real ((size_t) (2 * block));
        spectrum = fftwf_alloc_complex ((size_t) bins);
        forwardPlan = fftwf_plan_dft_r2c_1d (2 * block, time, spectrum, FFTW_MEASURE);
        inversePlan = fftwf_plan_dft_c2r_1d (2 * block, spectrum, time, FFTW_MEASURE);
        window.assign ((size_t) (2 * block), 0.0f);
        history.assign ((size_t) (partitions * bins), {});
        for (size_t c = 0; c < 2; ++c)
        {
            kernelSpectra[c].assign ((size_t) (partitions * bins), {});
            for (int p = 0; p < partitions; ++p)
            {
                std::fill (time, time + 2 * block, 0.0f);
                for (int i = 0; i < block && p * block + i < (int) kernel[c].size(); ++i)
                    time[i] = kernel[c][(size_t) (p * block + i)] / (float) (2 * block);
                fftwf_execute (forwardPlan);
                for (int k = 0; k < bins; ++k)
                    kernelSpectra[c][(size_t) (p * bins + k)] = { spectrum[k][0], spectrum[k][1] };
            }
        }
    }

    ~UniformConvolver()
    {
        fftwf_destroy_plan (forwardPlan);
        fftwf_destroy_plan (inversePlan);
        fftwf_free (time);
        fftwf_free (spectrum);
    }

    void process (const float* input, float* left, float* right)
    {
        std::copy (window.begin() + block, window.end(), window.begin());
        std::copy (input, input + block, window.begin() + block);
        std::copy (window.begin(), window.end(), time);
        fftwf_execute (forwardPlan);
        newest = (newest + partitions - 1) % partitions;
        for (int k = 0; k < bins; ++k)
            history[(size_t) (newest * bins + k)] = { spectrum[k][0], spectrum[k][1] };

        float* outputs[2] = { left, right };
        for (size_t c = 0; c < 2; ++c)
        {
            std::vector<std::complex<float>>& sum = scratch;
            sum.assign ((size_t) bins, {});
            for (int p = 0; p < partitions; ++p)
            {
                const auto* x = history.data() + (size_t) (((newest + p) % partitions) * bins);
                const auto* h = kernelSpectra[c].data() + (size_t) (p * bins);
                for (int k = 0; k < bins; ++k)
                    sum[(size_t) k] += x[k] * h[k];
            }
            for (int k = 0; k < bins; ++k)
            {
                spectrum[k][0] = sum[(size_t) k].real();
                spectrum[k][1] = sum[(size_t) k].imag();
            }
            fftwf_execute (inversePlan);
            std::copy (time + block, time + 2 * block, outputs[c]);
        }
    }

private:
    int block, bins, partitions, newest = 0;
    float* time = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forwardPlan {}, inversePlan {};
    std::vector<float> window;
    std::vector<std::complex<float>> history, kernelSpectra[2], scratch;
};

/** Uniformly partitioned convolution of one input into two outputs: the same work every call. */
class Reference
{
public:
    Reference (int blockSize) : block (blockSize), left ((size_t) blockSize), right ((size_t) blockSize)
    {
        auto kernel = referenceKernel();
        if (block < Convproc::MINPART)
        {
            own = std::make_unique<UniformConvolver> (kernel, block);
            return;
        }
        zita = std::make_unique<Convproc>();
        zita->set_options (Convproc::OPT_FFTW_MEASURE);
        if (zita->configure (1, 2, 4096, (uint32_t) block, (uint32_t) block, (uint32_t) block, 0.0f) != 0)
            throw std::runtime_error ("zita-convolver refused the configuration");
        for (uint32_t c = 0; c < 2; ++c)
            zita->impdata_create (0, c, 1, kernel[c].data(), 0, 4096);
        zita->start_process (0, SCHED_OTHER);
    }

    ~Reference()
    {
        if (zita == nullptr)
            return;
        zita->stop_process();
        while (! zita->check_stop())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        zita->cleanup();
    }

    const char* name() const { return zita != nullptr ? "zita-convolver" : "uniform, FFTW"; }

    void process (const float* input)
    {
        if (own != nullptr)
        {
            own->process (input, left.data(), right.data());
            return;
        }
        std::copy (input, input + block, zita->inpdata (0));
        zita->process (true);
        std::copy (zita->outdata (0), zita->outdata (0) + block, left.data());
        std::copy (zita->outdata (1), zita->outdata (1) + block, right.data());
    }

private:
    int block;
    std::unique_ptr<Convproc> zita;
    std::unique_ptr<UniformConvolver> own;
    std::vector<float> left, right;
};

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const char* name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    std::fprintf (stderr, "HostCallBenchmarks: the plug-in has no parameter \"%s\"\n", name);
    std::exit (1);
}

void setText (juce::AudioPluginInstance& plugin, const char* name, const char* text)
{
    auto* p = parameterNamed (plugin, name);
    p->setValueNotifyingHost (p->getValueForText (text));
}

struct Result
{
    std::vector<double> pluginUs, referenceUs;
    Spread plugin, reference;
    const char* referenceName = "";
    long lateBlocks = 0;
};

Result play (juce::AudioPluginInstance& plugin, const Case& c)
{
    plugin.releaseResources();
    setText (plugin, "Focal", "Medium");
    setText (plugin, "Environment", "Medium Wood Room");
    setText (plugin, "Delay Time", "200 ms");
    setText (plugin, "Send To Reverb", "On");
    setText (plugin, "Wet Send", "On");
    setText (plugin, "Pan", "30%");
    setText (plugin, "Depth", "30%");
    plugin.setNonRealtime (false);
    plugin.prepareToPlay (c.sampleRate, c.block);

    auto* pan = parameterNamed (plugin, "Pan");
    auto* depth = parameterNamed (plugin, "Depth");
    auto* focal = parameterNamed (plugin, "Focal");
    auto* delay = parameterNamed (plugin, "Delay Time");

    Reference reference (c.block);
    const auto input = noise ((size_t) c.sampleRate + (size_t) c.block, 0x9E3779B9u);

    const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, c.block);
    juce::MidiBuffer midi;
    juce::Random random (17);
    const int warmUpBlocks = (int) (2.0 * c.sampleRate / c.block);
    const int blocks = (int) (secondsPerCase * c.sampleRate / c.block);
    const int blocksPerMove = std::max (1, (int) std::lround (0.05 * c.sampleRate / c.block));
    std::vector<double> pluginUs, referenceUs;
    pluginUs.reserve ((size_t) blocks);
    referenceUs.reserve ((size_t) blocks);
    long late = 0;

    std::thread audio ([&] {
        const juce::ScopedNoDenormals noDenormals;
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
            std::chrono::duration<double> (c.block / c.sampleRate));
        auto deadline = std::chrono::steady_clock::now();
        size_t position = 0;
        for (int b = 0; b < warmUpBlocks + blocks; ++b)
        {
            const bool counted = b >= warmUpBlocks;
            if (c.moving && b % blocksPerMove == 0)
            {
                // Host automation, set on the audio thread before the block it applies to.
                const int move = b / blocksPerMove;
                pan->setValueNotifyingHost (random.nextFloat());
                depth->setValueNotifyingHost (random.nextFloat());
                if (move % 10 == 0)
                {
                    delay->setValueNotifyingHost (0.2f + 0.6f * random.nextFloat());
                    focal->setValueNotifyingHost ((float) ((move / 10 + 1) % 4) / 3.0f);
                }
            }

            const float* source = input.data() + position;
            position = position + 2 * (size_t) c.block <= (size_t) c.sampleRate ? position + (size_t) c.block : 0;
            buffer.clear();
            buffer.copyFrom (0, 0, source, c.block);

            const auto t0 = std::chrono::steady_clock::now();
            plugin.processBlock (buffer, midi);
            const auto t1 = std::chrono::steady_clock::now();
            reference.process (source);
            const auto t2 = std::chrono::steady_clock::now();
            if (counted)
            {
                pluginUs.push_back (std::chrono::duration<double, std::micro> (t1 - t0).count());
                referenceUs.push_back (std::chrono::duration<double, std::micro> (t2 - t1).count());
            }

            if (! paced)
                continue;
            deadline += period;
            if (std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_until (deadline);
            else if (counted)
                ++late;
        }
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    audio.join();
    plugin.releaseResources();

    Result r;
    r.plugin = Spread::of (pluginUs);
    r.reference = Spread::of (referenceUs);
    r.pluginUs = std::move (pluginUs);
    r.referenceUs = std::move (referenceUs);
    r.referenceName = reference.name();
    r.lateBlocks = late;
    return r;
}

std::string loadAverage()
{
    std::ifstream f ("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--seconds=", 10) == 0)
            secondsPerCase = std::max (1.0, std::atof (argv[i] + 10));
        else if (std::strcmp (argv[i], "--unpaced") == 0)
            paced = false;
        else if (std::strcmp (argv[i], "--cycle") == 0)
            cycleProfile = true;
        else if (std::strncmp (argv[i], "--least-of=", 11) == 0)
            leastOf = std::max (1, std::atoi (argv[i] + 11));
    }

    const char* bundleOverride = std::getenv ("LUMIVOX_BUNDLE");
    const auto bundle = bundleOverride != nullptr ? juce::File (bundleOverride) : HostSupport::builtBundle();
    juce::String error;
    auto plugin = HostSupport::loadPlugin (bundle, 48000.0, 64, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "HostCallBenchmarks: %s\n", error.toRawUTF8());
        return 1;
    }
    {
        auto layout = plugin->getBusesLayout();
        if (layout.outputBuses.size() > 1)
        {
            layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
            plugin->setBusesLayout (layout);
        }
    }

    std::printf ("%s, %s%s; load average before: %s\n", bundle.getFullPathName().toRawUTF8(),
                 paced ? "played in real time" : "calls back to back",
                 leastOf > 1 ? (", each call's least over " + std::to_string (leastOf) + " runs").c_str() : "", loadAverage().c_str());
    std::printf ("wall time of every processBlock call over %.0f s, and beside it on the same thread a uniformly partitioned reference\n",
                 secondsPerCase);
    std::printf ("goals: p99.9/mean at most 1.3 x the reference's; at 192 kHz / 32, p99.9 at most 0.25 of the block's budget\n\n");
    std::printf ("%-20s %8s %8s %9s %8s %8s %8s | %-22s %8s %8s %8s | %7s %7s\n", "case", "mean", "median", "p99.9/mean", "p99/med",
                 "p99.9", "max", "reference", "mean", "p99.9/m", "max", "ratio", "budget");

    const Case cases[] = { { 48000.0, 64, false }, { 192000.0, 32, false }, { 48000.0, 64, true }, { 192000.0, 32, true } };
    for (const auto& c : cases)
    {
        auto r = play (*plugin, c);
        for (int run = 1; run < leastOf; ++run)
        {
            const auto again = play (*plugin, c);
            for (size_t i = 0; i < std::min (r.pluginUs.size(), again.pluginUs.size()); ++i)
            {
                r.pluginUs[i] = std::min (r.pluginUs[i], again.pluginUs[i]);
                r.referenceUs[i] = std::min (r.referenceUs[i], again.referenceUs[i]);
            }
            r.lateBlocks += again.lateBlocks;
        }
        if (leastOf > 1)
        {
            r.plugin = Spread::of (r.pluginUs);
            r.reference = Spread::of (r.referenceUs);
        }
        if (cycleProfile)
        {
            // 32 head blocks make the longest partition at both settings; counting starts
            // after two seconds of warm-up, a whole number of cycles.
            constexpr size_t cycle = 32;
            std::printf ("%s, each block of the longest period: mean / p99 (us)\n", nameOf (c).c_str());
            for (size_t k = 0; k < cycle; ++k)
            {
                std::vector<double> costs;
                for (size_t i = k; i < r.pluginUs.size(); i += cycle)
                    costs.push_back (r.pluginUs[i]);
                const auto s = Spread::of (costs);
                std::printf ("  %2zu: %5.1f / %5.1f%s", k, s.meanUs, s.p99Us, k % 8 == 7 ? "\n" : "");
            }
        }
        const double budgetUs = 1.0e6 * c.block / c.sampleRate;
        std::printf ("%-20s %6.1fus %6.1fus %9.2fx %7.2fx %6.1fus %6.0fus | %-22s %6.1fus %7.2fx %6.0fus | %6.2fx %7.3f\n",
                     nameOf (c).c_str(), r.plugin.meanUs, r.plugin.medianUs, r.plugin.p999OverMean(), r.plugin.p99OverMedian(),
                     r.plugin.p999Us, r.plugin.maxUs, r.referenceName, r.reference.meanUs, r.reference.p999OverMean(),
                     r.reference.maxUs, r.plugin.p999OverMean() / r.reference.p999OverMean(), r.plugin.p999Us / budgetUs);
        if (r.lateBlocks > 0)
            std::printf ("%-20s %ld blocks started after their real-time deadline\n", "", r.lateBlocks);
        std::fflush (stdout);
    }
    std::printf ("\nratio: the plug-in's p99.9/mean over the reference's (goal: at most 1.3); budget: p99.9 over the block's "
                 "duration (goal at 192 kHz / 32: at most 0.25)\nload average after: %s\n",
                 loadAverage().c_str());
    plugin.reset();
    return 0;
}
