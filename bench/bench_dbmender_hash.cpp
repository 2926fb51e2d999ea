// The patch program's password hash per call: the derivation alone, and
// GetHashPassword as the login calls it (the seed and pad settings read from
// a private registry, no logger attached).
#include <benchmark/benchmark.h>

#include "password_hash.h"
#include "program_settings.h"
#include "testsupport/environment.h"

namespace {

void BM_HashPassword(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(dbmender::HashPassword("novak", "Heslo123", dbmender::kDefaultHashSeed,
                                                        dbmender::kDefaultHashPad));
}
BENCHMARK(BM_HashPassword);

void BM_GetHashPassword(benchmark::State& state)
{
    const testsupport::WinplatRootScope root;
    for (auto _ : state)
        benchmark::DoNotOptimize(dbmender::GetHashPassword("novak", "Heslo123"));
}
BENCHMARK(BM_GetHashPassword);

}  // namespace

BENCHMARK_MAIN();
