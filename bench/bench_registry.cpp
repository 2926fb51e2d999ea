// Listing a wide registry key with the reg tool (run in this process):
// `reg query`, `reg query /s` and `reg export` of a key with n subkeys and n
// values, for n = 10,000, 40,000 and 160,000. Listing is linear when four
// times the entries take about four times as long (the ratios at the end).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "test_support.h"

namespace {

constexpr int kSizes[] = {10000, 40000, 160000};

struct Setup {
    std::unique_ptr<winplat::test::TempRoot> root;
    std::string error;
};

// The root with one key per size, "Wide<n>", made before any timing starts.
const Setup& setup()
{
    static const Setup made = [] {
        Setup s;
        s.root = std::make_unique<winplat::test::TempRoot>();
        for (int size : kSizes) {
            s.error = winplat::test::makeWideKey(s.root->userHive(), "Wide" + std::to_string(size), size);
            if (!s.error.empty()) {
                s.error = "setup failed: " + s.error;
                break;
            }
        }
        return s;
    }();
    return made;
}

std::string keyOf(int size) { return "HKCU\\Wide" + std::to_string(size); }

// Runs `reg args...` once per iteration; the tool must succeed.
void runReg(benchmark::State& state, const std::vector<std::string>& args)
{
    if (!bench::ready(state, setup().error)) return;
    for (auto _ : state) {
        const winplat::test::InProcess run = winplat::test::reg(args);
        if (run.exitCode != 0) {
            state.SkipWithError("reg failed");
            break;
        }
        benchmark::DoNotOptimize(run.out.size());
    }
    state.SetItemsProcessed(state.iterations() * 2 * state.range(0));  // subkeys and values
}

std::string name(const char* what, int size) { return std::string("BM_Reg") + what + "_" + std::to_string(size); }

void registerAll()
{
    for (int size : kSizes) {
        benchmark::RegisterBenchmark(name("Query", size).c_str(),
                                     [size](benchmark::State& state) { runReg(state, {"query", keyOf(size)}); })
            ->Arg(size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(name("QueryRecursive", size).c_str(),
                                     [size](benchmark::State& state) {
                                         runReg(state, {"query", keyOf(size), "/s"});
                                     })
            ->Arg(size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(name("Export", size).c_str(),
                                     [size](benchmark::State& state) {
                                         const std::string file = setup().root->file("export.reg");
                                         runReg(state, {"export", keyOf(size), file, "/y"});
                                     })
            ->Arg(size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!setup().error.empty()) std::fprintf(stderr, "%s\n", setup().error.c_str());
    registerAll();
    std::vector<std::string> names;  // numerator, denominator, label; the pairs point into it
    for (const char* what : {"Query", "QueryRecursive", "Export"}) {
        for (int i = 1; i < 3; ++i) {
            names.push_back(name(what, kSizes[i]));
            names.push_back(name(what, kSizes[i - 1]));
            names.push_back(std::string("reg ") + what + ", " + std::to_string(kSizes[i]) + " / " +
                            std::to_string(kSizes[i - 1]) + " entries");
        }
    }
    std::vector<bench::RatioPair> pairs;
    for (std::size_t i = 0; i < names.size(); i += 3)
        pairs.push_back({names[i + 2].c_str(), names[i].c_str(), names[i + 1].c_str()});
    bench::RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
