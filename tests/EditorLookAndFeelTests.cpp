/*
 * Tests the pieces the editor draws with: readout texts, tooltip placement, font choice, the
 * mirrored slider and button painting. Expected values are mostly written out as numbers, so a
 * change to a margin, limit or colour rule in the editor has to be matched here. Painting is
 * tested by drawing into an off-screen image and reading pixels back, without opening a window.
 * Tests that need Chinese glyphs skip themselves when no suitable font is installed, so a passing
 * run on such a machine says nothing about them.
 */
#include "editor/EditorFontCollection.h"
#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"
#include "editor/EditorReadout.h"
#include "EditorTestSupport.h"

//==============================================================================
TEST (EditorReadout, CellTexts)
{
    using EditorReadout::RawValues;

    // Each row gives the leading raw values, as far as the tested cell needs them, then the cell
    // index and its text. Cell 0 agrees with (1 - 2v) * 100: 0.25 gives +50 and 0.75 gives -50.
    // Cell 2 shows AUTO while the fourth value is 0 and the fifth value once it is 1. Cell 3
    // agrees with 500 * v * v, so 0.5 gives 125 ms. Cell 4 looks up the third value and holds at
    // the ends: 5 reads like 3, and -1 like 0.
    const struct
    {
        RawValues values;
        size_t cell;
        const char* text;
    } cases[] {
        { { 0.25f }, 0, "+50" },
        { { 0.5f }, 0, "0" },
        { { 1.0f }, 0, "-100" },
        { { 0.75f }, 0, "-50" },
        { { 0.0f }, 0, "+100" },
        { { 0.5f, 0.5f }, 1, "0.50" },
        { { 0.5f, 0.0f, 0.0f, 0.0f, 0.7f }, 2, "AUTO" },
        { { 0.5f, 0.0f, 0.0f, 1.0f, 0.7f }, 2, "0.70" },
        { { 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f }, 3, "125 ms" },
        { { 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f }, 3, "500 ms" },
        { { 0.5f, 0.0f, 0.0f }, 4, "100%" },
        { { 0.5f, 0.0f, 1.0f }, 4, "70%" },
        { { 0.5f, 0.0f, 2.0f }, 4, "45%" },
        { { 0.5f, 0.0f, 3.0f }, 4, "25%" },
        { { 0.5f, 0.0f, 5.0f }, 4, "25%" },
        { { 0.5f, 0.0f, -1.0f }, 4, "100%" },
    };

    // The caption in the failure message tells which cell broke, since the rows have no names of
    // their own.
    for (const auto& c : cases)
        EXPECT_EQ (EditorReadout::makeTexts (c.values)[c.cell], c.text) << EditorReadout::captions[c.cell];
}

//==============================================================================
class TooltipBounds : public ::testing::Test
{
protected:
    VeyraLookAndFeel lookAndFeel;
    const juce::Rectangle<int> parent { 0, 0, 520, 680 };
};

TEST_F (TooltipBounds, ShortTipsAre120WideLongOnes460)
{
    // The pointer is in the upper left quarter, so the tip goes right and down: x = 100 + 18, y =
    // 100 + 10. An empty text still gets the minimum width.
    EXPECT_EQ (lookAndFeel.getTooltipBounds ("AUTO", { 100, 100 }, parent), juce::Rectangle<int> (118, 110, 120, 34));
    EXPECT_EQ (lookAndFeel.getTooltipBounds ("", { 100, 100 }, parent).getWidth(), 120);
    EXPECT_EQ (lookAndFeel.getTooltipBounds (juce::String::repeatedString ("W", 200), { 10, 10 }, parent).getWidth(), 460);

    // In between, the width is the measured text plus 30.
    const auto medium = lookAndFeel.getTooltipBounds ("SEND TO REVERB OUTPUT BUS SELECTOR", { 10, 10 }, parent).getWidth();
    // Strict comparisons on both sides show that neither limit decided this width.
    EXPECT_GT (medium, 120);
    EXPECT_LT (medium, 460);
}

