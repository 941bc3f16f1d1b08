// Renders the plug-in window to PNG files: the default, smallest and largest sizes, the
// default size with a tooltip showing, among other tracks of the host (with a marker's tooltip,
// moving two of them from this window, and in Wide in a room, where Pan does not move the
// source), and with the fault banner of a damaged runtime model.
// Usage: EditorSnapshot [output folder] [--unprepared]
// Run it under a virtual display (xvfb-run -a) on machines without one.

#include "editor/EditorFonts.h"
#include "editor/PluginEditor.h"
#include "models/ModelFileReading.h"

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

VeyraSpatialCanvas* findCanvas (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* canvas = dynamic_cast<VeyraSpatialCanvas*> (child))
            return canvas;

    return nullptr;
}

/** Other instances of the process, as a mix's tracks place them; the hosts name and colour all
    but the last, which keeps its own name. */
std::vector<std::unique_ptr<OstrelAudioProcessor>> otherTracks()
{
    struct Track
    {
        const char* name;
        juce::uint32 colour;
        float pan, depth;
        int focal, environment;
        bool bypassed;
    };
    const Track tracks[] {
        { "Lead Vocal", 0xff4a9fe0, 0.47f, 0.18f, 3, 7, false },
        { "Acoustic Gtr", 0xff5cbf60, 0.86f, 0.42f, 1, 7, false },
        { "Piano", 0xffe8b040, 0.22f, 0.52f, 2, 7, false },
        { "Room Mics", 0xffa77fe0, 0.33f, 0.7f, 0, 11, false },
        { "Shaker", 0xffe0609a, 0.12f, 0.3f, 2, 7, true },
        { nullptr, 0, 0.8f, 0.86f, 1, 7, false },
    };

    std::vector<std::unique_ptr<OstrelAudioProcessor>> others;

    for (const auto& track : tracks)
    {
        auto& other = *others.emplace_back (std::make_unique<OstrelAudioProcessor>());
        setParameter (other, ParameterIds::pan, track.pan);
        setParameter (other, ParameterIds::depth, track.depth);
        setParameter (other, ParameterIds::focal, (float) track.focal);
        setParameter (other, ParameterIds::environment, (float) track.environment);
        setParameter (other, ParameterIds::softBypass, track.bypassed ? 1.0f : 0.0f);

        if (track.name != nullptr)
            other.updateTrackProperties ({ track.name, juce::Colour (track.colour) });
    }

    return others;
}

juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, mods,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &target, &target, now, position, now, 1, false };
}

juce::Point<float> markerOf (VeyraSpatialCanvas& canvas, const juce::String& name)
{
    for (const auto& m : canvas.getMarkers())
        if (m.instance.name == name)
            return m.centre;

    return {};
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

    // Run from the build, the snapshot has no bundle of its own: it reads the build's models.
    // Copied into a bundle, it reads that bundle's, and its pictures name no build folder.
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    if (! ModelFileReading::bundleFolderOf (program).getChildFile ("Contents").getChildFile ("Resources").isDirectory())
        ModelFileReading::setDevelopmentModelFolder (juce::File (LUMIVOX_SNAPSHOT_MODEL_DIR));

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

        const struct
        {
            int width, height;
            const char* name;
        } sizes[] {
            { 520, 680, "editor.png" },
            { 468, 612, "editor-smallest.png" },
            { 624, 816, "editor-largest.png" },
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

        {
            const auto others = otherTracks();
            editor->timerCallback();
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-others.png"));
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f),
                            folder.getChildFile ("editor-others@2x.png"));

            // The pointer resting on the piano's marker.
            auto* canvas = findCanvas (*editor);
            const auto markers = canvas != nullptr ? canvas->getMarkers() : std::vector<VeyraSpatialCanvas::Marker>();
            const auto piano = std::find_if (markers.begin(), markers.end(), [] (const auto& m) { return m.instance.name == "Piano"; });

            if (piano == markers.end())
            {
                std::cerr << "the piano's marker is not shown\n";
                return 1;
            }

            const auto tipPoint = editor->getLocalPoint (canvas, piano->centre.roundToInt());
            tooltipWindow->displayTip (editor->localPointToGlobal (tipPoint),
                                       VeyraSpatialCanvas::describe (piano->instance, canvas->getEnvironmentIndex()));
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-others-tooltip.png"));
            tooltipWindow->hideTip();

            // Arranging the mix from this window: the guitar selected, the piano added with
            // Shift, both dragged right and nearer by the same offset.
            const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
            const juce::ModifierKeys shiftLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
            const auto look = [&] {
                for (const auto& other : others)
                    other->applyEditRequests();
                editor->timerCallback();
            };

            const auto guitar = markerOf (*canvas, "Acoustic Gtr");
            canvas->mouseDown (mouseEventAt (*canvas, guitar, left));
            canvas->mouseUp (mouseEventAt (*canvas, guitar, {}));
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-whole-mix-1.png"));

            const auto pianoMarker = markerOf (*canvas, "Piano");
            canvas->mouseDown (mouseEventAt (*canvas, pianoMarker, shiftLeft));
            canvas->mouseUp (mouseEventAt (*canvas, pianoMarker, {}));
            canvas->mouseDown (mouseEventAt (*canvas, guitar, left));
            canvas->mouseDrag (mouseEventAt (*canvas, guitar + juce::Point<float> (30.0f, 20.0f), left));
            look();
            canvas->mouseDrag (mouseEventAt (*canvas, guitar + juce::Point<float> (60.0f, 40.0f), left));
            look();
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-whole-mix-2.png"));
            canvas->mouseUp (mouseEventAt (*canvas, guitar + juce::Point<float> (60.0f, 40.0f), {}));
            look();

            // ] on to the next track, whose values the readout then tells.
            canvas->keyPressed (juce::KeyPress (']', {}, ']'));
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-whole-mix-3.png"));
            canvas->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
            setParameter (*others[1], ParameterIds::pan, 0.86f);
            setParameter (*others[1], ParameterIds::depth, 0.42f);
            setParameter (*others[2], ParameterIds::pan, 0.22f);
            setParameter (*others[2], ParameterIds::depth, 0.52f);

            // Wide in a room: the room's wide image has no pan axis.
            setParameter (processor, ParameterIds::focal, 0.0f);
            editor->timerCallback();
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-wide-room.png"));
            setParameter (processor, ParameterIds::focal, 1.0f);
        }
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
