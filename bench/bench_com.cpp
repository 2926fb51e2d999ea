// Cost of COM object creation and interface queries through the runtime, on
// the fixture server (libcomfixture.so), registered at start into a private
// WINPLAT_ROOT. The library is found through $WINPLAT_BUILD_DIR/lib, or
// next to this program's folder (../lib) when that is not set.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "comfixture/interfaces.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/serverexports.h"

namespace {

std::filesystem::path fixtureLibrary()
{
    if (const char* build = std::getenv("WINPLAT_BUILD_DIR"); build != nullptr && *build != '\0')
        return std::filesystem::path(build) / "lib" / "libcomfixture.so";
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path().parent_path() / "lib" / "libcomfixture.so").lexically_normal();
}

// The fixture registered in a registry of its own for the life of the program.
class RegisteredFixture {
public:
    RegisteredFixture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-com-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            error_ = "cannot create a temporary folder";
            return;
        }
        root_ = pattern;
        setenv("WINPLAT_ROOT", root_.c_str(), 1);

        const std::string library = fixtureLibrary().string();
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            error_ = "cannot load " + library;
            return;
        }
        const auto registerServer =
            reinterpret_cast<winplat::DllRegisterServerFunction>(dlsym(handle, winplat::kDllRegisterServerName));
        if (registerServer == nullptr || FAILED(registerServer()))
            error_ = "cannot register " + library;
        // The handle stays open: the runtime shares this loaded copy.
    }
    ~RegisteredFixture()
    {
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    RegisteredFixture(const RegisteredFixture&) = delete;
    RegisteredFixture& operator=(const RegisteredFixture&) = delete;

    // Empty when the fixture is ready.
    const std::string& error() const { return error_; }

private:
    std::string root_;
    std::string error_;
};

bool fixtureReady(benchmark::State& state)
{
    static const RegisteredFixture fixture;
    if (!fixture.error().empty())
        state.SkipWithError(fixture.error().c_str());
    return fixture.error().empty();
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
