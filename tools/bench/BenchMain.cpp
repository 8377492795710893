#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
/** Google Benchmark's console table, followed by one line per case:
    "<case> <CPU milliseconds per second of audio>", and where the run has a reference case
    at the same rate, " <ratio>x reverb": the case's cost over the reverb's, both measured in
    this process. For a case that is not audio (counter "perCall": the calls in one
    iteration) "<case> <CPU milliseconds> ms per call". With repetitions the figure is the
    median of the case's repetitions, and the ratio is followed by "(fastest <ratio>x)": the
    case's fastest repetition over the reverb's fastest. Other load on the machine only ever
    adds time, so the fastest repetitions are the two least disturbed by it; the median says
    what a loaded machine gives.

    A case states how much audio one iteration processes, in seconds, in the counter
    "audioSeconds" and the rate in "sampleRate"; without them, one iteration counts as one
    512-sample block at 48 kHz, the block every engine case processes.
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
        // The table shows a repeated case's aggregates alone; its single repetitions are only
        // read here, for the fastest one.
        const bool repetitionsOfOneCase = ! runs.empty()
                                          && std::all_of (runs.begin(), runs.end(), [] (const Run& run)
                                                          { return run.run_type == Run::RT_Iteration && run.repetitions > 1; });

        if (! repetitionsOfOneCase)
            ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            // A repeated case's median stands for it; the aggregates alone may be reported.
            const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";

            if (run.error_occurred || ! (run.run_type == Run::RT_Iteration || isMedian))
                continue;

            const auto cpuSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);

            // Cases that are not audio (the editor's pushes) give milliseconds per call; an
            // iteration may hold several calls, which then stand where the audio seconds would.
            const auto calls = counterOr (run, "perCall", 0.0);
            const auto audioSeconds = calls > 0.0 ? calls : counterOr (run, "audioSeconds", defaultBlockSeconds);

            if (audioSeconds <= 0.0)
                continue;

            const auto name = run.run_name.str();
            auto found = std::find_if (cases.begin(), cases.end(), [&name] (const Case& c)
                                       { return c.name == name; });

            if (found == cases.end())
                found = cases.insert (cases.end(), Case { name, counterOr (run, "sampleRate", defaultRate), calls > 0.0, {}, -1.0 });

            const auto milliseconds = 1000.0 * cpuSeconds / audioSeconds;

            if (isMedian)
                found->medianMilliseconds = milliseconds;
            else
                found->milliseconds.push_back (milliseconds);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::fflush (stdout);

        // The reference at each rate: the reverb measured in this same run.
        std::map<double, double> reverbAt;
        std::map<double, double> fastestAt;

        for (const auto& c : cases)
        {
            if (isReference (c.name))
            {
                reverbAt[c.rate] = c.figure();

                if (c.milliseconds.size() > 1)
                    fastestAt[c.rate] = fastest (c.milliseconds);
            }
        }

        for (const auto& c : cases)
        {
            const auto milliseconds = c.figure();
            const auto reference = reverbAt.find (c.rate);

            if (c.perCall)
            {
                std::printf ("%s %.6g ms per call\n", c.name.c_str(), milliseconds);
            }
            else if (reference != reverbAt.end() && ! isReference (c.name) && reference->second > 0.0)
            {
                std::printf ("%s %.4f %.2fx reverb", c.name.c_str(), milliseconds, milliseconds / reference->second);
                const auto fastestReference = fastestAt.find (c.rate);

                if (c.milliseconds.size() > 1 && fastestReference != fastestAt.end() && fastestReference->second > 0.0)
                    std::printf (" (fastest %.2fx)", fastest (c.milliseconds) / fastestReference->second);

                std::printf ("\n");
            }
            else
                std::printf ("%s %.4f\n", c.name.c_str(), milliseconds);
        }

        std::fflush (stdout);
    }

private:
    struct Case
    {
        std::string name;
        double rate;
        bool perCall; // milliseconds per call instead of per second of audio
        std::vector<double> milliseconds; // per repetition, when they are reported
        double medianMilliseconds; // the repetitions' median, when it is reported; else < 0

        double figure() const { return medianMilliseconds >= 0.0 ? medianMilliseconds : median (milliseconds); }
    };

    static constexpr double defaultRate = 48000.0;
    static constexpr double defaultBlockSeconds = 512.0 / defaultRate;

    static double counterOr (const Run& run, const char* name, double fallback)
    {
        const auto counter = run.counters.find (name);
        return counter != run.counters.end() ? counter->second.value : fallback;
    }

    static bool isReference (const std::string& name)
    {
        return name.rfind ("Reference/", 0) == 0;
    }

    static double fastest (const std::vector<double>& values)
    {
        return values.empty() ? 0.0 : *std::min_element (values.begin(), values.end());
    }

    static double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        const auto middle = values.size() / 2;
        return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
    }

    std::vector<Case> cases;
};

bool hasFlag (int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], flag, std::strlen (flag)) == 0)
            return true;

    return false;
}
} // namespace

// BENCHMARK_MAIN(), with the reporter above in place of the default one. Unless told
// otherwise, every case runs five times with the repetitions of all cases shuffled together,
// so a burst of load on a shared machine falls on the cases and the reference alike.
int main (int argc, char** argv)
{
    std::vector<char*> arguments (argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";

    if (! hasFlag (argc, argv, "--benchmark_repetitions"))
    {
        arguments.push_back (repetitions.data());

        if (! hasFlag (argc, argv, "--benchmark_enable_random_interleaving"))
            arguments.push_back (interleaving.data());
    }

    auto count = static_cast<int> (arguments.size());
    arguments.push_back (nullptr);
    benchmark::Initialize (&count, arguments.data());

    if (benchmark::ReportUnrecognizedArguments (count, arguments.data()))
        return 1;

    AudioTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
