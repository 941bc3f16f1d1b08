/*
 * Extracts one face from a font collection and hands it to JUCE as an ordinary single font held in
 * memory. The path runs from the face offsets in the collection header through each face's table
 * directory to its family names; the chosen face's tables are then copied into a new file image
 * with a directory of its own. A file that is already a single font skips all this and is loaded
 * whole. Every failure ends in a null typeface.
 */
#include "editor/EditorFontCollection.h"

#include <vector>

namespace
{
struct TableRecord
{
    juce::uint32 tag = 0, checksum = 0, offset = 0, length = 0;
};

// Packs four characters with the first in the highest byte, as readU32 delivers them: "name"
// becomes 0x6E616D65.
constexpr juce::uint32 fourCC (const char (&s)[5]) noexcept
{
    return ((juce::uint32) (juce::uint8) s[0] << 24) | ((juce::uint32) (juce::uint8) s[1] << 16)
         | ((juce::uint32) (juce::uint8) s[2] << 8) | (juce::uint32) (juce::uint8) s[3];
}

juce::uint32 readU32 (juce::InputStream& in) { return (juce::uint32) in.readIntBigEndian(); }
juce::uint16 readU16 (juce::InputStream& in) { return (juce::uint16) in.readShortBigEndian(); }

// Fills tables from the directory at byte position at. The record offsets count from the start of
// the file, not from the directory, so they can be used for seeking as they are. On false,
// sfntVersion and tables may be partly overwritten.
bool readTableDirectory (juce::FileInputStream& in, juce::int64 at, juce::uint32& sfntVersion,
                         std::vector<TableRecord>& tables)
{
    const auto fileSize = in.getTotalLength();

    if (! in.setPosition (at) || at + 12 > fileSize)
        return false;

    sfntVersion = readU32 (in);
    const auto numTables = readU16 (in);
    // The three search fields are skipped here; buildSingleFont computes them afresh.
    in.skipNextBytes (6);

    if (numTables == 0 || numTables > 256 || at + 12 + 16 * (juce::int64) numTables > fileSize)
        return false;

    tables.clear();

    for (int i = 0; i < numTables; ++i)
    {
        TableRecord r;
        r.tag = readU32 (in);
        r.checksum = readU32 (in);
        r.offset = readU32 (in);
        r.length = readU32 (in);

        // Summed in 64 bits, since two large 32-bit values could wrap round and pass the check.
        if ((juce::int64) r.offset + (juce::int64) r.length > fileSize)
            return false;

        tables.push_back (r);
    }

    return true;
}

/** The family names (ids 1 and 16) of a face's name table, in any language. */
juce::StringArray readFamilyNames (juce::FileInputStream& in, const std::vector<TableRecord>& tables)
{
    juce::StringArray names;

    for (const auto& t : tables)
    {
        if (t.tag != fourCC ("name") || t.length < 6 || t.length > 1 << 20)
            continue;

        juce::MemoryBlock block;
        in.setPosition (t.offset);

        // A short read ends the search with the names found so far.
        if (in.readIntoMemoryBlock (block, (ssize_t) t.length) != (size_t) t.length)
            return names;

        juce::MemoryInputStream table (block, false);
        table.skipNextBytes (2);
        const auto count = readU16 (table);
        const auto stringOffset = readU16 (table);

        for (int i = 0; i < count && table.getNumBytesRemaining() >= 12; ++i)
        {
            const auto platform = readU16 (table);
            const auto encoding = readU16 (table);
            table.skipNextBytes (2);
            const auto nameId = readU16 (table);
            const auto length = readU16 (table);
            const auto offset = readU16 (table);

            // Offset and length come from the file, so the string must end inside the block before
            // its bytes are touched.
            if ((nameId != 1 && nameId != 16) || (size_t) stringOffset + offset + length > block.getSize())
                continue;

            const auto* bytes = static_cast<const juce::uint8*> (block.getData()) + stringOffset + offset;

            if (platform == 3 || platform == 0)
            {
                juce::String s;

                // Two bytes make one big-endian UTF-16 unit; an odd last byte is ignored.
                for (int c = 0; c + 1 < length; c += 2)
                    s += (juce::juce_wchar) ((bytes[c] << 8) | bytes[c + 1]);

                names.add (s);
            }
            else if (platform == 1 && encoding == 0)
            {
                names.add (juce::String (reinterpret_cast<const char*> (bytes), (size_t) length));
            }
        }
    }

    return names;
}

/** A stand-alone font file made of one face's tables, so that FreeType sees a single font. */
juce::MemoryBlock buildSingleFont (juce::FileInputStream& in, juce::uint32 sfntVersion,
                                   const std::vector<TableRecord>& tables)
{
    const auto numTables = (juce::uint16) tables.size();
    juce::uint16 entrySelector = 0;

    // Finds the largest power of two not above numTables. For 17 tables entrySelector ends at 4,
    // searchRange is 16 * 16 = 256 and rangeShift is 272 - 256 = 16.
    while ((2u << entrySelector) <= numTables)
        ++entrySelector;

    const auto searchRange = (juce::uint16) ((1u << entrySelector) * 16);
    const auto rangeShift = (juce::uint16) (numTables * 16 - searchRange);

    size_t total = 12 + 16 * (size_t) numTables;

    // Each table is padded to a multiple of four bytes, so a length of 10 takes 12.
    for (const auto& t : tables)
        total += ((size_t) t.length + 3) & ~(size_t) 3;

    // Zeroed, so the padding between tables needs no writing.
    juce::MemoryBlock out (total, true);
    auto* data = static_cast<juce::uint8*> (out.getData());

    auto put16 = [] (juce::uint8* p, juce::uint16 v) { p[0] = (juce::uint8) (v >> 8); p[1] = (juce::uint8) v; };
    auto put32 = [] (juce::uint8* p, juce::uint32 v) {
        p[0] = (juce::uint8) (v >> 24);
        p[1] = (juce::uint8) (v >> 16);
        p[2] = (juce::uint8) (v >> 8);
        p[3] = (juce::uint8) v;
    };

    put32 (data, sfntVersion);
    put16 (data + 4, numTables);
    put16 (data + 6, searchRange);
    put16 (data + 8, entrySelector);
    put16 (data + 10, rangeShift);

    size_t position = 12 + 16 * (size_t) numTables;

    for (size_t i = 0; i < tables.size(); ++i)
    {
        const auto& t = tables[i];
        auto* record = data + 12 + 16 * i;
        put32 (record, t.tag);
        put32 (record + 4, t.checksum);
        // Only the offset changes, as the table moves; its bytes are copied unaltered, so tag,
        // checksum and length carry over.
        put32 (record + 8, (juce::uint32) position);
        put32 (record + 12, t.length);

        in.setPosition (t.offset);

        // The empty block makes typefaceFromData return null.
        if (in.read (data + position, (int) t.length) != (int) t.length)
            return {};

        position += ((size_t) t.length + 3) & ~(size_t) 3;
    }

    return out;
}

juce::Typeface::Ptr typefaceFromData (const juce::MemoryBlock& data)
{
    if (data.isEmpty())
        return nullptr;

    auto typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());

