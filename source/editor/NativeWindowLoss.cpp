/*
 * Notices that the editor's native window is gone and takes its peer down. check() follows the
 * current peer; on a loss, lose() records it, calls onLoss and posts the removal to
 * handleAsyncUpdate(). The destructor and settleBeforeRemoval() carry out a removal still pending.
 */
#include "editor/NativeWindowLoss.h"

NativeWindowLoss::NativeWindowLoss (juce::Component& e, std::function<void()> whenLost)
    : editor (e),
      onLoss (std::move (whenLost)),
      everyVBlank (&e, [this] { check(); })
{
}

NativeWindowLoss::~NativeWindowLoss()
{
    if (isUpdatePending())
    {
        cancelPendingUpdate();
        deleteLostPeer();
    }
}

bool NativeWindowLoss::check()
{
    if (lost)
        return true;

    auto* peer = editor.getPeer();
    // isGone() answers for the followed window, so the current peer must be followed first.
    follow (peer);

    if (peer == nullptr || ! watch.isGone (NativeWindowWatch::Ask::whatHasArrived))
        return false;

    lose (*peer);
    return true;
}

void NativeWindowLoss::settleBeforeRemoval()
{
    if (! lost)
    {
        if (auto* peer = editor.getPeer())
        {
            follow (peer);

            if (watch.isGone (NativeWindowWatch::Ask::server))
                lose (*peer);
        }
    }

    if (isUpdatePending())
    {
        cancelPendingUpdate();
        deleteLostPeer();
    }
}

void NativeWindowLoss::follow (juce::ComponentPeer* peer)
{
    // JUCE's display connection exists once there is a peer.
    if (peer != nullptr && failures == nullptr)
        failures = std::make_unique<GoneWindowFailureFilter>();

    watch.follow (peer);
}

void NativeWindowLoss::lose (juce::ComponentPeer& peer)
{
    lost = true;
    lostPeer = &peer;

    if (onLoss)
        onLoss();

    // A vertical blank may be under way, with the peer's paint still to come: the peer goes only
    // once that has returned.
    triggerAsyncUpdate();
}

void NativeWindowLoss::handleAsyncUpdate()
{
    deleteLostPeer();
}

void NativeWindowLoss::deleteLostPeer()
{
    // isValidPeer() only looks the address up among the live peers, so a peer deleted meanwhile is
    // not dereferenced.
    if (lostPeer != nullptr && juce::ComponentPeer::isValidPeer (lostPeer) && editor.getPeer() == lostPeer)
        lostPeer->getComponent().removeFromDesktop();

    lostPeer = nullptr;
}
