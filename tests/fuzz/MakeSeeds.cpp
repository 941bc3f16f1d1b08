// Writes the seed inputs of the four fuzz targets into <folder>/<target>/.
// The seeds are small: the heads of valid files, the bytes that follow each section start
// of the large files (read behind a valid prefix, see PrefixedInput.h), the whole delay file
// and its prefixes, and saved states of the processor.
#include "ModelFileWriters.h"
#include "processor/PluginProcessor.h"

#include <iostream>

using namespace ModelFileWriters;

namespace
{
void writeSeed (const juce::File& folder, const juce::String& name, const void* bytes, size_t size)
{
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    file.deleteFile();
    // Created before any write, so that a seed of size 0 still exists as an empty file;
    // replaceWithData would delete the file if given no bytes.
    file.create();
    if (size > 0)
        file.replaceWithData (bytes, size);
}

// Writes the first size bytes of the block, or the whole block if it is shorter.
void writeSeed (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes, size_t size)
{
    writeSeed (folder, name, bytes.getData(), std::min (size, bytes.getSize()));
}

/** Seeds for a target that reads its input behind a chosen valid prefix (PrefixedInput):
    choice 0 with the file's first bytes, and for each section the bytes that follow it. */
void writePrefixedSeeds (const juce::File& folder, const juce::MemoryBlock& image,
                         const std::vector<size_t>& headPrefixes, const std::vector<size_t>& sectionStarts,
                         size_t bytesAfterSection)
{
    const auto* bytes = static_cast<const char*> (image.getData());

    for (auto size : headPrefixes)
    {
        // Choice byte 0 means no prefix, so the loader sees just these bytes: a head of 8 makes a
        // 9-byte seed.
        juce::MemoryBlock seed ("\0", 1);
        seed.append (bytes, size);
        writeSeed (folder, "head-" + juce::String ((int) size), seed, seed.getSize());
    }

    for (size_t k = 0; k < sectionStarts.size(); ++k)
    {
        // One more than the index, because 0 is taken: choice 1 puts the bytes before
        // sectionStarts[0] in front.
        const auto choice = (char) (k + 1);
        juce::MemoryBlock seed (&choice, 1);
        // A section start must not lie past the image's end, or the unsigned subtraction wraps.
        // One exactly at the end leaves nothing to append: the seed is the choice byte alone and
        // stands for the whole valid file.
        seed.append (bytes + sectionStarts[k], std::min (bytesAfterSection, image.getSize() - sectionStarts[k]));
        writeSeed (folder, "section-" + juce::String ((int) k + 1), seed, seed.getSize());
    }
}

void writeRuntimeSeeds (const juce::File& folder)
{
    namespace L = RuntimeFileLayout;
    const auto image = writeFocalModel (makeValidFocalModel());
    // The second list must match sectionStarts in FuzzRuntimeModel.cpp in content and order, since
    // a seed stores just the index. Its 7 entries give choices 1 to 7, which the target's modulo 8
    // leaves unchanged.
    writePrefixedSeeds (folder, image,
                        { 8, L::family[0], L::family[0] + L::recordCoordinates, L::family[0] + L::recordImpulses (193) + 64 },
                        { L::family[1], L::family[2], L::wideTag, L::phaseTag, L::depthZeroTag, L::depthZeroFamily[1], L::fileSize },
                        900);
}

void writeDelaySeeds (const juce::File& folder)
{
    namespace L = DelayFileLayout;
    const auto image = writeDelayModel (makeValidDelayModel());
    writeSeed (folder, "valid", image, image.getSize());
    // The delay target reads its input without a choice byte, so these are plain leading parts of
    // the file, down to an empty one.
    for (size_t size : { (size_t) 0, (size_t) 8, L::branchThresholds, L::tapKernel, L::anchors, L::anchor (1) + 30 })
        writeSeed (folder, "prefix-" + juce::String ((int) size), image, size);
}

void writeEnvironmentSeeds (const juce::File& folder)
{
    namespace L = EnvironmentFileLayout;
    const auto image = writeEnvironmentModel (makeValidEnvironmentModel (1));
    // The arguments here and the 1 given to makeValidEnvironmentModel must equal those in
    // FuzzEnvironmentModel.cpp, or the seeds would continue a different prefix.
    const auto at = L::offsetsFor (1, 1, 1);
    writePrefixedSeeds (folder, image,
                        { 8, L::depthAnchors, L::banks, L::banks + L::bankPayload + 64 },
                        { at.bank[1], at.bank[2], at.familyName, at.residualName, at.fileSize },
                        200);
}

void writeStateSeeds (const juce::File& folder)
{
    OstrelAudioProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    writeSeed (folder, "default", state, state.getSize());
    writeSeed (folder, "cut", state, state.getSize() / 2);

    // If the state does not parse as JUCE's binary XML, the two seeds with a changed tag are left
    // out.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        // Just the root tag changes; the saved content under it stays, so the tag alone sets this
        // seed apart from the default one.
        xml->setTagName ("ostrel_state");
        juce::MemoryBlock lowerCase;
        juce::AudioProcessor::copyXmlToBinary (*xml, lowerCase);
        writeSeed (folder, "lower-case-tag", lowerCase, lowerCase.getSize());

        xml->setTagName ("OTHER_PLUGIN");
        juce::MemoryBlock other;
        juce::AudioProcessor::copyXmlToBinary (*xml, other);
        writeSeed (folder, "other-tag", other, other.getSize());
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: LumivoxFuzzSeeds <folder>\n";
        return 2;
    }

    // Must outlive writeStateSeeds, whose processor needs JUCE initialised.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // A relative folder is resolved against the working directory; getChildFile takes an absolute
    // path as it is.
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    writeRuntimeSeeds (root.getChildFile ("FuzzRuntimeModel"));
    writeDelaySeeds (root.getChildFile ("FuzzDelayModel"));
    writeEnvironmentSeeds (root.getChildFile ("FuzzEnvironmentModel"));
    writeStateSeeds (root.getChildFile ("FuzzSavedState"));
    return 0;
}
