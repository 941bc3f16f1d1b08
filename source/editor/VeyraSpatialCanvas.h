#pragma once

#include "processor/InstanceDirectory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

/** The pan/depth pad: the source is dragged as a red cross on a dark field, left-right is
    Pan (1 at the left), top-bottom is Depth (far at the top). A right click locks Pan,
    Shift + right click locks Depth, Shift while dragging snaps Pan to the centre, and a
    double click resets to the centre, nearest.

    Under the source it shows the other instances of the process as small markers in their
    tracks' colours: hovering one tells its name and values. A marker moves its track as the
    own source moves this one: a click selects it (Shift adds to the selection), a drag moves
    every selected track by the same offset, a double click resets it, arrow keys nudge the
    selection, ] and [ walk the selection through the tracks and Escape returns it to the own
    source. The own source wins a press where a marker lies under it. Ctrl (Command) dragging
    on the field selects the tracks inside a rectangle, Shift adding them to the selection.
    Edits of another track
    go as requests through its slot of the instance directory; that instance applies them to
    its own parameters, as host-visible gestures, with its own window's locks.

    Threads: mouse handlers, gestures and painting run on the message thread.
    parameterChanged may arrive on any thread (the audio thread under host automation): there
    it only stores into the atomics and raises a flag, which the editor's timer turns into a
    repaint (repaintIfChangedElsewhere); posting a message from the audio thread would lock and
    may allocate. */
class VeyraSpatialCanvas : public juce::Component,
                           public juce::SettableTooltipClient,
                           public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit VeyraSpatialCanvas (juce::AudioProcessorValueTreeState& parameters);
    ~VeyraSpatialCanvas() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    /** Arrow keys move the source a hundredth of the travel a press, a thousandth with a
        modifier other than Shift; with Shift, Pan snaps to the centre as it does in a drag.
        The locks hold as they do for the mouse. Each press is one change gesture. */
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

    /** What a screen reader reads as the canvas's value: "Pan +50 %, depth 30 %", with the lock;
        while other tracks are selected, the leading one's name and values. */
    juce::String getAccessibleValueText() const;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Message thread: repaints if a parameter changed on another thread since the last call. */
    void repaintIfChangedElsewhere();

    /** Opens change gestures on pan and depth, unless one is open already. */
    void beginGesture();
    /** Sends pan and depth (parameter units) to the host; the members follow through
        parameterChanged. */
    void setValues (float pan, float depth);
    /** Closes the gestures opened by beginGesture. */
    void endGesture();

    float getPanValue() const noexcept { return panValue.load(); }
    float getDepthValue() const noexcept { return depthValue.load(); }
    int getFocalIndex() const noexcept { return focalIndex.load(); }
    int getEnvironmentIndex() const noexcept { return environmentIndex.load(); }

    /** False for Wide in an environment: the room's wide impulse has no pan axis, so Pan does
        not move the source, and the canvas says so. */
    bool isPanActive() const noexcept;
    static const char* panInactiveHint() noexcept { return "WIDE IN A ROOM: PAN DOES NOT MOVE THE SOURCE"; }

    //==============================================================================
    using OtherInstance = InstanceDirectory::Entry;

    /** The other instances to show; repaints only when they differ from those shown. */
    void setOtherInstances (const std::vector<OtherInstance>& others);
    const std::vector<OtherInstance>& getOtherInstances() const noexcept { return otherInstances; }

    /** Where one other instance is drawn, in canvas coordinates. */
    struct Marker
    {
        OtherInstance instance;
        juce::Point<float> centre;
        juce::Rectangle<float> label; // its name, and its room when that is not this one's
        juce::String roomText;        // empty in the same environment
        bool panActive = true;
        float fanLeft = 0.0f, fanRight = 0.0f, fanBottom = 0.0f;
    };

    /** Markers at the others' pan and depth; each label is put beside its marker where it
        clears this instance's crosshair, readout, captions and hint, the markers and the
        labels placed before it. */
    static std::vector<Marker> placeMarkers (float width, float height, const std::vector<OtherInstance>& others,
                                             float ownPan, float ownDepth, int ownFocal, int ownEnvironment);
    std::vector<Marker> getMarkers() const;

    /** The other instance drawn under a point (its marker, else its label), or null. */
    const OtherInstance* instanceAt (juce::Point<float> position) const;

    /** What hovering an other instance tells, in the window's tooltip language. */
    static juce::String describe (const OtherInstance&, int ownEnvironment);

    /** The hovered instance's description over a marker, the canvas's own tip elsewhere. */
    juce::String getTooltip() override;

    static constexpr float markerRadius = 4.5f;
    bool isPanLocked() const noexcept { return panLocked; }
    bool isDepthLocked() const noexcept { return depthLocked; }
    bool isDragging() const noexcept { return dragging; }

    /** The other tracks selected, the one the readout shows first. */
    const std::vector<OtherInstance>& getSelection() const noexcept { return selection; }

    /** Told when a lock changes, so that other windows' edits of this track keep to it. */
    std::function<void (bool panLocked, bool depthLocked)> onLocksChanged;

    /** The text of the lock badge, empty when no lock is on. */
    juce::String getLockBadgeText() const;

    /** Where the drawing puts its parts, in canvas coordinates. The scales' pointers stand
        at the source's own x and y; the captions, the coordinate readout and the lock badge
        keep clear of the scales, the corner brackets and each other, and the readout moves
        to the bottom when the source would lie under it. */
    struct Geometry
    {
        juce::Rectangle<float> inner;  // the source's travel
        juce::Rectangle<float> travel; // where a pointer maps to values, edges included
        juce::Point<float> source;
        float fanLeft = 0.0f, fanRight = 0.0f;        // the listener fan's base on the bottom edge
        juce::Rectangle<float> leftScale, rightScale; // depth ticks with their pointers
        float depthPointerY = 0.0f;
        juce::Rectangle<float> panRuler; // pan ticks with their pointer
        float panPointerX = 0.0f;
        std::array<juce::Rectangle<float>, 4> brackets; // corners: top left, top right, bottom left, bottom right
        juce::Rectangle<float> readout, leftCaption, rightCaption, farCaption, nearCaption, lockBadge;
        juce::Rectangle<float> panHint; // the hint row, on the side the readout left free
    };

    static Geometry geometryFor (float width, float height, float pan, float depth, int focal = 0);

    /** The pan (x) and depth (y) a pointer position stands for, limited to the edges. */
    static juce::Point<float> valuesAt (const Geometry&, juce::Point<float> position) noexcept;
    Geometry getGeometry() const;

    /** Half the crosshair's extent around the source, halo included. */
    static constexpr float crosshairReach = 11.0f;
    static constexpr float bracketArm = 17.0f;

