/*
 * Checks the editor's layout by measuring rectangles instead of comparing pictures. The fixture
 * gathers two lists in window coordinates, where caption text lands and where the visible controls
 * are, and its tests resize the editor first and then compare the entries. Children keep the units
 * of a 520 wide window and are shown scaled, so fonts and lengths read from a child are multiplied
 * by width / 520. The canvas geometry tests open no editor: they compare the points and rectangles
 * that geometryFor returns for a given size, pan and depth.
 */
#include "editor/EditorFonts.h"
#include "EditorTestSupport.h"

// Nothing overlaps at the smallest, default and largest window sizes: every caption's text
// clears every visible control, and every button's text fits its button unsqueezed.
namespace
{
struct Caption
{
    juce::String text;
    juce::Rectangle<float> textArea; // window coordinates
};

/** Where a single line of text lands inside an area, drawn with the given justification. */
juce::Rectangle<float> textArea (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                 juce::Justification justification)
{
    // Text wider than the area is cut to the area's width, so the result never shows an overflow.
    // A check that the text fits must compare the raw string width, as the button and lock badge
    // checks do. Text 50 wide, right-justified in an area 80 wide, starts 30 from its left edge.
    const auto width = juce::jmin (font.getStringWidthFloat (text), area.getWidth());
    return justification.appliedToRectangle (juce::Rectangle<float> (width, font.getHeight()), area);
}

juce::Rectangle<float> inWindow (juce::Component& editor, juce::Component& child)
{
    // getLocalArea applies the child's position and transform, so the result is already in window
    // pixels and must not be multiplied by the scale again.
    return editor.getLocalArea (&child, child.getLocalBounds().toFloat());
}

// All three keep the proportions of 520 x 680: 468 / 520 and 612 / 680 are both 0.9, 624 / 520 and
// 816 / 680 are both 1.2.
const struct
{
    int width, height;
} sizes[] { { 468, 612 }, { 520, 680 }, { 624, 816 } };
} // namespace

class EditorLayout : public EditorFixture
{
protected:
    std::vector<Caption> captions()
    {
        const auto scale = (float) editor->getWidth() / 520.0f;
        std::vector<Caption> all;

        for (auto* label : { &probe.titleLabel(), &probe.subtitleLabel(), &probe.statusLabel(), &probe.panLabel(),
                             &probe.depthLabel(), &probe.divergenceLabel(), &probe.delayTimeLabel(), &probe.delayLevelLabel(),
                             &probe.environmentLabel(), &probe.inputLabel(), &probe.outputLabel() })
        {
            // The label reports its font in unscaled units, while the area below comes back in
            // window pixels. At width 624 a font 10 high therefore counts as 12.
            const auto font = label->getFont().withHeight (label->getFont().getHeight() * scale);
            const auto area = inWindow (*editor, *label).reduced ((float) label->getBorderSize().getLeft() * scale, 0.0f);
            all.push_back ({ label->getText(), textArea (font, label->getText(), area, label->getJustificationType()) });
        }

        const auto toWindow = juce::AffineTransform::scale (scale);

        // Painted texts are not components, so no transform reaches them through getLocalArea:
        // both the font and the area have to be scaled here.
        for (const auto& painted : editor->paintedTexts())
            all.push_back ({ painted.text, textArea (painted.font.withHeight (painted.font.getHeight() * scale), painted.text,
                                                     painted.area.transformedBy (toWindow), painted.justification) });

        return all;
    }

    std::vector<std::pair<juce::String, juce::Rectangle<float>>> controls()
    {
        std::vector<std::pair<juce::String, juce::Rectangle<float>>> all;

        for (auto* child : editor->getChildren())
        {
            // The canvas is none of the three JUCE control types and is added by address. Labels
            // match nothing here, so a caption is not compared with its own label's bounds.
            const auto isControl = dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::Slider*> (child) != nullptr
                                || dynamic_cast<juce::ComboBox*> (child) != nullptr || child == &probe.canvas();

            if (isControl && child->isVisible())
                all.emplace_back (child->getTitle(), inWindow (*editor, *child));
        }

        return all;
    }
};

TEST_F (EditorLayout, NoCaptionTextCrossesAControlAtAnySize)
{
    for (const auto& size : sizes)
    {
        // setSize lays the children out before it returns, so both lists must be gathered after
        // it, and again for each size.
        editor->setSize (size.width, size.height);
        const auto allControls = controls();
        // Without a lower bound, an empty list would let the loops below pass without comparing
        // anything.
        ASSERT_GE (allControls.size(), 17u);

        for (const auto& caption : captions())
        {
            // A caption pushed out of the window would clear every control, so it must also lie
            // inside the window.
            EXPECT_TRUE (editor->getLocalBounds().toFloat().contains (caption.textArea)) << caption.text;

            for (const auto& [name, bounds] : allControls)
                EXPECT_FALSE (caption.textArea.intersects (bounds))
                    << "\"" << caption.text << "\" crosses " << name << " at " << size.width << " x " << size.height;
        }

        // Painted captions clear each other too (the hint and the canvas panel's title share a row).
        const auto all = captions();
        // Starting j at i + 1 takes each pair once and keeps a text from being compared with
        // itself. Pairs with an empty text are accepted, since nothing is drawn for it.
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size(); ++j)
                EXPECT_FALSE (all[i].textArea.intersects (all[j].textArea) && all[i].text.isNotEmpty() && all[j].text.isNotEmpty())
                    << "\"" << all[i].text << "\" and \"" << all[j].text << "\" at " << size.width << " x " << size.height;
    }
}

