#include "AudioThreadMailbox.h"

AudioThreadMailbox::AudioThreadMailbox (Receiver& receiverToUse)
    : receiver (&receiverToUse)
{
}

AudioThreadMailbox::~AudioThreadMailbox()
{
    shutdown();
}

bool AudioThreadMailbox::post (Action action) noexcept
{
    const auto scope = fifo.write (1);

    if (scope.blockSize1 > 0)
        actions[static_cast<size_t> (scope.startIndex1)] = action;
    else if (scope.blockSize2 > 0)
        actions[static_cast<size_t> (scope.startIndex2)] = action;
    else
        return false;

    return true;
}

void AudioThreadMailbox::deliver()
{
    const juce::ScopedLock sl (deliveryLock);

    if (receiver == nullptr)
        return;

    // Only what was queued when we started: an action that posts again runs next time.
    const auto ready = fifo.getNumReady();

    for (int i = 0; i < ready && receiver != nullptr; ++i)
    {
        Action action {};
        {
            const auto scope = fifo.read (1);
            action = actions[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        }
        receiver->handlePostedAction (action);
    }

    if (receiver != nullptr)
        receiver->deliverPendingNotices();
}

void AudioThreadMailbox::start()
{
    startTimer (pollIntervalMs);
}

void AudioThreadMailbox::shutdown()
{
    {
        const juce::ScopedLock sl (deliveryLock);
        receiver = nullptr;
    }
    stopTimer();
}

void AudioThreadMailbox::timerCallback()
{
    deliver();
}
