/*
 * Supplies the editor's fonts and finds a typeface for text the default one can't draw.
 * uiFontForText sends Latin-1 text straight to uiFont and asks cjkTypeface for the rest. That
 * search goes from preferred installed families, through Noto collection files loaded by path, to
 * last-resort families, and its result is kept for the life of the process.
 */
#include "editor/EditorFonts.h"

#include "editor/EditorFontCollection.h"

namespace
{
juce::Font namedFont (const juce::String& family, const juce::String& style, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (family, style, height));
#else
    return juce::Font (family, style, height);
#endif
}

/** Families this JUCE can load by name that draw Chinese, best first; the last two come with
    Windows. */
const char* const namedCjkFamilies[] { "Noto Sans CJK SC", "Noto Sans SC", "Source Han Sans SC",
                                       "Source Han Sans CN", "Microsoft YaHei UI", "Microsoft YaHei" };
// Tried only after the Noto collections, so a collection that loads wins over these even when they
// are installed.
const char* const lastResortCjkFamilies[] { "Droid Sans Fallback", "WenQuanYi Micro Hei",
                                            "WenQuanYi Zen Hei", "AR PL UMing CN" };

// The order of wanted decides, not that of installed; n is deduced from the array. Empty when none
// is installed.
template <size_t n>
juce::String firstInstalledFamily (const juce::StringArray& installed, const char* const (&wanted)[n])
{
    for (auto* name : wanted)
        if (installed.contains (name))
            return name;

    return {};
}

// Lists candidate files without opening them; the caller tries them in this order.
juce::Array<juce::File> notoCjkCollections()
{
    juce::Array<juce::File> found;

    // Where Debian, Fedora and Arch install them; a bold face first, as uiFont is always bold.
    for (auto* dir : { "/usr/share/fonts/opentype/noto", "/usr/share/fonts/google-noto-cjk",
                       "/usr/share/fonts/noto-cjk", "/usr/share/fonts/opentype/noto-cjk" })
        for (auto* name : { "NotoSansCJK-Bold.ttc", "NotoSansCJK-Regular.ttc" })
        {
            const juce::File f (juce::String (dir) + "/" + name);

            if (f.existsAsFile())
                found.add (f);
        }

    // The recursive scan of whole font trees is slower, so it runs only when the fixed places hold
    // nothing. It takes files in the order the iterator yields them, with no preference for bold.
    if (found.isEmpty())
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

        for (const auto& root : { juce::File ("/usr/share/fonts"), juce::File ("/usr/local/share/fonts"),
                                  home.getChildFile (".local/share/fonts"), home.getChildFile (".fonts") })
            if (root.isDirectory())
                for (const auto& entry : juce::RangedDirectoryIterator (root, true, "NotoSansCJK*.ttc"))
                    found.add (entry.getFile());
    }

    return found;
}
} // namespace

juce::Font uiFont (float height, bool bold)
{
    juce::ignoreUnused (bold);
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, juce::Font::bold));
#else
    return juce::Font (height, juce::Font::bold);
#endif
}

juce::Font codeFont (float height)
{
    const auto limited = juce::jlimit (0.1f, 10000.0f, height);
    return namedFont (juce::Font::getDefaultMonospacedFontName(), "Bold", limited);
}

// Empty text counts as Latin-1, and the loop stops at the first character above 0xff.
bool isLatin1 (const juce::String& text) noexcept
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() > 0xff)
            return false;

    return true;
}

//==============================================================================
juce::Typeface::Ptr cjkTypeface()
{
    // The static also keeps a null result, so a font installed later is not noticed until the
    // process restarts.
    static const juce::Typeface::Ptr typeface = []() -> juce::Typeface::Ptr {
        const auto installed = juce::Font::findAllTypefaceNames();

        // The 12.0f only serves to obtain the typeface; uiFontForText sets the real height.
        if (const auto name = firstInstalledFamily (installed, namedCjkFamilies); name.isNotEmpty())
            return namedFont (name, "Bold", 12.0f).getTypefacePtr();

        // A file that fails to load gives null and the next one is tried.
        for (const auto& file : notoCjkCollections())
            if (auto loaded = loadTypefaceFromCollection (file, "Noto Sans CJK SC"))
                return loaded;

        if (const auto name = firstInstalledFamily (installed, lastResortCjkFamilies); name.isNotEmpty())
            return namedFont (name, "Bold", 12.0f).getTypefacePtr();

        return nullptr;
    }();

    return typeface;
}

juce::Font uiFontForText (const juce::String& text, float height)
{
    // Checked first, so an editor showing only Latin-1 text never starts the typeface search.
    if (isLatin1 (text))
        return uiFont (height);

    if (auto typeface = cjkTypeface())
    {
#if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions (typeface).withHeight (height));
#else
        return juce::Font (typeface).withHeight (height);
#endif
    }

    return uiFont (height);
}
