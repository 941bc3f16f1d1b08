/*
 * Paints the window's background, panels, titles and live readout strip, and leaves the child
 * components to draw themselves. All of it works in design coordinates on the rectangles that
 * resized() stores, under one scale transform, so panels and children stay aligned at any window
 * size. paint() goes from back to front, takes the panel texts from paintedTexts() and ends with
 * drawReadout(). readoutTexts() turns the raw parameter values into strings both for drawReadout()
 * and for timerCallback(), which repaints the strip when they differ.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"
#include "editor/EditorReadout.h"

using namespace EditorPalette;

namespace
{
/** The title row of a panel, 13 pixels in from either side. */
juce::Rectangle<float> titleRow (juce::Rectangle<int> area, int rowHeight = 27)
{
    // A panel 500 pixels wide gives a row 474 wide. The clamps keep width and height from going
    // negative while an area is still empty, and a panel lower than rowHeight gets a row of its
    // own height.
    return { (float) area.getX() + 13.0f, (float) area.getY(), (float) juce::jmax (0, area.getWidth() - 26),
             (float) juce::jmin (juce::jmax (0, area.getHeight()), rowHeight) };
}
} // namespace

const juce::StringArray& OstrelAudioProcessorEditor::canvasHint()
{
    static const juce::StringArray lines { "DRAG  /  DOUBLE CLICK = RESET  /  SHIFT = CENTRE",
                                           "RIGHT CLICK = LOCK PAN  /  SHIFT + RIGHT CLICK = LOCK DEPTH" };
    // The list is static, so the returned reference stays valid after the call.
    return lines;
}

std::vector<OstrelAudioProcessorEditor::PaintedText> OstrelAudioProcessorEditor::paintedTexts() const
{
    const auto left = juce::Justification::centredLeft;
    // The focal panel is a single row, so its title is centred over the full height; the other
    // titles use the 27-pixel row.
    std::vector<PaintedText> texts {
        { "FOCAL", uiFont (11.0f), titleRow (focalArea, focalArea.getHeight()), left },
        { "SPATIAL CANVAS", uiFont (11.0f), titleRow (canvasArea), left },
        { "FOCUS CONTROL", uiFont (11.0f), titleRow (focusArea), left },
        { "ENVIRONMENT / ROUTING", uiFont (11.0f), titleRow (routingArea), left },
    };

    // The hint takes two lines in the canvas panel's title row, right of its title.
    auto row = titleRow (canvasArea).reduced (0.0f, 3.0f);
    // 27 pixels less 3 at the top and 3 at the bottom leave 21, so each of the two lines gets
    // 10.5.
    const auto lineHeight = row.getHeight() / 2.0f;

    for (const auto& line : canvasHint())
        texts.push_back ({ line, uiFont (8.0f), row.removeFromTop (lineHeight), juce::Justification::centredRight });

    return texts;
}

void OstrelAudioProcessorEditor::drawPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title,
                                            int titleRowHeight) const
{
    const auto f = area.toFloat();

    g.setColour (withAlphaByte (panelPaper, 0xd1));
    g.fillRoundedRectangle (f, 14.0f);

    g.setColour (withAlphaByte (brown, 0x33));
    g.drawRoundedRectangle (f.reduced (0.5f), 14.0f, 1.0f);

    g.setColour (wine);
    g.setFont (uiFont (11.0f));
    g.drawText (title, titleRow (area, titleRowHeight), juce::Justification::centredLeft, true);
}

void OstrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Everything below is drawn at the design size; the window shows it scaled.
    g.addTransform (juce::AffineTransform::scale (layoutScale()));
    const auto width = designWidth;
    const auto height = designHeight;

    g.setGradientFill (juce::ColourGradient (palePaper, 0.0f, 0.0f, warmPaper.darker (0.04f), 0.0f, (float) height, false));
    g.fillAll();

    // Faint vertical grain, like laid paper.
    if (height > 0)
    {
        g.setColour (withAlphaByte (wine, 0x09));

        for (int x = 0; x < width; x += 18)
            g.fillRect (x, 0, 1, height);
    }

    g.setColour (wine);
    g.fillRect (headerArea.getX(), headerArea.getBottom() - 2, headerArea.getWidth(), 2);

    // The panels get an empty title here because paintedTexts() supplies the texts further down.
    for (auto area : { focalArea, canvasArea, focusArea, routingArea })
        drawPanel (g, area, {});

    {
        // Places a thin rule in the focal panel. At a height of 44, t is 30 and the rule lies 30 +
        // 7 = 37 pixels below the top. At 30 or less, h equals t and the rule falls on the bottom
        // edge.
        const auto h = juce::jmax (0, focalArea.getHeight());
        const auto t = juce::jmin (h, 30);
        const auto y = (float) (focalArea.getY() + t + (h - t) / 2);
        const auto x = (float) focalArea.getX() + 16.0f;
        g.setColour (withAlphaByte (wine, 0x3d));
        g.drawLine (x, y, x + (float) juce::jmax (0, focalArea.getWidth() - 32), y, 1.0f);
    }

    // Panel titles in wine, the hint in muted grey.
    for (const auto& painted : paintedTexts())
    {
        g.setColour (painted.font.getHeight() > 10.0f ? wine : muted);
        g.setFont (painted.font);
        g.drawText (painted.text, painted.area, painted.justification, true);
    }

    drawReadout (g);
}

std::array<juce::String, 5> OstrelAudioProcessorEditor::readoutTexts() const
{
    auto& tree = processor.parameters;
    // An unknown id yields null, and the fallbacks used below equal the defaults of RawValues.
    auto raw = [&tree] (const char* id, float fallback) {
        auto* value = tree.getRawParameterValue (id);
        return value != nullptr ? value->load() : fallback;
    };

    EditorReadout::RawValues values;
    values.pan = raw (ParameterIds::pan, 0.5f);
    values.depth = raw (ParameterIds::depth, 0.0f);
    values.focal = raw (ParameterIds::focal, 0.0f);
    values.divergenceManual = raw (ParameterIds::divergenceManual, 0.0f);
    values.divergence = raw (ParameterIds::divergence, 0.0f);
    values.delayTime = raw (ParameterIds::delayTime, 0.0f);
    return EditorReadout::makeTexts (values);
}

void OstrelAudioProcessorEditor::drawReadout (juce::Graphics& g) const
{
    if (readoutArea.getWidth() < 1 || readoutArea.getHeight() < 1)
        return;

    const auto strip = readoutArea.toFloat();
    g.setColour (withAlphaByte (palePaper, 0xb8));
    g.fillRoundedRectangle (strip, 8.0f);
    g.setColour (withAlphaByte (brown, 0x2e));
    g.drawRoundedRectangle (strip.reduced (0.5f), 8.0f, 1.0f);

    const auto texts = readoutTexts();

    auto cells = readoutArea.reduced (5, 2);
    // The division drops the remainder, which the fifth cell picks up by taking all that is left:
    // 472 pixels give four cells of 94 and a last one of 96.
    const auto cellWidth = cells.getWidth() / 5;

    for (size_t i = 0; i < texts.size(); ++i)
    {
        auto cell = i < 4 ? cells.removeFromLeft (cellWidth) : cells;

        // The divider stops 3 pixels short at either end, so it needs a cell more than 6 high. It
        // has to be drawn before the caption is cut off the cell, or it would span only the value.
        if (i < 4 && cell.getBottom() - 3 > cell.getY() + 3)
        {
            g.setColour (withAlphaByte (brown, 0x1f));
            g.fillRect (cell.getRight(), cell.getY() + 3, 1, cell.getHeight() - 6);
        }

        g.setColour (muted);
        g.setFont (uiFont (7.5f));
        g.drawText (EditorReadout::captions[i], cell.removeFromTop (juce::jmin (cell.getHeight(), 10)).toFloat(),
                    juce::Justification::centred, true);

        g.setColour (i == 4 ? wine : ink);
        g.setFont (codeFont (9.5f));
        g.drawText (texts[i], cell.toFloat(), juce::Justification::centred, true);
    }
}
