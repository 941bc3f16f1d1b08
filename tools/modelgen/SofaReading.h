#pragma once

#include <stdexcept>
#include <string>
#include <vector>

/** Reading a SimpleFreeFieldHRIR SOFA file into head-related impulses at the model's rate,
    with what had to be changed on the way said in plain words. */
namespace modelgen
{
/** A file the generator cannot use; what() is one line naming the reason. */
struct UnusableSofa : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct SofaResponses
{
    double fileRate = 0.0;       // as stored
    int fileLength = 0;          // samples per response as stored
    int count = 0;               // measurements kept
    int length = 0;              // samples per response here (sampleRate)
    std::vector<double> x, y, z; // unit directions, x forward, y left, z up
    std::vector<float> impulses; // count x 2 ears x length
    std::vector<std::string> notes;

    const float* ear (int measurement, int channel) const
    {
        return impulses.data() + ((size_t) measurement * 2 + (size_t) channel) * (size_t) length;
    }
};

/** Reads the file, resamples it to sampleRate and brings every response to `length`
    samples, trimming (from just before the earliest onset) or padding with zeros.
    Throws UnusableSofa. */
SofaResponses readSofa (const std::string& path, int length);
} // namespace modelgen