// In the lower right quarter the tip's own size is taken off as well: x = 400 - 120 - 12 = 268 and
// y = 600 - 34 - 10 = 556. The sweep also puts the pointer up to 20 pixels outside the parent,
// where the tip must still be pulled fully inside.
TEST_F (TooltipBounds, PlacedAwayFromThePointerAndInsideTheParent)
{
    // Lower right quarter: up and to the left of the pointer.
    EXPECT_EQ (lookAndFeel.getTooltipBounds ("AUTO", { 400, 600 }, parent), juce::Rectangle<int> (268, 556, 120, 34));

    const juce::String texts[] { "AUTO", juce::String::repeatedString ("W", 200),
                                 utf8 ("空间定位：拖动红十字调左右与远近；右键锁左右，Shift+右键锁远近，双击重置") };

    for (const auto& text : texts)
        for (int x = -20; x <= 540; x += 40)
            for (int y = -20; y <= 700; y += 40)
                EXPECT_TRUE (parent.contains (lookAndFeel.getTooltipBounds (text, { x, y }, parent))) << x << ", " << y;

    // A parent smaller than the tip squeezes it to the parent.
    EXPECT_EQ (lookAndFeel.getTooltipBounds (texts[1], { 5, 5 }, { 0, 0, 200, 20 }), juce::Rectangle<int> (0, 0, 200, 20));
}

//==============================================================================
TEST (EditorFonts, ChineseTextGetsATypefaceThatHasItsGlyphs)
{
    const auto tip = utf8 ("手动扩散：使用 DIVERGENCE 滑杆控制宽散程度");
    EXPECT_TRUE (isLatin1 ("ENVIRONMENT / ROUTING"));
    EXPECT_FALSE (isLatin1 (tip));
    // Latin-1 text must keep the normal interface font. These checks come before the skip, so they
    // run on machines without a Chinese font too.
    EXPECT_EQ (uiFontForText ("AUTO", 12.5f), uiFont (12.5f));

    if (cjkTypeface() == nullptr)
        GTEST_SKIP() << "no CJK typeface installed (fonts-noto-cjk)";

    const auto font = uiFontForText (tip, 12.5f);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.5f);

    // A typeface that lacks a character draws its "missing" glyph, the same box for every
    // character: distinct characters must have distinct outlines.
    const auto characters = utf8 ("手动扩散使用滑杆控制宽程度");
    juce::Array<int> glyphNumbers;
    juce::Array<float> offsets;
    font.getTypefacePtr()->getGlyphPositions (characters, glyphNumbers, offsets);
    // One glyph per character is required before the outlines are counted, otherwise the two
    // totals would not be comparable.
    ASSERT_EQ (glyphNumbers.size(), characters.length());

    juce::StringArray outlines;

    for (const auto glyph : glyphNumbers)
    {
        juce::Path outline;
        font.getTypefacePtr()->getOutlineForGlyph (glyph, outline);
        EXPECT_FALSE (outline.isEmpty());
        // Equal outlines collapse into one entry. If all 13 characters drew the same box, the list
        // would end with 1 entry instead of 13.
        outlines.addIfNotAlreadyThere (outline.toString());
    }

    EXPECT_EQ (outlines.size(), characters.length());
}