    // A typeface without a name counts as a failed load too.
    if (typeface == nullptr || typeface->getName().isEmpty())
        return nullptr;

    return typeface;
}

} // namespace

juce::Typeface::Ptr loadTypefaceFromCollection (const juce::File& file, const juce::String& preferredFamily)
{
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.getTotalLength() < 12)
        return nullptr;

    const auto tag = readU32 (in);

    if (tag != fourCC ("ttcf"))
    {
        // These tags open a single font, which needs no rebuilding; anything else is rejected.
        if (tag != 0x00010000u && tag != fourCC ("OTTO") && tag != fourCC ("true"))
            return nullptr;

        juce::MemoryBlock whole;
        file.loadFileAsData (whole);
        return typefaceFromData (whole);
    }

    in.skipNextBytes (4);
    const auto numFonts = readU32 (in);

    // The limit bounds the offsets read below when the count is nonsense.
    if (numFonts == 0 || numFonts > 64)
        return nullptr;

    std::vector<juce::uint32> faceOffsets;

    for (juce::uint32 i = 0; i < numFonts; ++i)
        faceOffsets.push_back (readU32 (in));

    std::vector<TableRecord> tables;
    juce::uint32 sfntVersion = 0;
    int chosen = -1;

    // Stops after the first face with a matching name; a face whose directory can't be read is
    // passed over.
    for (size_t i = 0; i < faceOffsets.size() && chosen < 0; ++i)
        if (readTableDirectory (in, faceOffsets[i], sfntVersion, tables))
            for (const auto& name : readFamilyNames (in, tables))
                if (name.startsWith (preferredFamily))
                    chosen = (int) i;

    // Read again because the search leaves behind the directory of the last face it tried. Without
    // a match chosen is still -1, and jmax turns that into face 0.
    if (! readTableDirectory (in, faceOffsets[(size_t) juce::jmax (chosen, 0)], sfntVersion, tables))
        return nullptr;

    return typefaceFromData (buildSingleFont (in, sfntVersion, tables));
}
