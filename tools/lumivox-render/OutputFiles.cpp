/*
 * Collects a render's outputs as entries in one list, each with a temporary file that stands in
 * for its target until the end. The add calls check the place and create the temporary at once, so
 * a bad path shows up then rather than at commit(), and they return the entry's position as the
 * index for later write calls. Entries are not removed, so an index stays valid. commit() comes
 * last: it closes and checks them all, then replaces the targets.
 */
#include "OutputFiles.h"

#include "ToolError.h"

namespace
{
// Takes the wanted depth if offered, else the first larger one in the format's own order, else 24,
// else the last offered. With 16 and 24 on offer, 20 becomes 24, and so does 32.
int supportedBitDepth (juce::AudioFormat& format, int wanted)
{
    const auto depths = format.getPossibleBitDepths();
    if (depths.contains (wanted))
        return wanted;
    for (auto depth : depths)
        if (depth > wanted)
            return depth;
    return depths.contains (24) ? 24 : depths.getLast();
}
} // namespace

OutputFiles::~OutputFiles()
{
    // Writers close before their temporaries are deleted.
    for (auto& p : pending)
        p.writer.reset();
}

std::unique_ptr<juce::TemporaryFile> OutputFiles::makeTemporary (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    if (target.isDirectory())
        fail (ExitCode::output, "cannot write " + target.getFullPathName() + ": it is a folder");
    if (! folder.isDirectory())
        fail (ExitCode::output, "cannot write " + target.getFullPathName() + ": no folder " + folder.getFullPathName());

    // Creating the file here, not just naming it, is what proves the folder can be written to.
    auto temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    if (! temporary->getFile().create())
        fail (ExitCode::output, "cannot write " + target.getFullPathName() + ": the folder is not writable");
    return temporary;
}

int OutputFiles::addAudio (juce::AudioFormatManager& formats, const juce::File& target, double sampleRate,
                           int channels, int bitsPerSample)
{
    auto* format = formats.findFormatForFileExtension (target.getFileExtension());
    if (format == nullptr || ! format->canDoStereo())
        fail (ExitCode::usage, "cannot write " + target.getFileName() + ": give a .wav, .aif, .aiff or .flac file");

    Pending p;
    p.target = target;
    p.temporary = makeTemporary (target);
    p.sampleRate = sampleRate;
    p.bitsPerSample = supportedBitDepth (*format, bitsPerSample);

    auto stream = p.temporary->getFile().createOutputStream();
    if (stream == nullptr)
        fail (ExitCode::output, "cannot write " + target.getFullPathName() + ": the folder is not writable");

    // Declared after p, so if no writer can be made the stream closes before p's temporary is
    // deleted. On a null writer the stream still belongs to this pointer.
    std::unique_ptr<juce::OutputStream> out (std::move (stream));
    p.writer.reset (format->createWriterFor (out.get(), sampleRate, (unsigned int) channels, p.bitsPerSample, {}, 0));
    if (p.writer == nullptr)
        fail (ExitCode::output, "cannot write " + target.getFileName() + " at " + juce::String (sampleRate) + " Hz, "
                                    + juce::String (p.bitsPerSample) + "-bit");
    out.release(); // the writer owns the stream now

    pending.push_back (std::move (p));
    return (int) pending.size() - 1;
}

void OutputFiles::write (int index, const float* const* channels, int numSamples)
{
    auto& p = pending[(size_t) index];
    if (! p.writer->writeFromFloatArrays (channels, p.writer->getNumChannels(), numSamples))
        fail (ExitCode::output, "cannot write " + p.target.getFullPathName() + ": the disk refused the data");
    p.samplesWritten += numSamples;
}

int OutputFiles::addImage (const juce::File& target)
{
    return reserve (target);
}

int OutputFiles::addData (const juce::File& target)
{
    return reserve (target);
}

int OutputFiles::reserve (const juce::File& target)
{
    Pending p;
    p.target = target;
    p.temporary = makeTemporary (target);
    pending.push_back (std::move (p));
    return (int) pending.size() - 1;
}

void OutputFiles::writeImage (int index, const juce::Image& image)
{
    const auto& p = pending[(size_t) index];
    // JUCE opens an existing file for appending, so this counts on the temporary still being
    // empty: call it once per index.
    juce::FileOutputStream out (p.temporary->getFile());
    juce::PNGImageFormat png;
    // Flushing before reading the status brings out errors for bytes still in the stream's buffer.
    if (! out.openedOk() || ! png.writeImageToStream (image, out) || (out.flush(), out.getStatus().failed()))
        fail (ExitCode::output, "cannot write " + p.target.getFullPathName());
}

void OutputFiles::writeData (int index, const juce::MemoryBlock& data)
{
    const auto& p = pending[(size_t) index];
    if (! p.temporary->getFile().replaceWithData (data.getData(), data.getSize()))
        fail (ExitCode::output, "cannot write " + p.target.getFullPathName());
}

void OutputFiles::commit()
{
    // No target is touched until each entry has been closed and found non-empty. An image or data
    // file that was reserved but not written has size 0 and stops the commit here.
    for (auto& p : pending)
    {
        p.writer.reset(); // finishes the header and closes the file
        if (p.temporary->getFile().getSize() <= 0)
            fail (ExitCode::output, "cannot write " + p.target.getFullPathName() + ": the disk refused the data");
    }

    for (auto& p : pending)
    {
        if (! p.temporary->overwriteTargetFileWithTemporary())
        {
            for (auto& file : placed)
                file.deleteFile();
            placed.clear();
            fail (ExitCode::output, "cannot write " + p.target.getFullPathName());
        }
        placed.push_back (p.target);
    }

    committed = true;
}

juce::String OutputFiles::describe (int index) const
{
    // For audio entries only: reserve() leaves the sample rate at 0, and it is the divisor here.
    // 96000 samples at 48000 Hz read as 2.00 s.
    const auto& p = pending[(size_t) index];
    return p.target.getFullPathName() + " (" + juce::String (p.sampleRate, 0) + " Hz, " + juce::String (p.bitsPerSample)
         + "-bit, " + juce::String ((double) p.samplesWritten / p.sampleRate, 2) + " s)";
}
