/*
 * Paints the plug-in's buttons, combo box, sliders and tooltips, and mirrors the travel of one
 * slider type. JUCE calls the drawing methods as components repaint, passing the state and
 * geometry they need, so nothing is kept between calls. Tooltips read their colours back from the
 * ids set in the constructor, while the button, combo box and slider painters take the palette
 * constants directly. Buttons vary by component ID, so those strings must match the ones given to
 * the buttons. Tooltip measuring and drawing share one font size and must change together.
 */
#include "editor/VeyraLookAndFeel.h"

#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"

using namespace EditorPalette;

VeyraLookAndFeel::VeyraLookAndFeel()
{
    setColour (juce::PopupMenu::backgroundColourId, palePaper);
    setColour (juce::PopupMenu::textColourId, ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, wine);
    setColour (juce::PopupMenu::highlightedTextColourId, palePaper);
    // Changing the combo box background, outline or arrow id here does not recolour the box,
    // because drawComboBox uses the palette itself.
    setColour (juce::ComboBox::backgroundColourId, palePaper);
    setColour (juce::ComboBox::textColourId, ink);
    setColour (juce::ComboBox::outlineColourId, withAlphaByte (brown, 0x4c));
    setColour (juce::ComboBox::arrowColourId, wine);
    setColour (juce::Label::textColourId, ink);
    setColour (juce::TooltipWindow::backgroundColourId, withAlphaByte (palePaper, 0xfa));
    setColour (juce::TooltipWindow::textColourId, ink);
    setColour (juce::TooltipWindow::outlineColourId, withAlphaByte (wine, 0x61));
}

//==============================================================================
void VeyraLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool highlighted, bool down)
{
    const auto on = button.getToggleState();
    const auto& id = button.getComponentID();
    // The body sits 0.75 px in from each side, which leaves room for the outline: a 100 px button
    // gets a face from 0.75 to 99.25. The clamp keeps a tiny button from producing a negative
    // size.
    const auto w = juce::jmax ((float) button.getWidth() - 1.5f, 0.0f);
    const auto h = juce::jmax ((float) button.getHeight() - 1.5f, 0.0f);
    // Half the height gives fully rounded ends, and a circle when the button is square.
    const auto corner = id == "round" ? h / 2.0f : 10.0f;

    auto base = on ? (id == "power" ? deepWine : wine) : withAlphaByte (palePaper, 0xb8);

    // Hover is mixed in before the press darkens the result, so a button that is both hovered and
    // pressed shows both effects.
    if (highlighted)
        base = base.interpolatedWith (on ? amber : warmPaper, 0.14f);

    if (down)
        base = base.darker (0.1f);

    // The shadow is the same shape 1.5 px lower and must go first, so that the face covers it
    // except along the bottom edge.
    g.setColour (withAlphaByte (ink, 0x12));
    g.fillRoundedRectangle ({ 0.75f, 2.25f, w, h }, corner);

    g.setColour (base);
    g.fillRoundedRectangle ({ 0.75f, 0.75f, w, h }, corner);

    if (on)
    {
        g.setColour (wine.brighter (0.35f));
        g.drawRoundedRectangle ({ 0.75f, 0.75f, w, h }, corner, 1.4f);
    }
    else
    {
        g.setColour (withAlphaByte (brown, 0x42));
        g.drawRoundedRectangle ({ 0.75f, 0.75f, w, h }, corner, 1.0f);
    }
}

void VeyraLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto text = button.getButtonText();
    g.setColour (button.getToggleState() ? palePaper : ink);
    g.setFont (uiFontForText (text, button.getComponentID() == "focal" ? 10.5f : 10.0f));
    // The label stays on one line and may be squeezed to 82 percent of its width before it is cut
    // short.
    g.drawFittedText (text,
                      { 7, 2, juce::jmax (button.getWidth() - 14, 0), juce::jmax (button.getHeight() - 4, 0) },
                      juce::Justification::centred, 1, 0.82f);
}

