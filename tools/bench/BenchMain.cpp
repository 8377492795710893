#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{
/** Google Benchmark's console table, followed by one line per case:
    "<case> <CPU milliseconds per second of audio>", or for a case that is not audio (counter
    "perCall": the calls in one iteration) "<case> <CPU milliseconds> ms per call".

    A case states how much audio one iteration processes, in seconds, in the counter
    "audioSeconds"; without it, one iteration counts as one 512-sample block at 48 kHz, the
    block every engine case processes.
*/
class AudioTimeReporter : public benchmark::ConsoleReporter
{
public:
    // Without colour: the per-case lines must stay plain text for whoever reads them.
    AudioTimeReporter()
        : ConsoleReporter (OO_Tabular)
    {
    }

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;

            const auto cpuSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);

            // Cases that are not audio (the editor's pushes) give milliseconds per call; an
            // iteration may hold several calls.
            if (const auto calls = run.counters.find ("perCall"); calls != run.counters.end() && calls->second.value > 0.0)
            {
                callFigures.emplace_back (run.benchmark_name(), 1000.0 * cpuSeconds / calls->second.value);
                continue;
            }

            const auto counter = run.counters.find ("audioSeconds");
            const auto audioSeconds = counter != run.counters.end() ? counter->second.value : defaultBlockSeconds;

            if (audioSeconds > 0.0)
                figures.emplace_back (run.benchmark_name(), 1000.0 * cpuSeconds / audioSeconds);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::fflush (stdout);

        for (const auto& [name, milliseconds] : figures)
            std::printf ("%s %.4f\n", name.c_str(), milliseconds);

        for (const auto& [name, milliseconds] : callFigures)
            std::printf ("%s %.6g ms per call\n", name.c_str(), milliseconds);

        std::fflush (stdout);
    }

private:
    static constexpr double defaultBlockSeconds = 512.0 / 48000.0;
    std::vector<std::pair<std::string, double>> figures, callFigures;
};
} // namespace

// BENCHMARK_MAIN(), with the reporter above in place of the default one.
int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    AudioTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
