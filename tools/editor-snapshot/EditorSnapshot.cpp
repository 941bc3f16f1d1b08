// Renders the plug-in window to PNG files: the default, smallest and largest sizes, the
// default size with a tooltip showing, and with the fault banner of a damaged runtime model.
// Usage: EditorSnapshot [output folder] [--unprepared]
// Run it under a virtual display (xvfb-run -a) on machines without one.

#include "editor/EditorFonts.h"
#include "editor/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    std::cout << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return true;
}

void setParameter (OstrelAudioProcessor& processor, const char* id, float value)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Loads the models as the plug-in does, then reads a damaged runtime model file in their
    place, so that the window shows what a user with a broken installation sees. */
struct DamagedRuntimeProcessor : OstrelAudioProcessor
{
    void loadModels() override
    {
        OstrelAudioProcessor::loadModels();
        const juce::TemporaryFile damaged (VeyraFocalModel::fileName);
        damaged.getFile().replaceWithText ("VYRRV3");
        const auto loaded = SharedModelFile<VeyraFocalModel>::load (damaged.getFile());
        focalModel = loaded.model;
        const auto& message = loaded.message;
        setModelsLoaded (false, isDelayModelLoaded(), isEnvironmentModelLoaded(), message);
    }
};

juce::TooltipWindow* findTooltipWindow (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* window = dynamic_cast<juce::TooltipWindow*> (child))
            return window;

    return nullptr;
}

juce::Component* findButton (juce::Component& editor, const juce::String& text)
{
    for (auto* child : editor.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;

    return nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    const juce::StringArray args (argv + 1, argc - 1);
    const auto folder = args.isEmpty() || args[0].startsWith ("--")
                          ? juce::File::getCurrentWorkingDirectory()
                          : juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    folder.createDirectory();

    // The tooltips are Chinese: without a typeface that draws them they would show as boxes.
    if (cjkTypeface() == nullptr)
    {
        std::cerr << "no installed typeface draws the Chinese tooltips\n";
        return 1;
    }

    OstrelAudioProcessor processor;

    // Loading the models hides the status line, as it is in a host once playback is prepared.
    if (! args.contains ("--unprepared"))
        processor.prepareToPlay (48000.0, 256);

    // A placement that shows the canvas at work: left of centre, fairly far, MEDIUM focus.
    setParameter (processor, ParameterIds::pan, 0.68f);
    setParameter (processor, ParameterIds::depth, 0.64f);
    setParameter (processor, ParameterIds::focal, 1.0f);
    setParameter (processor, ParameterIds::delayTime, 0.5f);
    setParameter (processor, ParameterIds::delayLevel, 0.7f);
    setParameter (processor, ParameterIds::environment, 7.0f);
    setParameter (processor, ParameterIds::wetSend, 1.0f);
    setParameter (processor, ParameterIds::inputGain, -3.0f);
    setParameter (processor, ParameterIds::outputGain, 1.5f);

    bool ok = true;

    {
        auto editor = std::make_unique<OstrelAudioProcessorEditor> (processor);
        editor->timerCallback();

        const struct { int width, height; const char* name; } sizes[] {
            { 520, 680, "editor.png" }, { 468, 612, "editor-smallest.png" }, { 624, 816, "editor-largest.png" },
        };

        for (const auto& size : sizes)
        {
            editor->setSize (size.width, size.height);
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile (size.name));
        }

        editor->setSize (520, 680);
        ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f),
                        folder.getChildFile ("editor@2x.png"));

        auto* tooltipWindow = findTooltipWindow (*editor);
        auto* medium = findButton (*editor, "MEDIUM");

        if (tooltipWindow == nullptr || medium == nullptr)
        {
            std::cerr << "tooltip window or MEDIUM button not found\n";
            return 1;
        }

        // Where the pointer would rest on the MEDIUM button.
        const auto pointer = medium->getBounds().getCentre().translated (10, 6);
        tooltipWindow->displayTip (editor->localPointToGlobal (pointer),
                                   dynamic_cast<juce::SettableTooltipClient*> (medium)->getTooltip());
        ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-tooltip.png"));
        ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f),
                        folder.getChildFile ("editor-tooltip@2x.png"));
        tooltipWindow->hideTip();
    }

    processor.releaseResources();

    {
        DamagedRuntimeProcessor damaged;
        damaged.prepareToPlay (48000.0, 256);
        auto editor = std::make_unique<OstrelAudioProcessorEditor> (damaged);
        editor->timerCallback();
        ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-fault.png"));
        editor.reset();
        damaged.releaseResources();
    }

    return ok ? 0 : 1;
}
