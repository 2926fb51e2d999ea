// What the benchmark programs share: a COM server of this build registered
// for the whole run into a private WINPLAT_ROOT, and a console reporter that
// ends with the time ratios of pairs of benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/environment.h"

namespace bench {

// WINPLAT_ROOT pointed at a fresh folder for the life of the object, with the
// server library `libraryFile` of this build ($WINPLAT_BUILD_DIR/lib, or
// ../lib next to the program) registered there by its own DllRegisterServer.
// The library stays loaded; CoCreateInstance then uses that copy, so no
// benchmark times its loading.
class RegisteredServer {
public:
    explicit RegisteredServer(std::string_view libraryFile);
    RegisteredServer(const RegisteredServer&) = delete;
    RegisteredServer& operator=(const RegisteredServer&) = delete;

    // The root folder; benchmarks may keep their own files there.
    const std::filesystem::path& folder() const { return root_.path(); }
    // Empty when the server is registered, else why not.
    const std::string& error() const { return error_; }

private:
    testsupport::WinplatRootScope root_;
    std::string error_;
};

// Whether the shared setup of a benchmark is ready: true when `setupError`
// is empty, else false with the benchmark skipped for that reason (the text
// must outlive the run, as the setup objects of the programs do).
bool ready(benchmark::State& state, const std::string& setupError);

// Two benchmarks whose times are compared: `numerator` / `denominator`, by
// the names the benchmarks run under.
struct RatioPair {
    const char* label;
    const char* numerator;
    const char* denominator;
};

// The console output, then for each pair its time ratio, real and CPU (on a
// busy machine CPU time is the steadier measure): of the medians when the
// benchmarks are repeated (e.g. --benchmark_repetitions=5), else of the mean
// over the runs. Colours only on a terminal, so saved output stays plain.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<RatioPair> pairs);

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    struct Time {
        double sum = 0;
        int count = 0;
        double median = 0;
        void add(double value);
        double value() const;
    };
    struct Times {
        Time real;
        Time cpu;
    };
    std::vector<RatioPair> pairs_;
    std::map<std::string, Times> times_;
};

}  // namespace bench
