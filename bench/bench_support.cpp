/*
 * Implements the shared benchmark helpers: RegisteredServer registers a server library into its
 * own WINPLAT_ROOT when constructed, ready turns a setup error into a skipped benchmark, and
 * RatioReporter passes runs to the console output while collecting each benchmark's times by
 * function name, then prints every pair's ratio once all runs have ended.
 */
#include "bench_support.h"

#include <unistd.h>

#include <cstdio>

#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"

namespace bench {

RegisteredServer::RegisteredServer(std::string_view libraryFile)
    : error_(testsupport::registerServerInProcess(testsupport::libraryPath(libraryFile)))
{
}

bool ready(benchmark::State& state, const std::string& setupError)
{
    if (setupError.empty()) return true;
    state.SkipWithError(setupError.c_str());
    return false;
}

RatioReporter::RatioReporter(std::vector<RatioPair> pairs)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), pairs_(std::move(pairs))
{
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Errored runs are left out, so a skipped benchmark gathers no time and its pair prints no
        // ratio.
        if (run.error_occurred) continue;
        Times& times = times_[run.run_name.function_name];
        if (run.run_type == Run::RT_Iteration) {
            times.real.add(run.GetAdjustedRealTime());
            times.cpu.add(run.GetAdjustedCPUTime());
        } else if (run.aggregate_name == "median") {
            times.real.median = run.GetAdjustedRealTime();
            times.cpu.median = run.GetAdjustedCPUTime();
        }
    }
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    for (const RatioPair& pair : pairs_) {
        const Times& numerator = times_[pair.numerator];
        const Times& denominator = times_[pair.denominator];
        // A pair is printed only when both real times are positive; a pair with an unrun or failed
        // benchmark is skipped.
        if (numerator.real.value() > 0 && denominator.real.value() > 0)
            std::printf("%s time ratio: %.2f (CPU time %.2f)\n", pair.label,
                        numerator.real.value() / denominator.real.value(),
                        numerator.cpu.value() / denominator.cpu.value());
    }
}

void RatioReporter::Time::add(double value)
{
    sum += value;
    ++count;
}

// The median when one was reported, else the mean: iterations of 4 and 6 ms give 5; zero when
// nothing was added.
double RatioReporter::Time::value() const { return median > 0 ? median : (count > 0 ? sum / count : 0); }

}  // namespace bench
