/*
 * Sets an instance up and takes it down, answers the host about buses and tail length, and applies
 * edits made in other instances' windows. The constructor caches the parameters' atomics before it
 * hands some of them to the shared directory; the destructor first unlists the instance from the
 * timers that call into it. Edits come in through the directory and go out as this instance's own
 * parameter changes, subject to its window's locks. Status and fault texts are copied under
 * statusLock.
 */
#include "processor/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "processor/CreatedProcessor.h"

namespace
{
// The atomic belongs to the tree, so the pointer lasts as long as the tree does. An unknown id
// stops at the assertion in debug builds and gives null otherwise.
std::atomic<float>* rawParameter (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* value = tree.getRawParameterValue (id);
    jassert (value != nullptr);
    return value;
}

/** Instances a session starts together get engine schedules out of step with each other,
    so that their larger transforms do not all fall on the same host cycle. */
float nextSchedulePhase() noexcept
{
    static std::atomic<uint32_t> instancesMade { 0 };
    // Relaxed order is enough: each instance needs only an index of its own, and no other data
    // depends on it.
    const auto index = instancesMade.fetch_add (1, std::memory_order_relaxed);
    const double goldenFraction = 0.6180339887498949;
    const double phase = (double) index * goldenFraction;
    // Keeps the fractional part, which spreads any number of instances over 0 to 1: indices 0, 1,
    // 2 and 3 give about 0, 0.618, 0.236 and 0.854.
    return (float) (phase - std::floor (phase));
}
} // namespace

OstrelAudioProcessor::OstrelAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::mono(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Reverb Send", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, nullptr, "OSTREL_STATE", createParameterLayout())
{
    raw.pan = rawParameter (parameters, ParameterIds::pan);
    raw.depth = rawParameter (parameters, ParameterIds::depth);
    raw.focal = rawParameter (parameters, ParameterIds::focal);
    raw.delayTime = rawParameter (parameters, ParameterIds::delayTime);
    raw.delayLevel = rawParameter (parameters, ParameterIds::delayLevel);
    raw.environment = rawParameter (parameters, ParameterIds::environment);
    raw.wetSend = rawParameter (parameters, ParameterIds::wetSend);
    raw.sendToReverb = rawParameter (parameters, ParameterIds::sendToReverb);
    raw.softBypass = rawParameter (parameters, ParameterIds::softBypass);
    raw.inputGain = rawParameter (parameters, ParameterIds::inputGain);
    raw.outputGain = rawParameter (parameters, ParameterIds::outputGain);
    raw.divergenceManual = rawParameter (parameters, ParameterIds::divergenceManual);
    raw.divergence = rawParameter (parameters, ParameterIds::divergence);

    // The same tree shape from the start as after any restore, so saves are always alike.
    replaceParameterTree (nullptr);

    convolver.setSchedulePhase (nextSchedulePhase());

    // The order must match the fields of InstanceDirectory::Sources. raw has to be filled by now,
    // as other windows may read through these pointers once the instance is listed.
    directoryListing = InstanceDirectory::shared().join ({ raw.pan, raw.depth, raw.focal, raw.environment,
                                                           raw.softBypass, &hostBypassed, &windowLocks });
    // Comes last because the timer may call applyEditRequests from here on, which uses raw and
    // directoryListing.
    EditRequestLook::add (*this);
}

OstrelAudioProcessor::~OstrelAudioProcessor()
{
    // A queued build must not run against a half-destroyed processor, and one already running
    // on the message thread must finish first; so must an edit being applied.
    EditRequestLook::remove (*this);
    // Must come before cancelPendingUpdate, or the waker could post another build after the
    // cancel.
    KernelBuildWaker::remove (*this);
    cancelPendingUpdate();
    const juce::ScopedLock buildExclusion (buildLock);
}

bool OstrelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::mono())
        return false;

    // The send bus may be absent or disabled (size 0); when enabled it must be stereo.
    if (layouts.outputBuses.size() > 1)
    {
        const auto& send = layouts.outputBuses.getReference (1);
        if (send.size() > 0 && send != juce::AudioChannelSet::stereo())
            return false;
    }

    return true;
}

