#include "KalmorFonts.h"

#include "KalmorFallbackTypeface.h"
#include "KalmorFontData.h"
#include "KalmorSymbolTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace
{
// How far the italic leans: about 12 degrees, close to what a browser synthesises.
constexpr float italicSlant = 0.21f;

/** The characters a font file maps, read with the FreeType that JUCE draws it with (it
    reads WOFF2 where it was built with Brotli, as Debian's is). Empty when it cannot read
    the file. */
std::vector<juce::juce_wchar> characterMap (const void* data, size_t size)
{
    std::vector<juce::juce_wchar> characters;
    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return characters;

    FT_Face face = nullptr;

    if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), static_cast<FT_Long> (size), 0, &face) == 0)
    {
        FT_UInt glyph = 0;

        for (auto c = FT_Get_First_Char (face, &glyph); glyph != 0; c = FT_Get_Next_Char (face, c, &glyph))
            characters.push_back (static_cast<juce::juce_wchar> (c));

        FT_Done_Face (face);
    }

    FT_Done_FreeType (library);
    std::sort (characters.begin(), characters.end());
    return characters;
}

bool drawsSomething (juce::Typeface& face)
{
    return face.getStringWidth ("A") > 0.0f;
}

/** Every face, built once; JUCE deletes it at shutdown with its own font caches. */
class FontSet : public juce::DeletedAtShutdown
{
public:
    FontSet()
    {
        // The body face: the platform's sans-serif where it can draw, else the page's own
        // monospaced face, so small texts never vanish on a machine without fonts.
        auto platformSans = juce::Font (10.0f).getTypefacePtr();
        bodyIsPlatform = platformSans != nullptr && drawsSomething (*platformSans);
        bodyFace = bodyIsPlatform ? platformSans
                                  : juce::Typeface::createSystemTypefaceFor (KalmorFontData::ibmplexmonoregular_woff2,
                                                                             static_cast<size_t> (KalmorFontData::ibmplexmonoregular_woff2Size));

        symbolFace = new KalmorFallbackTypeface ("Kalmor Symbols", "Regular", { { new KalmorSymbolTypeface(), KalmorSymbolTypeface::characters() }, { bodyFace, {} } }, 0.0f);

        const auto* data = KalmorFontData::redaction10latin400normal_woff2;
        const auto size = static_cast<size_t> (KalmorFontData::redaction10latin400normal_woff2Size);
        auto displayCharacters = characterMap (data, size);
        juce::Typeface::Ptr embedded;

        if (! displayCharacters.empty())
            embedded = juce::Typeface::createSystemTypefaceFor (data, size);

        embeddedDisplay = embedded != nullptr && drawsSomething (*embedded);

        std::vector<KalmorFallbackTypeface::Source> sources;

        if (embeddedDisplay)
            sources.push_back ({ embedded, std::move (displayCharacters) });

        sources.push_back ({ new KalmorSymbolTypeface(), KalmorSymbolTypeface::characters() });
        sources.push_back ({ bodyFace, {} });

        // Our own family names: JUCE caches rendered glyphs by family and style, so these
        // must not collide with an installed font's.
        displayFace = new KalmorFallbackTypeface ("Kalmor Display", "Regular", sources, 0.0f);
        italicFace = new KalmorFallbackTypeface ("Kalmor Display", "Italic", sources, italicSlant);
    }

    ~FontSet() override { clearSingletonInstance(); }

    juce::Typeface::Ptr displayFace, italicFace, symbolFace, bodyFace;
    bool bodyIsPlatform = true;
    bool embeddedDisplay = false;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (FontSet)
};

JUCE_IMPLEMENT_SINGLETON (FontSet)

juce::Font fontOf (const juce::Typeface::Ptr& face, float height)
{
    return juce::Font (face).withHeight (std::max (0.0f, height));
}
} // namespace

namespace kalmor::fonts
{
juce::Font display (float height, bool italic)
{
    auto& set = *FontSet::getInstance();
    return fontOf (italic ? set.italicFace : set.displayFace, height);
}

juce::Font body (float height)
{
    auto& set = *FontSet::getInstance();

    // Left to JUCE by name where the platform draws, so it stays the platform's own default.
    if (set.bodyIsPlatform)
        return juce::Font (std::max (0.0f, height));

    return fontOf (set.bodyFace, height);
}

juce::Font symbols (float height)
{
    return fontOf (FontSet::getInstance()->symbolFace, height);
}

bool displayFaceIsEmbedded()
{
    return FontSet::getInstance()->embeddedDisplay;
}
} // namespace kalmor::fonts