private:
    void applyPosition (juce::Point<float> position, bool shiftHeld);

    void paintField (juce::Graphics&, const Geometry&) const;
    static void paintGlows (juce::Graphics&, const Geometry&, float pan, float depth, bool panActive);
    static void paintFan (juce::Graphics&, const Geometry&);
    static void paintScales (juce::Graphics&, const Geometry&, bool panActive);
    void paintReadout (juce::Graphics&, const Geometry&, float pan, float depth) const;
    static void paintOwnSource (juce::Graphics&, const Geometry&, bool panActive);
    void paintMarkers (juce::Graphics&, const std::vector<Marker>&) const;

    // Editing the other tracks.
    const OtherInstance* editableAt (juce::Point<float> position) const;
    const OtherInstance* findShown (const OtherInstance& member) const;
    bool isSelected (const OtherInstance& member) const;
    static bool post (const OtherInstance& target, const InstanceDirectory::Edit&);
    void selectOnly (const OtherInstance* member);
    void selectionChanged();
    void pressOther (const OtherInstance&, const juce::MouseEvent&);
    void dragOthers (const juce::MouseEvent&);
    void showMoved (const OtherInstance& member, float pan, float depth);
    void finishMovingOthers();
    void nudgeOthers (juce::Point<float> move, bool centrePan);
    void cycleSelection (int direction);
    void beginBand (const juce::MouseEvent&);
    void dragBand (const juce::MouseEvent&);
    void paintBand (juce::Graphics&) const;

    struct Moving
    {
        OtherInstance instance;
        float startPan = 0.5f, startDepth = 0.0f;
        bool live = true; // false once the track has gone or stopped taking requests
    };

    juce::AudioProcessorValueTreeState& parameters;
    std::atomic<float> panValue { 0.5f };
    std::atomic<float> depthValue { 0.0f };
    std::atomic<int> focalIndex { 0 };
    std::atomic<int> environmentIndex { 0 };
    std::atomic<bool> changedElsewhere { false };
    std::vector<OtherInstance> otherInstances;
    std::vector<OtherInstance> selection;
    std::vector<Moving> moving;
    juce::Point<float> moveStart;
    bool moveStarted = false;
    bool banding = false; // Ctrl-drag on the field selects by rectangle
    juce::Rectangle<float> band;
    std::vector<OtherInstance> bandBase; // what Shift kept selected from before the band
    bool dragging = false;
    bool panLocked = false;
    bool depthLocked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeyraSpatialCanvas)
};
