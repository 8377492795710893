#include "AudioThreadMailbox.h"

AudioThreadMailbox::AudioThreadMailbox (Receiver& receiverToUse)
    : receiver (&receiverToUse)
{
}

AudioThreadMailbox::~AudioThreadMailbox()
{
    shutdown();
}

namespace
{
using Action = AudioThreadMailbox::Action;

// The catch-up word's layout.
constexpr std::uint32_t overflowed = 1u << 0; // set whenever anything is folded in
constexpr std::uint32_t fractureDue = 1u << 1;
constexpr std::uint32_t offerDue = 1u << 2;
constexpr std::uint32_t shuffleDue = 1u << 3;
constexpr std::uint32_t morphToggle = 1u << 4; // parity of the morph toggles
constexpr int firstMuteToggleBit = 5; // parity of each engine's mute toggles, 4 bits
constexpr int soloShift = 9; // 3 bits: 0 none, 1..4 solo engine 0..3, 5 release
constexpr std::uint32_t soloMask = 7u << soloShift;
constexpr std::uint32_t soloRelease = 5;
constexpr std::uint32_t soloAfterToggles = 1u << 12; // the solo came after the last toggle

constexpr std::array<Action, 4> muteToggles { Action::liveToggleMuteErosion, Action::liveToggleMuteScatter, Action::liveToggleMuteVeil, Action::liveToggleMuteMirror };
constexpr std::array<Action, 4> solos { Action::liveSoloErosion, Action::liveSoloScatter, Action::liveSoloVeil, Action::liveSoloMirror };

std::uint32_t withSolo (std::uint32_t word, std::uint32_t solo) noexcept
{
    return (word & ~soloMask) | (solo << soloShift) | soloAfterToggles;
}

std::uint32_t withMuteToggle (std::uint32_t word, int engine) noexcept
{
    return (word ^ (1u << (firstMuteToggleBit + engine))) & ~soloAfterToggles;
}
} // namespace

std::uint32_t AudioThreadMailbox::foldIntoCatchUp (std::uint32_t word, Action action) noexcept
{
    word |= overflowed;

    switch (action)
    {
        case Action::fracture:
            return word | fractureDue;
        case Action::offer:
            return word | offerDue;
        case Action::archiveShuffle:
            return word | shuffleDue;
        case Action::liveToggleMorph:
            return word ^ morphToggle;
        case Action::liveToggleMuteErosion:
            return withMuteToggle (word, 0);
        case Action::liveToggleMuteScatter:
            return withMuteToggle (word, 1);
        case Action::liveToggleMuteVeil:
            return withMuteToggle (word, 2);
        case Action::liveToggleMuteMirror:
            return withMuteToggle (word, 3);
        case Action::liveSoloErosion:
            return withSolo (word, 1);
        case Action::liveSoloScatter:
            return withSolo (word, 2);
        case Action::liveSoloVeil:
            return withSolo (word, 3);
        case Action::liveSoloMirror:
            return withSolo (word, 4);
        case Action::liveReleaseSolo:
            return withSolo (word, soloRelease);
    }

    return word;
}

void AudioThreadMailbox::post (Action action) noexcept
{
    // Once something is folded into the catch-up, later actions follow it there, so that
    // nothing overtakes what came before it.
    if (catchUp.load() == 0)
    {
        const auto scope = fifo.write (1);

        if (scope.blockSize1 > 0)
        {
            actions[static_cast<size_t> (scope.startIndex1)] = action;
            return;
        }

        if (scope.blockSize2 > 0)
        {
            actions[static_cast<size_t> (scope.startIndex2)] = action;
            return;
        }
    }

    auto word = catchUp.load();

    while (! catchUp.compare_exchange_weak (word, foldIntoCatchUp (word, action)))
    {
    }
}

void AudioThreadMailbox::deliver()
{
    const juce::ScopedLock sl (deliveryLock);

    if (receiver == nullptr)
        return;

    // Only what was queued when we started: an action that posts again runs next time.
    deliverQueued (fifo.getNumReady());

    if (catchUp.load() != 0)
    {
        // While the catch-up is waiting nothing is queued, so whatever is still in the queue
        // came before it and runs first. Taking the word reopens the queue.
        deliverQueued (fifo.getNumReady());
        deliverCatchUp (catchUp.exchange (0));
    }

    if (receiver != nullptr)
        receiver->deliverPendingNotices();
}

void AudioThreadMailbox::deliverQueued (int count)
{
    for (int i = 0; i < count && receiver != nullptr; ++i)
    {
        Action action {};
        {
            const auto scope = fifo.read (1);
            action = actions[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        }
        receiver->handlePostedAction (action);
    }
}

void AudioThreadMailbox::deliverCatchUp (std::uint32_t word)
{
    const auto run = [this] (Action action)
    {
        if (receiver != nullptr)
            receiver->handlePostedAction (action);
    };

    if ((word & fractureDue) != 0)
        run (Action::fracture);

    if ((word & offerDue) != 0)
        run (Action::offer);

    if ((word & shuffleDue) != 0)
        run (Action::archiveShuffle);

    if ((word & morphToggle) != 0)
        run (Action::liveToggleMorph);

    const auto solo = (word & soloMask) >> soloShift;

    const auto runSolo = [&]
    {
        if (solo >= 1 && solo <= 4)
            run (solos[solo - 1]);
        else if (solo == soloRelease)
            run (Action::liveReleaseSolo);
    };

    // A toggle ends any solo, so the two run in the order in which the last of each came.
    const bool soloLast = (word & soloAfterToggles) != 0;

    if (! soloLast)
        runSolo();

    for (int engine = 0; engine < 4; ++engine)
        if ((word & (1u << (firstMuteToggleBit + engine))) != 0)
            run (muteToggles[static_cast<size_t> (engine)]);

    if (soloLast)
        runSolo();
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