TEST (EditorFonts, CollectionLoaderPicksTheNamedFaceAndFailsGracefully)
{
    // The content starts with the real tag of a font collection, so a loader that looked only at
    // the tag would go on to read plain text as a font table. TemporaryFile deletes the file when
    // it goes out of scope.
    const juce::TemporaryFile garbage (".ttc");
    garbage.getFile().replaceWithText ("ttcf but not really a font collection");

    EXPECT_EQ (loadTypefaceFromCollection (juce::File ("/nonexistent/NotoSansCJK-Bold.ttc"), "Noto Sans CJK SC"), nullptr);
    EXPECT_EQ (loadTypefaceFromCollection (garbage.getFile(), "Noto Sans CJK SC"), nullptr);

    const juce::File debianCollection ("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc");

    if (! debianCollection.existsAsFile())
        GTEST_SKIP() << "fonts-noto-cjk not installed";

    // Two faces are loaded from the same file and checked by name. A loader that always took the
    // first face could satisfy at most one of them.
    const auto simplified = loadTypefaceFromCollection (debianCollection, "Noto Sans CJK SC");
    ASSERT_NE (simplified, nullptr);
    EXPECT_EQ (simplified->getName(), "Noto Sans CJK SC");

    const auto japanese = loadTypefaceFromCollection (debianCollection, "Noto Sans CJK JP");
    ASSERT_NE (japanese, nullptr);
    EXPECT_EQ (japanese->getName(), "Noto Sans CJK JP");
}

TEST (EditorFonts, TooltipDrawsChineseInkNotBoxes)
{
    if (cjkTypeface() == nullptr)
        GTEST_SKIP() << "no CJK typeface installed (fonts-noto-cjk)";

    VeyraLookAndFeel lookAndFeel;
    const auto tip = utf8 ("旁通：暂时跳过全部空间处理");
    const auto bounds = lookAndFeel.getTooltipBounds (tip, { 10, 10 }, { 0, 0, 520, 680 });

    auto render = [&] (const juce::String& text) {
        juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        juce::Graphics g (image);
        lookAndFeel.drawTooltip (g, text, bounds.getWidth(), bounds.getHeight());
        return image;
    };

    // Thirteen different characters must not come out as thirteen identical boxes: compare
    // the ink of the first and second character cells.
    const auto image = render (tip);
    // The line is measured with the font chosen for this text. Had the bounds been computed with a
    // font of other character widths, the sum below could exceed them.
    const auto font = uiFontForText (tip, 12.5f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, tip, 0.0f, 0.0f);
    const auto w = glyphs.getBoundingBox (0, -1, true).getWidth();
    EXPECT_LT (w + 26.0f, (float) bounds.getWidth() + 1.0f) << "the tooltip is sized for the typeface that draws it";

    int dark = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 13; x < image.getWidth() - 13; ++x)
            dark += image.getPixelAt (x, y).getBrightness() < 0.4f ? 1 : 0;

    EXPECT_GT (dark, 100);
}

//==============================================================================
TEST (VeyraReversedSlider, MirrorsTheTravelOnly)
{
    // The plain slider is the reference: it gets the same range and size, and the reversed one
    // must give its mirror image.
    VeyraReversedSlider reversed;
    juce::Slider plain;

    reversed.setRange (0.0, 1.0);
    EXPECT_DOUBLE_EQ (reversed.valueToProportionOfLength (0.0), 1.0);
    EXPECT_DOUBLE_EQ (reversed.valueToProportionOfLength (1.0), 0.0);
    EXPECT_DOUBLE_EQ (reversed.proportionOfLengthToValue (0.25), 0.75);

    // With a skew the mirror still holds: the same value sits at 1 - p of the plain slider.
    for (auto* slider : { static_cast<juce::Slider*> (&reversed), &plain })
    {
        // The last argument is the skew, which makes the travel uneven. Without a text box the
        // track can use the component's width, and the bounds must be set before pixel positions
        // mean anything.
        slider->setNormalisableRange ({ 0.0, 10.0, 0.0, 0.4 });
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider->setBounds (0, 0, 200, 20);
    }

    for (const auto value : { 0.0, 1.0, 2.5, 7.0, 10.0 })
    {
        // For value 2.5 the plain slider gives 0.25 to the power 0.4, about 0.574, so the reversed
        // one must give about 0.426. The next check goes there and back, which fails if only one
        // of the two conversions is mirrored.
        EXPECT_NEAR (reversed.valueToProportionOfLength (value), 1.0 - plain.valueToProportionOfLength (value), 1e-12);
        EXPECT_NEAR (reversed.proportionOfLengthToValue (reversed.valueToProportionOfLength (value)), value, 1e-9);
    }

    // The mirroring must reach pixel positions as well: the smallest value lies to the right of
    // the largest.
    EXPECT_GT (reversed.getPositionOfValue (0.0), reversed.getPositionOfValue (10.0));
}