//==============================================================================
void VeyraLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                     int, int, int, int, juce::ComboBox&)
{
    const auto w = juce::jmax ((float) width - 1.5f, 0.0f);
    const auto h = juce::jmax ((float) height - 1.5f, 0.0f);

    g.setColour (isButtonDown ? warmPaper : palePaper);
    g.fillRoundedRectangle ({ 0.75f, 0.75f, w, h }, 10.0f);

    g.setColour (withAlphaByte (brown, 0x4c));
    g.drawRoundedRectangle ({ 0.75f, 0.75f, w, h }, 10.0f, 1.0f);

    // The chevron is 8 px wide and centred 17 px from the right edge, whatever the width of the
    // box.
    const auto midY = (float) height / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath ((float) width - 21.0f, midY - 2.0f);
    chevron.lineTo ((float) width - 17.0f, midY + 2.0f);
    chevron.lineTo ((float) width - 13.0f, midY - 2.0f);

    g.setColour (wine);
    g.strokePath (chevron, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void VeyraLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text ends 29 px before the right edge, 8 px clear of the chevron. In a 200 px box it
    // spans 13 to 171 and the chevron starts at 179.
    label.setBounds (13, 1, box.getWidth() - 42, box.getHeight() - 2);
    label.setFont (uiFont (12.0f));
}

//==============================================================================
void VeyraLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, float, float, juce::Slider::SliderStyle, juce::Slider&)
{
    // This is the top of the 6 px track, not its centre, hence the cy + 3 below. With y = 0 and
    // height = 30 the track runs from 12 to 18 and the thumb is centred on 15.
    const auto cy = (float) y + (float) height * 0.5f - 3.0f;
    const auto left = (float) x + 8.0f;

    g.setColour (withAlphaByte (brown, 0x29));
    g.fillRoundedRectangle ({ left, cy, (float) width - 16.0f, 6.0f }, 3.0f);

    g.setColour (wine);
    // The fill runs from the track's left end to the thumb and has no width if the thumb is at or
    // before that end. It follows thumb position rather than value, so on a reversed slider it
    // grows as the value falls.
    g.fillRoundedRectangle ({ juce::jmin (sliderPos, left), cy, juce::jmax (sliderPos - left, 0.0f), 6.0f }, 3.0f);

    g.setColour (withAlphaByte (amber, 0x3d));
    g.fillEllipse ({ sliderPos - 10.0f, cy + 3.0f - 10.0f, 20.0f, 20.0f });

    const juce::Rectangle<float> thumb { sliderPos - 6.5f, cy + 3.0f - 6.5f, 13.0f, 13.0f };
    g.setColour (amber);
    g.fillEllipse (thumb);
    g.setColour (palePaper);
    g.drawEllipse (thumb, 1.2f);
}

void VeyraLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float proportion, float startAngle, float endAngle, juce::Slider&)
{
    // The dial is a circle fitted to the shorter side and centred: a 60 by 80 area gives a
    // diameter of 48, with left at x + 6 and top at y + 16.
    const auto diameter = (float) juce::jmin (width, height) - 12.0f;
    const auto left = (float) x + ((float) width - diameter) * 0.5f;
    const auto top = (float) y + ((float) height - diameter) * 0.5f;
    const auto radius = diameter * 0.5f;
    const auto cx = left + radius;
    const auto cy = top + radius;
    const auto angle = startAngle + proportion * (endAngle - startAngle);

    g.setColour (withAlphaByte (ink, 0x1a));
    g.fillEllipse ({ left, top + 2.0f, diameter, diameter });

    g.setColour (palePaper);
    g.fillEllipse ({ left, top, diameter, diameter });
    g.setColour (withAlphaByte (brown, 0x3d));
    g.drawEllipse ({ left, top, diameter, diameter }, 1.0f);

    juce::Path arc;
    arc.addCentredArc (cx, cy, 0.83f * radius, 0.83f * radius, 0.0f, startAngle, angle, true);
    g.setColour (wine);
    g.strokePath (arc, juce::PathStrokeType (3.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Angles run clockwise from twelve o'clock, as in addCentredArc, so sine gives x and negated
    // cosine gives y. Angle 0 points straight up and a quarter turn points right.
    const juce::Point<float> tip { cx + 0.66f * radius * std::sin (angle), cy - 0.66f * radius * std::cos (angle) };
    g.setColour (deepWine);
    g.drawLine ({ { cx, cy }, tip }, 2.2f);
    g.setColour (amber);
    g.fillEllipse ({ tip.x - 3.0f, tip.y - 3.0f, 6.0f, 6.0f });
}

//==============================================================================
juce::Rectangle<int> VeyraLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> mouse,
                                                         juce::Rectangle<int> parentArea)
{
    int textWidth = 0;

    if (tipText.isNotEmpty())
    {
        juce::GlyphArrangement glyphs;
        // The huge width limit lets the whole tip be laid out on one line, so its full width is
        // measured before the cap below.
        glyphs.addCurtailedLineOfText (uiFontForText (tipText, 12.5f), tipText, 0.0f, 0.0f, 1.0e10f, false);

        juce::Rectangle<float> box;

        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            if (const auto glyphBounds = glyphs.getGlyph (i).getBounds(); ! glyphBounds.isEmpty())
                box = box.isEmpty() ? glyphBounds : box.getUnion (glyphBounds);

        textWidth = juce::roundToInt (box.getWidth());
    }

    // Short tips get a fixed 120 px and longer ones their text plus 30, capped at 460. The two
    // rules meet at 90: widths of 89 and 90 both give 120, 200 gives 230 and 600 gives 460.
    const auto tipWidth = textWidth < 90 ? 120 : juce::jmin (textWidth, 430) + 30;
    constexpr int tipHeight = 34;

    const auto px = parentArea.getX(), py = parentArea.getY();
    const auto pw = parentArea.getWidth(), ph = parentArea.getHeight();

    // The tip opens towards the roomier side of the pointer, then is clamped into the parent. In a
    // 520 px parent at x = 0, a 300 px tip with the mouse at 250 starts at 268 and is pulled back
    // to 220.
    auto x = px + pw / 2 >= mouse.x ? mouse.x + 18 : mouse.x - tipWidth - 12;
    x = juce::jmax (px, juce::jmin (x, px + juce::jmax (pw - tipWidth, 0)));

    auto y = py + ph / 2 >= mouse.y ? mouse.y + 10 : mouse.y - 44;
    // Above the pointer, the offset of 44 is the 34 px height plus a 10 px gap. If the parent is
    // shorter than the tip, the upper limit becomes py, and the returned height shrinks to fit.
    y = juce::jmax (py, juce::jmin (y, py + juce::jmax (ph, tipHeight) - tipHeight));

    return { x, y, juce::jmin (tipWidth, pw), juce::jmin (tipHeight, ph) };
}

void VeyraLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The half-pixel inset keeps the 1 px outline, which is centred on this edge, inside the
    // window.
    const juce::Rectangle<float> body { 0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f };

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (body, 8.0f);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (body, 8.0f, 1.0f);

    g.setColour (findColour (juce::TooltipWindow::textColourId));
    g.setFont (uiFontForText (text, 12.5f));
    // The 26 px of side margins fit within the 30 px added when measuring. A tip at the 460 px cap
    // has 434 px for text, so longer text is squeezed to 94 percent at most and then truncated.
    g.drawFittedText (text, { 13, 2, width - 26, height - 4 }, juce::Justification::centred, 1, 0.94f);
}

//==============================================================================
double VeyraReversedSlider::proportionOfLengthToValue (double proportion)
{
    // Mirroring the proportion rather than the value leaves the slider's own range and skew in
    // force. On a linear 0 to 100 range, a quarter of the way along gives 75.
    return juce::Slider::proportionOfLengthToValue (1.0 - proportion);
}

// This must stay the exact inverse of proportionOfLengthToValue, or the thumb would be drawn away
// from where it was dragged: 75 maps back to 0.25.
double VeyraReversedSlider::valueToProportionOfLength (double value)
{
    return 1.0 - juce::Slider::valueToProportionOfLength (value);
}
