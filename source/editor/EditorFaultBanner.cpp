/*
 * Turns the processor's status text into a banner that is either hidden or shows a fault with the
 * searched folders. showStatus decides through reportsFault, stores the text and triggers the
 * repaint; getLines builds the wording that both the accessibility description and paint use.
 */
#include "editor/EditorFaultBanner.h"

#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"

using namespace EditorPalette;

EditorFaultBanner::EditorFaultBanner (std::array<juce::File, 3> searchedFolders)
    : folders (std::move (searchedFolders))
{
    setInterceptsMouseClicks (false, false);
    setVisible (false);
    setTitle ("Model data fault");
}

bool EditorFaultBanner::reportsFault (const juce::String& text)
{
    return text.isNotEmpty() && ! text.containsIgnoreCase ("ready") && text != "Model not prepared";
}

void EditorFaultBanner::showStatus (const juce::String& text)
{
    const auto fault = reportsFault (text);

    // Stops when the banner is hidden and stays so, or already shows this very text; a different
    // fault still goes on to the repaint.
    if (fault == isVisible() && (! fault || text == status))
        return;

    // Set before the description is built, because getLines reads it.
    status = fault ? text : juce::String();
    // Joining from index 1 leaves out the status line, which already opens the sentence.
    setDescription (fault ? status + ". Looked for the model files in: " + getLines().joinIntoString ("; ", 1) : juce::String());
    setVisible (fault);
    repaint();
}

juce::StringArray EditorFaultBanner::getLines() const
{
    juce::StringArray lines { status };
    const char* const places[] { "1  user folder:  ", "2  plug-in bundle:  ", "3  development folder:  " };

    for (size_t i = 0; i < folders.size(); ++i)
        lines.add (places[i] + (folders[i] == juce::File() ? juce::String ("(none in this build)") : folders[i].getFullPathName()));

    return lines;
}

void EditorFaultBanner::paint (juce::Graphics& g)
{
    // Half of the 1.5 outline width, so the stroke stays inside the bounds.
    const auto body = getLocalBounds().toFloat().reduced (0.75f);
    g.setColour (wine.interpolatedWith (signalRed, 0.35f));
    g.fillRoundedRectangle (body, 9.0f);
    g.setColour (signalRed);
    g.drawRoundedRectangle (body, 9.0f, 1.5f);

    // The rows below take 15 + 15 + 12 + 3 * 12 = 78 pixels, so with 6 above and below a height of
    // 90 shows them all.
    auto area = getLocalBounds().reduced (12, 6);
    g.setColour (warmGlow);
    g.setFont (uiFont (10.0f));
    g.drawFittedText (heading, area.removeFromTop (15), juce::Justification::centredLeft, 1, 0.8f);

    const auto lines = getLines();
    g.setColour (palePaper);
    g.setFont (uiFont (9.5f));
    g.drawFittedText (lines[0], area.removeFromTop (15), juce::Justification::centredLeft, 1, 0.7f);

    g.setColour (palePaper.withAlpha ((juce::uint8) 0xd8));
    g.setFont (uiFont (8.0f));
    g.drawFittedText ("Looked for the model files in, in this order:", area.removeFromTop (12),
                      juce::Justification::centredLeft, 1, 0.8f);

    for (int i = 1; i < lines.size(); ++i)
        g.drawFittedText (lines[i], area.removeFromTop (12), juce::Justification::centredLeft, 1, 0.6f);
}