TEST_F (EditorLayout, EveryButtonTextFitsUnsqueezedAtAnySize)
{
    for (const auto& size : sizes)
    {
        editor->setSize (size.width, size.height);
        const auto scale = (float) editor->getWidth() / 520.0f;

        for (auto* child : editor->getChildren())
        {
            auto* button = dynamic_cast<juce::TextButton*> (child);
            if (button == nullptr)
                continue;

            // The look and feel draws the text in the button less 7 pixels each side.
            const auto font = uiFont ((button->getComponentID() == "focal" ? 10.5f : 10.0f) * scale);
            // The 14 is in the button's own units, so it comes off before scaling. A button 60
            // wide at scale 1.2 leaves (60 - 14) * 1.2 = 55.2 pixels; subtracting after scaling
            // would give 58.
            const auto room = ((float) button->getWidth() - 14.0f) * scale;
            EXPECT_LE (font.getStringWidthFloat (button->getButtonText()), room)
                << button->getButtonText() << " at " << size.width << " x " << size.height;
            EXPECT_LE (font.getHeight(), ((float) button->getHeight() - 4.0f) * scale) << button->getButtonText();
        }
    }
}

//==============================================================================
TEST (CanvasGeometry, ScalePointersStandAtTheSource)
{
    for (auto pan : { 0.0f, 0.1f, 0.5f, 0.77f, 1.0f })
        for (auto depth : { 0.0f, 0.3f, 0.5f, 1.0f })
        {
            // Pan and depth vary independently, so a pointer that followed the wrong axis would
            // miss the source in most combinations.
            const auto g = VeyraSpatialCanvas::geometryFor (480.0f, 182.0f, pan, depth);
            EXPECT_FLOAT_EQ (g.depthPointerY, g.source.y) << pan << ", " << depth;
            EXPECT_FLOAT_EQ (g.panPointerX, g.source.x) << pan << ", " << depth;
            // The scales span the source's whole travel.
            EXPECT_FLOAT_EQ (g.leftScale.getY(), g.inner.getY());
            EXPECT_FLOAT_EQ (g.leftScale.getBottom(), g.inner.getBottom());
            EXPECT_FLOAT_EQ (g.panRuler.getX(), g.inner.getX());
            EXPECT_FLOAT_EQ (g.panRuler.getRight(), g.inner.getRight());
        }
}

TEST (CanvasGeometry, TheReadoutNeverCoversTheSource)
{
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j)
        {
            // A grid of 41 x 41 positions in steps of 0.025, with both ends included: i = 40 gives
            // exactly 1.
            const auto pan = (float) i / 40.0f, depth = (float) j / 40.0f;
            const auto g = VeyraSpatialCanvas::geometryFor (480.0f, 182.0f, pan, depth);
            const auto reach = VeyraSpatialCanvas::crosshairReach;
            // crosshairReach is the distance from the centre to an edge, so the square is twice
            // that on a side. Rectangles that only share an edge do not intersect and still pass.
            const auto crosshair = juce::Rectangle<float> (2.0f * reach, 2.0f * reach).withCentre (g.source);
            EXPECT_FALSE (g.readout.intersects (crosshair)) << "pan " << pan << ", depth " << depth;
        }
}

TEST (CanvasGeometry, CaptionsAndBadgeClearTheScalesBracketsAndReadout)
{
    const auto small = uiFont (7.5f), large = uiFont (9.0f);

    for (auto depth : { 0.0f, 1.0f }) // the readout at the top, then at the bottom
    {
        const auto g = VeyraSpatialCanvas::geometryFor (480.0f, 182.0f, 0.5f, depth);
        // Captions are measured where their letters land, not by their whole boxes, so two boxes
        // may overlap as long as the text in them does not. The readout counts with its full box.
        const std::pair<const char*, juce::Rectangle<float>> texts[] {
            { "LEFT", textArea (large, "LEFT", g.leftCaption, juce::Justification::centredLeft) },
            { "RIGHT", textArea (large, "RIGHT", g.rightCaption, juce::Justification::centredRight) },
            { "FAR", textArea (small, "FAR", g.farCaption, juce::Justification::centredLeft) },
            { "NEAR", textArea (small, "NEAR", g.nearCaption, juce::Justification::centredLeft) },
            { "DEPTH LOCK", textArea (large, "DEPTH LOCK", g.lockBadge, juce::Justification::centredRight) },
            { "readout", g.readout },
        };

        std::vector<std::pair<juce::String, juce::Rectangle<float>>> marks {
            { "left scale", g.leftScale },
            { "right scale", g.rightScale },
            { "pan ruler", g.panRuler },
        };
        for (size_t b = 0; b < g.brackets.size(); ++b)
            marks.emplace_back ("bracket " + juce::String ((int) b), g.brackets[b]);

        for (const auto& [text, area] : texts)
        {
            for (const auto& [name, mark] : marks)
                EXPECT_FALSE (area.intersects (mark)) << text << " crosses " << name << " at depth " << depth;

            // Every text meets itself once in this double loop, and the name comparison lets that
            // case through. Names in the table must therefore stay unique, or a real overlap would
            // be skipped.
            for (const auto& [other, otherArea] : texts)
                EXPECT_TRUE (juce::String (text) == other || ! area.intersects (otherArea)) << text << " and " << other;
        }

        // textArea cuts the badge to its box, so the overlap checks above would pass even if the
        // words were too wide.
        EXPECT_LE (large.getStringWidthFloat ("DEPTH LOCK"), g.lockBadge.getWidth()) << "the badge shows whole";
    }
}