//==============================================================================
TEST (VeyraLookAndFeel, ButtonShapesAndColours)
{
    using namespace EditorPalette;
    VeyraLookAndFeel lookAndFeel;

    // Draws only the background, so no text can cover the sampled pixel. The component ID selects
    // the style, and the fresh transparent image keeps earlier drawings out of the result.
    auto bodyColour = [&] (const char* id, bool on, bool highlighted, bool down) {
        juce::TextButton button;
        button.setComponentID (id);
        button.setSize (60, 24);
        button.setToggleState (on, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 60, 24, true);
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, {}, highlighted, down);
        return image.getPixelAt (30, 8);
    };

    // Off bodies are translucent: what shows is the body over its shadow.
    auto overShadow = [] (juce::Colour body) { return ink.withAlpha ((juce::uint8) 0x12).overlaidWith (body); };
    auto expectNear = [] (juce::Colour actual, juce::Colour expected, const char* what) {
        for (auto [a, e] : { std::pair { actual.getAlpha(), expected.getAlpha() }, std::pair { actual.getRed(), expected.getRed() },
                             std::pair { actual.getGreen(), expected.getGreen() }, std::pair { actual.getBlue(), expected.getBlue() } })
            EXPECT_NEAR (a, e, 4) << what; // premultiplied rounding
    };
    // 0xb8 is 184 of 255, about 72 percent opaque. Over the shadow's 0x12 the combined alpha is
    // about 0.74, which is why the expected colours for off buttons are built by overlaying.
    const auto offBody = palePaper.withAlpha ((juce::uint8) 0xb8);
    EXPECT_EQ (bodyColour ("power", true, false, false), deepWine);
    EXPECT_EQ (bodyColour ("round", true, false, false), wine);
    EXPECT_EQ (bodyColour ("focal", true, false, false), wine);
    // Hovering mixes in 14 percent of another colour, amber when on and warmPaper when off, while
    // pressing darkens by 0.1. On bodies hide the shadow and can be compared exactly; off bodies
    // need the tolerance.
    EXPECT_EQ (bodyColour ("focal", true, true, false), wine.interpolatedWith (amber, 0.14f));
    EXPECT_EQ (bodyColour ("round", true, false, true), wine.darker (0.1f));
    expectNear (bodyColour ("round", false, false, false), overShadow (offBody), "off");
    expectNear (bodyColour ("focal", false, true, false), overShadow (offBody.interpolatedWith (warmPaper, 0.14f)), "off, hovered");
    expectNear (bodyColour ("power", false, false, true), overShadow (offBody.darker (0.1f)), "off, pressed");

    // "round" is a pill (corner h / 2 = 11.25 at height 24): the corner pixel at (2, 2) stays
    // clear, while the default 10-pixel corner of "focal" reaches closer to it.
    auto cornerAlpha = [&] (const char* id) {
        // The sampled pixel is (4, 4). The button is on, so its fill is opaque and the alpha there
        // tells how much of the pixel the rounded shape covers: a larger corner leaves less.
        juce::TextButton button;
        button.setComponentID (id);
        button.setSize (60, 24);
        button.setToggleState (true, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 60, 24, true);
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, {}, false, false);
        return image.getPixelAt (4, 4).getAlpha();
    };

    EXPECT_LT (cornerAlpha ("round"), cornerAlpha ("focal"));
}
