#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>

/** Carries requests from the audio thread to the message thread without allocating,
    locking or blocking on the audio side.

    The audio thread pushes small action codes into a fixed single-producer FIFO (event
    order is kept, so a Fracture and an Offer raised in one block run in that order).
    Nothing is ever dropped: when the message thread stalls and the FIFO fills up, every
    later action is folded into one atomic catch-up word until the next delivery. The
    catch-up runs once after what was queued before it: each Keeper action that came (once),
    each toggle pressed an odd number of times (once), and the last momentary solo press or
    release, before or after the toggles as it came. So no mute, solo or Keeper action the
    performer made is lost, and no released solo is left standing.
    Notices that only need to say "something changed" are coalesced flags owned by the
    receiver, not queue entries. A message-thread timer drains both at a short interval;
    nothing is ever posted through the message queue from the audio thread, because
    JUCE's Linux message queue takes a lock and may grow an array when posting.

    Threads: post() from the audio thread only (single producer). deliver(), start() and
    shutdown() on the message thread; shutdown() may also be called from another thread
    while the processor is being destroyed: it waits for a delivery in progress and
    guarantees that none starts afterwards.
*/
class AudioThreadMailbox : private juce::Timer
{
public:
    enum class Action : std::uint8_t
    {
        fracture,
        offer,
        archiveShuffle,

        // Live performance notes that act through the control surface.
        liveToggleMorph,
        liveToggleMuteErosion,
        liveToggleMuteScatter,
        liveToggleMuteVeil,
        liveToggleMuteMirror,
        liveSoloErosion,
        liveSoloScatter,
        liveSoloVeil,
        liveSoloMirror,
        liveReleaseSolo
    };

    struct Receiver
    {
        virtual ~Receiver() = default;

        /** A posted action, in posting order. Message thread. */
        virtual void handlePostedAction (Action action) = 0;

        /** Deliver whatever coalesced notices are pending. Message thread. */
        virtual void deliverPendingNotices() = 0;
    };

    explicit AudioThreadMailbox (Receiver& receiverToUse);
    ~AudioThreadMailbox() override;

    /** Queues an action, or folds it into the catch-up while the queue is full or a
        catch-up is waiting. Never blocks, never allocates. */
    void post (Action action) noexcept;

    /** Runs every queued action, then the receiver's notices. Message thread. */
    void deliver();

    /** Starts polling; call once the receiver is fully constructed. */
    void start();

    /** Stops all further deliveries; waits for one in progress to finish. */
    void shutdown();

    static constexpr int pollIntervalMs = 10;

private:
    friend class KalmorProcessorTestAccess;

    void timerCallback() override;
    void deliverQueued (int count);
    void deliverCatchUp (std::uint32_t word);

    /** The catch-up word with `action` folded in. */
    static std::uint32_t foldIntoCatchUp (std::uint32_t word, Action action) noexcept;

    static constexpr int capacity = 64;

    juce::AbstractFifo fifo { capacity };
    std::array<Action, capacity> actions {};

    // Set by the audio thread (compare and swap), taken whole by the message thread
    // (exchange). While it is not 0 the audio thread queues nothing.
    std::atomic<std::uint32_t> catchUp { 0 };
    Receiver* receiver = nullptr;
    juce::CriticalSection deliveryLock;

    JUCE_DECLARE_NON_COPYABLE (AudioThreadMailbox)
};
