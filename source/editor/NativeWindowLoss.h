#pragma once

#include "editor/GoneWindowFailureFilter.h"
#include "editor/NativeWindowWatch.h"

#include <functional>
#include <memory>

/** Lets an editor outlive the window its host gave it. Once another client has destroyed the
    native window the editor's peer lives in, it calls onLoss (the editor stops its own updates)
    and deletes the peer at the next message, so that nothing sends that window another request;
    the host's wrapper then finds no peer left to delete. Until then the failures of requests
    JUCE had already under way stay off the host's X error handler.

    It looks at every vertical blank of the peer, before the peer paints, whenever the editor
    asks before its own updates, and once more, asking the X server, when the editor is removed.
    Message thread, or with the message manager locked (JUCE's wrappers delete editors so). */
class NativeWindowLoss : private juce::AsyncUpdater
{
public:
    NativeWindowLoss (juce::Component& editor, std::function<void()> onLoss);
    ~NativeWindowLoss() override;

    /** True once the window is known gone; reads only what the X server has sent already. */
    bool check();

    /** First thing in the editor's destructor: asks the X server whether the window is gone and,
        if it is, deletes its peer now, before the host's wrapper would with requests of its own. */
    void settleBeforeRemoval();

private:
    void follow (juce::ComponentPeer*);
    void lose (juce::ComponentPeer&);
    void handleAsyncUpdate() override;
    void deleteLostPeer();

    juce::Component& editor;
    std::function<void()> onLoss;
    NativeWindowWatch watch;
    bool lost = false;
    juce::ComponentPeer* lostPeer = nullptr;
    std::unique_ptr<GoneWindowFailureFilter> failures; // from the first peer on
    juce::VBlankAttachment everyVBlank;

    JUCE_DECLARE_NON_COPYABLE (NativeWindowLoss)
};
