#include "editor/PluginEditor.h"

#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"
#include "editor/EditorReadout.h"

using namespace EditorPalette;

namespace
{
juce::Colour withAlphaByte (juce::Colour colour, int alpha)
{
    return colour.withAlpha ((juce::uint8) alpha);
}

/** The 27-pixel title row of a panel, 13 pixels in from either side. */
juce::Rectangle<float> titleRow (juce::Rectangle<int> area)
{
    return { (float) area.getX() + 13.0f, (float) area.getY(), (float) juce::jmax (0, area.getWidth() - 26),
             (float) juce::jmin (juce::jmax (0, area.getHeight()), 27) };
}
} // namespace

void OstrelAudioProcessorEditor::drawPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title) const
{
    const auto f = area.toFloat();

    g.setColour (withAlphaByte (panelPaper, 0xd1));
    g.fillRoundedRectangle (f, 14.0f);

    g.setColour (withAlphaByte (brown, 0x33));
    g.drawRoundedRectangle (f.reduced (0.5f), 14.0f, 1.0f);

    g.setColour (wine);
    g.setFont (uiFont (11.0f));
    g.drawText (title, titleRow (area), juce::Justification::centredLeft, true);
}

void OstrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();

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

    drawPanel (g, focalArea, "FOCAL");
    drawPanel (g, canvasArea, "SPATIAL CANVAS");
    drawPanel (g, focusArea, "FOCUS CONTROL");
    drawPanel (g, routingArea, "ENVIRONMENT / ROUTING");

    {
        const auto h = juce::jmax (0, focalArea.getHeight());
        const auto t = juce::jmin (h, 30);
        const auto y = (float) (focalArea.getY() + t + (h - t) / 2);
        const auto x = (float) focalArea.getX() + 16.0f;
        g.setColour (withAlphaByte (wine, 0x3d));
        g.drawLine (x, y, x + (float) juce::jmax (0, focalArea.getWidth() - 32), y, 1.0f);
    }

    g.setColour (muted);
    g.setFont (uiFont (9.0f));
    g.drawText ("DRAG  /  SHIFT = CENTRE  /  RIGHT CLICK = LOCK", titleRow (canvasArea),
                juce::Justification::centredRight, true);

    drawReadout (g);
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

    auto& tree = processor.parameters;
    auto raw = [&tree] (const char* id, float fallback)
    {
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
    const auto texts = EditorReadout::makeTexts (values);

    auto cells = readoutArea.reduced (5, 2);
    const auto cellWidth = cells.getWidth() / 5;

    for (size_t i = 0; i < texts.size(); ++i)
    {
        auto cell = i < 4 ? cells.removeFromLeft (cellWidth) : cells;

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
