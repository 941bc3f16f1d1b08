#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** A tinted banner across the canvas while the model files failed to load: it names what
    failed (the processor's status text, unchanged) and the folders the files were looked for
    in, in lookup order. Clicks pass through to the canvas beneath. Message thread only. */
class EditorFaultBanner : public juce::Component
{
public:
    explicit EditorFaultBanner (std::array<juce::File, 3> searchedFolders);

    /** A status text that reports a failed load: neither the ready text nor the text of a
        processor that was never prepared. */
    static bool reportsFault (const juce::String& status);

    /** Shows the banner for a failing status and hides it otherwise. */
    void showStatus (const juce::String& status);

    juce::String getStatus() const { return status; }

    /** The lines under the heading: the status, then one line per folder. */
    juce::StringArray getLines() const;

    void paint (juce::Graphics&) override;

    static constexpr const char* heading = "MODEL DATA NOT LOADED  -  THE SIGNAL PASSES DRY";

private:
    std::array<juce::File, 3> folders;
    juce::String status;
};
