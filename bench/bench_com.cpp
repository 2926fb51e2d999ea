// Cost of COM object creation and interface queries through the runtime, on
// the fixture server (libcomfixture.so), registered at start into a private
// WINPLAT_ROOT. The library is found through $WINPLAT_BUILD_DIR/lib, or
// next to this program's folder (../lib) when that is not set.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "comfixture/interfaces.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"

namespace {

bool fixtureReady(benchmark::State& state)
{
    static const bench::RegisteredServer fixture("libcomfixture.so");
    return bench::ready(state, fixture.error());
}

// Each iteration: `make` hands out one new reference, which is released.
template <class Make>
void makeAndRelease(benchmark::State& state, const char* failure, Make make)
{
    for (auto _ : state) {
        IUnknown* object = nullptr;
        if (FAILED(make(reinterpret_cast<void**>(&object)))) {
            state.SkipWithError(failure);
            break;
        }
        object->Release();
    }
}

// CoCreateInstance of a class whose library is already loaded: registry
// lookup, class factory, object, QueryInterface, and the final Release.
void BM_CoCreateInstance(benchmark::State& state)
{
    if (!fixtureReady(state))
        return;
    makeAndRelease(state, "CoCreateInstance failed", [](void** object) {
        return CoCreateInstance(CLSID_FixtureCounter, nullptr, CLSCTX_INPROC_SERVER, IFixtureCounter::iid, object);
    });
}
BENCHMARK(BM_CoCreateInstance);

// The same object made by a class factory held across calls: the kit's own
// share of a creation, without the registry.
void BM_ClassFactoryCreateInstance(benchmark::State& state)
{
    if (!fixtureReady(state))
        return;
    winplat::ComPtr<IClassFactory> factory;
    if (FAILED(CoGetClassObject(CLSID_FixtureCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                factory.putVoid()))) {
        state.SkipWithError("CoGetClassObject failed");
        return;
    }
    makeAndRelease(state, "CreateInstance failed", [&factory](void** object) {
        return factory->CreateInstance(nullptr, IFixtureCounter::iid, object);
    });
}
BENCHMARK(BM_ClassFactoryCreateInstance);

// QueryInterface for a second interface and its Release on a live object.
void BM_QueryInterfaceRelease(benchmark::State& state)
{
    if (!fixtureReady(state))
        return;
    winplat::ComPtr<IFixtureCounter> counter;
    if (FAILED(CoCreateInstance(CLSID_FixtureCounter, nullptr, CLSCTX_INPROC_SERVER, IFixtureCounter::iid,
                                counter.putVoid()))) {
        state.SkipWithError("CoCreateInstance failed");
        return;
    }
    makeAndRelease(state, "QueryInterface failed",
                   [&counter](void** object) { return counter->QueryInterface(IFixtureModuleInfo::iid, object); });
}
BENCHMARK(BM_QueryInterfaceRelease);

}  // namespace

BENCHMARK_MAIN();