double OstrelAudioProcessor::getTailLengthSeconds() const
{
    // The longest kernel decides how long the output rings after the input stops.
    return longestKernelSamples / 48000.0;
}

juce::AudioProcessorEditor* OstrelAudioProcessor::createEditor()
{
    return new OstrelAudioProcessorEditor (*this);
}

void OstrelAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    directoryListing.setTrackProperties (properties.name, properties.colour);
}

void OstrelAudioProcessor::setShowingOtherInstances (bool shouldShow)
{
    // exchange returns the old value, so the host hears only of a real change. The flag is saved
    // but is no parameter, so the host is told that other state changed.
    if (showOtherInstances.exchange (shouldShow) != shouldShow)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void OstrelAudioProcessor::setWindowLocks (bool panLocked, bool depthLocked) noexcept
{
    // One bit each: pan alone gives 1, depth alone 2, both 3, neither 0.
    windowLocks.store ((panLocked ? InstanceDirectory::lockPan : 0) | (depthLocked ? InstanceDirectory::lockDepth : 0));
}

void OstrelAudioProcessor::applyEditRequests()
{
    InstanceDirectory::PendingEdits edits;
    const auto count = directoryListing.takeEdits (edits);

    if (count == 0)
        return;

    auto* pan = parameters.getParameter (ParameterIds::pan);
    auto* depth = parameters.getParameter (ParameterIds::depth);

    if (pan == nullptr || depth == nullptr)
        return;

    using Kind = InstanceDirectory::Edit::Kind;

    for (int i = 0; i < count; ++i)
    {
        const auto& edit = edits[(size_t) i];

        // A begin while a gesture is open, or an end without one, matches no branch and is
        // ignored, so the host gets paired calls. The flag is a member because a drag can span
        // several timer calls.
        if (edit.kind == Kind::begin && ! editGestureOpen)
        {
            pan->beginChangeGesture();
            depth->beginChangeGesture();
            editGestureOpen = true;
        }
        else if (edit.kind == Kind::values)
        {
            // The locks hold as they do in this instance's own window; a reset ignores them there too.
            const auto locks = edit.overridesLocks ? 0 : windowLocks.load();
            // A locked value is replaced by the current one: with locks at 1, an edit to pan 0.8
            // and depth 0.3 leaves pan alone and sets depth to 0.3.
            const auto newPan = (locks & InstanceDirectory::lockPan) != 0 ? raw.pan->load() : edit.pan;
            const auto newDepth = (locks & InstanceDirectory::lockDepth) != 0 ? raw.depth->load() : edit.depth;
            // Limits the plain value first (1.2 becomes 1.0), then converts it to the normalised
            // form that setValueNotifyingHost takes.
            pan->setValueNotifyingHost (pan->convertTo0to1 (juce::jlimit (0.0f, 1.0f, newPan)));
            depth->setValueNotifyingHost (depth->convertTo0to1 (juce::jlimit (0.0f, 1.0f, newDepth)));
        }
        else if (edit.kind == Kind::end && editGestureOpen)
        {
            pan->endChangeGesture();
            depth->endChangeGesture();
            editGestureOpen = false;
        }
    }
}

juce::String OstrelAudioProcessor::getStatusText() const
{
    const juce::ScopedLock lock (statusLock);
    return statusText;
}

void OstrelAudioProcessor::setStatusText (const juce::String& text)
{
    const juce::ScopedLock lock (statusLock);
    statusText = text;
}

void OstrelAudioProcessor::setModelFault (const juce::String& message, const juce::File& file)
{
    // Both fields change under one lock, so getModelFault never pairs a message with another
    // fault's file.
    const juce::ScopedLock lock (statusLock);
    modelFault = message;
    modelFaultFile = file;
}

OstrelAudioProcessor::ModelFault OstrelAudioProcessor::getModelFault() const
{
    const juce::ScopedLock lock (statusLock);
    return { modelFault, modelFaultFile };
}

// JUCE's plug-in wrappers call this to make an instance, and the caller owns the result. When
// CreatedProcessor::slot is set, the same pointer is also written where it points.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new OstrelAudioProcessor();
    if (CreatedProcessor::slot != nullptr)
        *CreatedProcessor::slot = processor;
    return processor;
}
