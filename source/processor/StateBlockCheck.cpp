/*
 * Screens a block of saved state before its text goes to an XML parser. isSafeStateBlock takes the
 * text length from the block's header, then applies three checks in order: strict UTF-8, no "<?"
 * or "<!" after an optional leading declaration, and complete references. The first failure
 * refuses the block. Only the text before the first NUL is examined, and it is viewed in place,
 * not copied.
 */
#include "processor/StateBlockCheck.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace
{
/** Shortest-form UTF-8 without surrogates, up to the first NUL. */
bool isStrictUtf8 (const unsigned char* text, int length) noexcept
{
    for (int i = 0; i < length && text[i] != 0;)
    {
        const auto lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra;
        uint32_t c, minimum;
        // 0xc0 and 0xc1 fall through to the refusal, as they could only encode values below 0x80.
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            c = lead & 0x1fu;
            minimum = 0x80;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            c = lead & 0x0fu;
            minimum = 0x800;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            c = lead & 0x07u;
            minimum = 0x10000;
        }
        else
            return false;

        // The last continuation byte must lie inside the text: with length 3, a three-byte lead at
        // index 1 needs index 3 and is refused.
        if (i + extra >= length)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = text[i + k];
            // A NUL inside a sequence fails here too, so the text never ends halfway through a
            // character.
            if ((next & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3fu);
        }

        // The minimum catches overlong forms: e0 80 80 decodes to 0, below 0x800.
        if (c < minimum || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

/** Every '&' starts one of the five named entities or a complete numeric reference. */
bool referencesAreComplete (std::string_view body) noexcept
{
    for (auto amp = body.find ('&'); amp != std::string_view::npos; amp = body.find ('&', amp + 1))
    {
        const auto rest = body.substr (amp + 1);
        bool named = false;
        // compare clips to what is left, so a name cut off by the end simply does not match.
        for (const char* entity : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            named = named || rest.compare (0, std::strlen (entity), entity) == 0;
        if (named)
            continue;

        if (rest.empty() || rest[0] != '#')
            return false;

        const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
        size_t i = hex ? 2 : 1, digits = 0;
        while (i < rest.size() && (hex ? std::isxdigit ((unsigned char) rest[i]) : std::isdigit ((unsigned char) rest[i])))
        {
            ++i;
            ++digits;
        }
        // For "&#x41;" i stops at 4 on the semicolon with two digits; without it i equals the
        // size, which is tested before rest[i] is read.
        if (digits == 0 || digits > (hex ? 8u : 12u) || i >= rest.size() || rest[i] != ';')
            return false;
    }
    return true;
}
} // namespace

bool isSafeStateBlock (const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= 8)
        return true;

    const auto* bytes = static_cast<const unsigned char*> (data);
    // Compared in 64 bits, so a declared length of 0xffffffff stays large instead of turning
    // negative. A 108-byte block declaring 4000 yields 100.
    const auto length = (int) juce::jmin ((juce::int64) sizeInBytes - 8, (juce::int64) juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return true;

    const auto* text = bytes + 8;
    if (! isStrictUtf8 (text, length))
        return false;

    // The reader stops at the first NUL.
    const auto* end = std::find (text, text + length, (unsigned char) 0);
    const std::string_view view (reinterpret_cast<const char*> (text), (size_t) (end - text));

    auto from = view.find_first_not_of (" \t\r\n");
    if (from != std::string_view::npos && view.compare (from, 5, "<?xml") == 0)
    {
        const auto close = view.find ("?>", from + 5);
        if (close == std::string_view::npos)
            return false;
        from = close + 2;
    }
    else
    {
        // Also replaces the npos left by blank text, on which substr would throw inside a noexcept
        // function.
        from = 0;
    }

    const auto body = view.substr (from);
    if (body.find ("<?") != std::string_view::npos || body.find ("<!") != std::string_view::npos)
        return false;

    return referencesAreComplete (body);
}
