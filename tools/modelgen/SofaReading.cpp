/*
 * Turns a measured head-related impulse response file into unit directions and equally long
 * impulses at the model's rate. readSofa loads the file through libmysofa, tests it from the
 * outside in, then resamples, normalises and trims or pads it, and copies the usable measurements
 * into a SofaResponses. The small helpers word the errors, look up attributes, read the size in
 * the file header and find onsets. A file that fails a test ends in UnusableSofa with a reason,
 * while changes that still leave it usable are collected as notes. Later steps rely on earlier
 * ones: the response length, for instance, may only be read after resampling.
 */
#include "SofaReading.h"

#include "Dsp.h"

#include <mysofa.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace modelgen
{
namespace
{
// Below this rate a file leaves out the band where the outer ear marks direction.
constexpr double lowestRate = 16000.0;
// A head and its outer ears respond within about a millisecond.
constexpr double shortestResponseSeconds = 0.001;
// Samples kept before the earliest onset when responses are trimmed, and the fade at the cut.
constexpr int trimLeadIn = 16;
constexpr int trimFade = 64;

// Lets a unique_ptr own the loaded set, so that each throw after the load still releases it
// through mysofa_free.
struct HrtfDeleter
{
    void operator() (MYSOFA_HRTF* h) const { mysofa_free (h); }
};

// Formats with a fixed number of decimals for messages: text (44100.0, 0) gives "44100". snprintf
// cuts the result at the buffer's end rather than writing past it.
std::string text (double value, int decimals)
{
    char buffer[64];
    std::snprintf (buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// Gives the second half of a sentence, since the caller puts the file's name in front. Codes that
// mean the same to a user share one wording, and codes not listed fall to the default, which still
// reports the number or the system's text for it.
std::string describeError (int err)
{
    switch (err)
    {
        case MYSOFA_INVALID_FORMAT:
        case MYSOFA_UNSUPPORTED_FORMAT: return "it is not a SOFA (HDF5/netCDF-4) file that libmysofa can read";
        case MYSOFA_INTERNAL_ERROR: return "it is damaged, or uses an HDF5 feature libmysofa cannot read";
        case MYSOFA_NO_MEMORY: return "not enough memory to read it";
        case MYSOFA_READ_ERROR: return "it cannot be read (truncated or damaged)";
        case MYSOFA_INVALID_ATTRIBUTES: return "its attributes do not describe a SimpleFreeFieldHRIR set (Conventions, DataType or units)";
        case MYSOFA_INVALID_DIMENSIONS: return "its dimensions are not those of a SimpleFreeFieldHRIR set";
        case MYSOFA_INVALID_DIMENSION_LIST: return "its variables do not have the dimensions of a SimpleFreeFieldHRIR set";
        case MYSOFA_INVALID_COORDINATE_TYPE: return "its positions use a coordinate type other than cartesian or spherical";
        case MYSOFA_ONLY_EMITTER_WITH_ECI_SUPPORTED: return "it has emitter positions that vary per measurement";
        case MYSOFA_ONLY_DELAYS_WITH_IR_OR_MR_SUPPORTED: return "its Data.Delay has an unsupported shape";
        case MYSOFA_ONLY_THE_SAME_SAMPLING_RATE_SUPPORTED: return "its measurements have different sample rates";
        case MYSOFA_RECEIVERS_WITH_RCI_SUPPORTED:
        case MYSOFA_RECEIVERS_WITH_CARTESIAN_SUPPORTED:
        case MYSOFA_INVALID_RECEIVER_POSITIONS: return "its two receivers are not a left and a right ear";
        case MYSOFA_ONLY_SOURCES_WITH_MC_SUPPORTED: return "its source positions are not given per measurement";
        default:
            // libmysofa passes on errno values from its reader.
            if (err > 0 && err < MYSOFA_INVALID_FORMAT)
                return std::string ("it is damaged (libmysofa: ") + std::strerror (err) + ")";
            return "libmysofa cannot read it (error " + std::to_string (err) + ")";
    }
}

// Walks libmysofa's linked list and takes the first match. A missing attribute and one without a
// value both give an empty string, so callers need only one test.
std::string attribute (MYSOFA_ATTRIBUTE* list, const char* name)
{
    for (auto* a = list; a != nullptr; a = a->next)
        if (a->name != nullptr && std::strcmp (a->name, name) == 0)
            return a->value != nullptr ? a->value : "";
    return {};
}

/** The size an HDF5 file's superblock announces (0 when it cannot tell), to tell a truncated
    file from one that is no SOFA file at all. */
uint64_t announcedSize (const std::string& path)
{
    unsigned char head[64] {};
    std::FILE* file = std::fopen (path.c_str(), "rb");
    if (file == nullptr)
        return 0;
    // A short read is no error here: the count decides below whether the header is complete enough
    // to use.
    const size_t got = std::fread (head, 1, sizeof head, file);
    std::fclose (file);

    static const unsigned char signature[8] { 0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n' };
    if (got < 56 || std::memcmp (head, signature, 8) != 0)
        return 0;

    // The superblock's layout depends on its version: the size of an offset sits at byte 13 in
    // versions 0 and 1 and at byte 9 from version 2. The end-of-file address starts at byte 40, 44
    // or 28 for version 0, 1 or 2 and 3. The furthest read ends at byte 52, within the 56 required
    // above.
    const int version = head[8];
    const int offsetSize = version >= 2 ? head[9] : head[13];
    const size_t endAddressAt = version >= 2 ? 28 : (version == 1 ? 44 : 40);
    if (offsetSize != 8 || version > 3)
        return 0;
    // The address is little-endian, so the bytes are taken from the last to the first: 0x34, 0x12
    // and six zeros give 0x1234.
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | head[endAddressAt + (size_t) i];
    return size;
}

// Finds the first sample that reaches a tenth of the response's own peak. The threshold is
// relative, so quiet and loud responses are treated alike: with a peak of 0.5, the first sample of
// magnitude 0.05 or more counts.
int onsetOf (const float* ir, int n)
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (ir[i]));
    for (int i = 0; i < n; ++i)
        if (std::abs (ir[i]) >= 0.1f * peak)
            return i;
    return n;
}
} // namespace

// The tests are ordered so that each one protects the reads after it: the convention before the
// detailed check, the receiver count before the size of the data, and the size before any loop
// over the samples.
SofaResponses readSofa (const std::string& path, int length)
{
    // With an error_code the filesystem calls report failure through their result instead of
    // throwing their own exception, so the caller gets UnusableSofa here too.
    std::error_code ec;
    if (! std::filesystem::exists (path, ec))
        throw UnusableSofa ("there is no file " + path);
    if (! std::filesystem::is_regular_file (path, ec))
        throw UnusableSofa (path + " is not a file");

    int err = MYSOFA_OK;
    std::unique_ptr<MYSOFA_HRTF, HrtfDeleter> hrtf (mysofa_load (path.c_str(), &err));
    if (hrtf == nullptr || err != MYSOFA_OK)
    {
        // Only after a failed load is the header compared with the size on disk, because a file
        // cut short is better explained by its missing bytes than by libmysofa's code. An
        // announced size of 0 means unknown and skips this.
        const auto announced = announcedSize (path);
        const auto actual = (uint64_t) std::filesystem::file_size (path, ec);
        if (announced > 0 && ! ec && actual < announced)
            throw UnusableSofa ("it is truncated: it holds " + std::to_string (actual) + " of the " + std::to_string (announced)
                                + " bytes its header announces");
        throw UnusableSofa (describeError (err == MYSOFA_OK ? MYSOFA_READ_ERROR : err));
    }

    // Tested before mysofa_check, so that a file of another convention is named as such and not
    // reported as having wrong dimensions.
    const auto conventions = attribute (hrtf->attributes, "SOFAConventions");
    if (conventions != "SimpleFreeFieldHRIR")
        throw UnusableSofa ("it is a " + (conventions.empty() ? std::string ("SOFA") : conventions)
                            + " file; only SimpleFreeFieldHRIR sets (one impulse per ear and direction) can be used");

    if ((err = mysofa_check (hrtf.get())) != MYSOFA_OK)
        throw UnusableSofa (describeError (err));

    SofaResponses out;
    // Rate and length are noted before resampling changes them in the set, as the messages below
    // quote the stored values. A missing rate becomes 0 and fails the next test.
    out.fileRate = hrtf->DataSamplingRate.elements > 0 ? hrtf->DataSamplingRate.values[0] : 0.0;
    out.fileLength = (int) hrtf->N;
    const int measured = (int) hrtf->M;

    if (! std::isfinite (out.fileRate) || out.fileRate < lowestRate)
        throw UnusableSofa ("its sample rate, " + text (out.fileRate, 0) + " Hz, is below " + text (lowestRate, 0)
                            + " Hz and leaves out the band where the outer ear marks direction");
    if (hrtf->R != 2)
        throw UnusableSofa ("it has " + std::to_string (hrtf->R) + " receivers; a left and a right ear are needed");
    // The loops below index measurement, ear and sample straight into DataIR, so its size must be
    // exactly measurements x 2 x N.
    if (measured < 1 || hrtf->DataIR.elements != (unsigned) measured * 2u * hrtf->N)
        throw UnusableSofa ("it holds no complete set of responses");

    // The index is turned back into a measurement counted from 1: with N = 512, samples 1024 to
    // 2047 belong to measurement 2.
    for (unsigned i = 0; i < hrtf->DataIR.elements; ++i)
        if (! std::isfinite (hrtf->DataIR.values[i]))
            throw UnusableSofa ("its responses hold values that are not finite numbers (measurement "
                                + std::to_string (i / (2 * hrtf->N) + 1) + ")");

    // Before loudness normalisation, which a silent set would turn into NaN.
    std::vector<bool> silent ((size_t) measured);
    // One ear of zeros is enough to mark the whole measurement, since a direction needs both ears.
    // With N = 0 the test holds for each ear, and the set is refused just below.
    for (int m = 0; m < measured; ++m)
        for (int c = 0; c < 2; ++c)
        {
            const float* ir = hrtf->DataIR.values + ((size_t) m * 2 + (size_t) c) * hrtf->N;
            silent[(size_t) m] = silent[(size_t) m] || std::all_of (ir, ir + hrtf->N, [] (float v) { return v == 0.0f; });
        }
    if (std::all_of (silent.begin(), silent.end(), [] (bool s) { return s; }))
        throw UnusableSofa ("every measurement has a silent ear");

    for (unsigned i = 0; i < hrtf->DataDelay.elements; ++i)
        if (hrtf->DataDelay.values[i] != 0.0f)
        {
            out.notes.push_back ("its Data.Delay is not used: the model makes its own interaural delay");
            break;
        }

    // Loudness normalisation and cartesian positions, in the order mysofa_open takes them.
    if (std::abs (out.fileRate - sampleRate) > 0.5)
    {
        if ((err = mysofa_resample (hrtf.get(), (float) sampleRate)) != MYSOFA_OK)
            throw UnusableSofa ("it cannot be resampled from " + text (out.fileRate, 0) + " Hz (libmysofa error "
                                + std::to_string (err) + ")");
        out.notes.push_back ("resampled from " + text (out.fileRate, 0) + " Hz to " + text (sampleRate, 0) + " Hz");
    }
    mysofa_loudness (hrtf.get());
    mysofa_tocartesian (hrtf.get());

    // Read again here because resampling changes N; the pointers into DataIR below must step by
    // this value and not by fileLength.
    const int taps = (int) hrtf->N;
    if (taps < (int) std::ceil (shortestResponseSeconds * sampleRate))
        throw UnusableSofa ("its responses are " + std::to_string (out.fileLength) + " samples ("
                            + text (1000.0 * out.fileLength / out.fileRate, 2)
                            + " ms) long, too short to hold a head's response (at least 1 ms)");

    // Valid only for counts at the model's rate, so not for fileLength.
    const auto lengthMs = [] (int samples) { return text (1000.0 * samples / sampleRate, 1) + " ms"; };
    int start = 0;
    if (taps > length)
    {
        int earliest = taps;
        for (int m = 0; m < measured; ++m)
            for (int c = 0; c < 2; ++c)
                earliest = std::min (earliest, onsetOf (hrtf->DataIR.values + ((size_t) m * 2 + (size_t) c) * (size_t) taps, taps));
        // One start serves all measurements and both ears, so the time differences between ears
        // survive the cut. The upper limit keeps a full window inside the response: with 1000 taps
        // and a length of 512, an onset at 30 starts at 14, and one at 600 starts at 488 instead
        // of 584.
        start = std::clamp (earliest - trimLeadIn, 0, taps - length);
        out.notes.push_back ("responses trimmed from " + std::to_string (taps) + " to " + std::to_string (length) + " samples ("
                             + lengthMs (taps) + " to " + lengthMs (length) + ", from " + lengthMs (start)
                             + " on): a head and its ears respond within a few milliseconds, later sound is the room or the rig");
    }
    else if (taps < length)
    {
        out.notes.push_back ("responses padded with zeros from " + std::to_string (taps) + " to " + std::to_string (length)
                             + " samples (" + lengthMs (taps) + " to " + lengthMs (length)
                             + ") for the analysis's frequency resolution; nothing is changed");
    }

    int silentOrPlaced = 0;
    for (int m = 0; m < measured; ++m)
    {
        const float* p = hrtf->SourcePosition.values + 3 * m;
        const double norm = std::sqrt ((double) p[0] * p[0] + (double) p[1] * p[1] + (double) p[2] * p[2]);
        const float* left = hrtf->DataIR.values + (size_t) (2 * m) * (size_t) taps;
        const float* right = left + taps;
        // Both ears lie next to each other, so one range covers them. The earlier test ran before
        // resampling and loudness scaling, and this one covers what those steps produced.
        const bool finite = std::all_of (left, right + taps, [] (float v) { return std::isfinite (v); });

        // Skipped before anything is appended, so that directions and impulses stay in step. A
        // position at the origin has no direction, and dividing by its norm would fail.
        if (! std::isfinite (norm) || norm < 1.0e-6 || silent[(size_t) m] || ! finite)
        {
            ++silentOrPlaced;
            continue;
        }

        out.x.push_back (p[0] / norm);
        out.y.push_back (p[1] / norm);
        out.z.push_back (p[2] / norm);
        for (const float* ear : { left, right })
        {
            // Left goes in before right, the order SofaResponses::ear expects. The new block
            // starts as zeros, which is all the padding a short response needs.
            const size_t at = out.impulses.size();
            out.impulses.resize (at + (size_t) length, 0.0f);
            // Equals length when trimming and taps when padding, where start is 0.
            const int keep = std::min (length, taps - start);
            for (int i = 0; i < keep; ++i)
            {
                float v = ear[start + i];
                // A half cosine over the last 64 samples kept avoids a step at the cut: the gain
                // is about 0.999 on the first, 0.5 on the 32nd and 0 on the last. Padded responses
                // are not faded.
                if (taps > length && i >= keep - trimFade)
                    v *= (float) (0.5 * (1.0 + std::cos (pi * (i - (keep - trimFade) + 1) / (double) trimFade)));
                out.impulses[at + (size_t) i] = v;
            }
        }
    }

    out.count = (int) out.x.size();
    out.length = length;
    // Still possible after the silence test above, for example when the only measurements with two
    // sounding ears have no usable position.
    if (out.count == 0)
        throw UnusableSofa ("every measurement has a silent ear or no source position");
    if (silentOrPlaced > 0)
        out.notes.push_back (std::to_string (silentOrPlaced) + " of " + std::to_string (measured)
                             + " measurements left out (a silent ear or no source position)");
    return out;
}
} // namespace modelgen
