// The editor's state pushes with a large Archive: what the message thread spends building the
// state message and handing it to the web view, and a timer tick that pushes nothing.

#include "ProcessorBenchAccess.h"

#include "PluginEditor.h"
#include "editor/KalmorStateMessage.h"
#include "editor/WebHostProtocol.h"
#include "support/XvfbDisplay.h"

#include "../bench/BenchSupport.h"

#include <cstdlib>

namespace
{
using namespace kalmor::bench;

constexpr int numRemnants = 1000;

/** Does on the message thread what the web host's port does there: turns the script into its
    protocol line (the JSON escaping of the whole message) and queues it. The pipe write
    happens on the port's writer thread and is not message-thread time. */
class QueueingPort : public WebViewPort
{
public:
    void setListener (Listener*) override {}
    void goToURL (const juce::String&) override {}
    void showMissingPage() override {}

    void evaluateJavascript (const juce::String& script) override
    {
        lastScript = script;
        ++calls;
        queued = WebHostProtocol::evalCommand (script);
        benchmark::DoNotOptimize (queued.data());
    }

    static inline juce::String lastScript;
    static inline int calls = 0;

private:
    std::string queued;
};

/** A processor over a 1,000-Remnant Archive and its editor, whose web view queues scripts. */
struct EditorWithArchive
{
    explicit EditorWithArchive (int count = numRemnants)
    {
        useScratchHome();
        kalmor::bench::writeArchive (count);
        processor = std::make_unique<KalmorAudioProcessor>();
        editor.reset (dynamic_cast<KalmorAudioProcessorEditor*> (processor->createEditor()));
    }

    ~EditorWithArchive()
    {
        editor.reset();
        processor.reset();
    }

    // Before JUCE opens its display connection.
    const bool displayReady = ensureXDisplay();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const KalmorWebViewComponent::ScopedPortFactory factory { [] (const KalmorWebViewComponent::Options&)
                                                              { return std::make_unique<QueueingPort>(); } };
    std::unique_ptr<KalmorAudioProcessor> processor;
    std::unique_ptr<KalmorAudioProcessorEditor> editor;
};

void reportPerCall (benchmark::State& state)
{
    state.counters["audioSeconds"] = 0.0;
    state.counters["perCall"] = 1.0;
}

void fullPush (benchmark::State& state)
{
    EditorWithArchive e;
    e.editor->pushState (true);

    if (e.processor->takeUiSnapshot (true).remnants.size() != static_cast<size_t> (numRemnants))
        state.SkipWithError ("the Archive did not load");

    // For the page's side of the benchmark: the script exactly as the editor sends it.
    if (const char* path = std::getenv ("KALMOR_PUSH_SCRIPT"); path != nullptr)
        juce::File (path).replaceWithText (QueueingPort::lastScript);

    for (auto _ : state)
        e.editor->pushState (true);

    state.counters["scriptBytes"] = static_cast<double> (QueueingPort::lastScript.getNumBytesAsUTF8());
    reportPerCall (state);
}

/** The part of a full push that builds the message, for comparison with the whole push. */
void fullStateJson (benchmark::State& state)
{
    EditorWithArchive e;

    for (auto _ : state)
    {
        const auto snapshot = e.processor->takeUiSnapshot (true);
        benchmark::DoNotOptimize (KalmorStateMessage::buildStateJson (snapshot, {}).length());
    }

    reportPerCall (state);
}

void partialPush (benchmark::State& state)
{
    EditorWithArchive e;
    e.editor->pushState (true);

    for (auto _ : state)
        e.editor->pushState (false);

    reportPerCall (state);
}

/** A name typed and committed in the page: one rename action, as the message thread runs it,
    with its follow-up push. The writes happen on the Archive writer's thread; the case
    waits for them between batches, outside the timing, so each batch meets an idle writer
    as a user's pauses would leave it. */
void renames (benchmark::State& state)
{
    constexpr int archiveSize = 500;
    constexpr int renamesPerBatch = 100;
    EditorWithArchive e (archiveSize);
    e.editor->pushState (true);

    if (e.processor->takeUiSnapshot (true).remnants.size() != static_cast<size_t> (archiveSize))
        state.SkipWithError ("the Archive did not load");

    int fullPushes = 0;
    int round = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < renamesPerBatch; ++i)
        {
            auto* action = new juce::DynamicObject();
            action->setProperty ("action", "renameRemnant");
            action->setProperty ("index", (round * 7 + i) % archiveSize);
            action->setProperty ("name", "Ash " + juce::String (round) + "/" + juce::String (i));
            e.editor->handleWebAction (juce::var (action));

            if (QueueingPort::lastScript.contains ("\"remnants\":"))
                ++fullPushes;
        }

        state.PauseTiming();
        e.processor->waitForArchiveSaves();
        ++round;
        state.ResumeTiming();
    }

    if (fullPushes != 0)
        state.SkipWithError ("a rename pushed the whole list");

    if (e.processor->getArchiveWarning().isNotEmpty())
        state.SkipWithError ("a save failed");

    state.SetItemsProcessed (state.iterations() * renamesPerBatch);
    state.counters["audioSeconds"] = 0.0;
    state.counters["perCall"] = static_cast<double> (renamesPerBatch);
}

void timerTickWithoutPush (benchmark::State& state)
{
    EditorWithArchive e;
    e.editor->pushState (true);

    // Past the first meters check, which always sends.
    for (int tick = 0; tick < 12; ++tick)
        e.editor->timerCallback();

    QueueingPort::calls = 0;

    // Twelve ticks cover every step the timer takes in turn (meters every 3rd, the flush every 12th).
    for (auto _ : state)
        for (int tick = 0; tick < 12; ++tick)
            e.editor->timerCallback();

    // Nothing changed, so nothing may have been sent: else this measured pushes.
    if (QueueingPort::calls != 0)
        state.SkipWithError ("a tick pushed");

    state.SetItemsProcessed (state.iterations() * 12);
    state.counters["audioSeconds"] = 0.0;
    state.counters["perCall"] = 12.0;
}
} // namespace

BENCHMARK (fullPush)->Name ("StatePushFull1000Remnants")->Unit (benchmark::kMillisecond);
BENCHMARK (fullStateJson)->Name ("StateJsonFull1000Remnants")->Unit (benchmark::kMillisecond);
BENCHMARK (partialPush)->Name ("StatePushPartial1000Remnants")->Unit (benchmark::kMillisecond);
BENCHMARK (renames)->Name ("Rename500Remnants")->Unit (benchmark::kMillisecond);
BENCHMARK (timerTickWithoutPush)->Name ("EditorTimerTickWithoutPush")->Unit (benchmark::kMicrosecond);
