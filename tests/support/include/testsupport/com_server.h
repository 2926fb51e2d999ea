// COM server libraries in the current WINPLAT_ROOT: registering and
// unregistering them, and creating their objects by ProgID.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/environment.h"
#include "testsupport/process.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"

namespace testing {
class Environment;
}

namespace testsupport {

// This build's regsvr tool with `args` (options and the library path).
ProcessResult runRegsvr(const std::vector<std::string>& args);

// `regsvr <library>` and `regsvr -u <library>`: empty when it worked, else
// what regsvr said and its exit code.
std::string registerServer(const std::string& library);
std::string unregisterServer(const std::string& library);

// Loads the library into this process and calls its DllRegisterServer: empty
// when it worked, else why not. The library stays loaded, and the COM runtime
// then shares this copy (benchmarks use it to keep the tool out of the run).
std::string registerServerInProcess(const std::string& library);

// CLSIDFromProgID and CoCreateInstance (in process) for interface `iid`.
HRESULT createByProgId(std::u16string_view progId, REFIID iid, void** object);

// A new object by ProgID as Interface; empty (and the HRESULT in *result)
// when it cannot be created.
template <class Interface>
winplat::ComPtr<Interface> createObject(std::u16string_view progId, HRESULT* result = nullptr)
{
    winplat::ComPtr<Interface> object;
    const HRESULT hr = createByProgId(progId, Interface::iid, object.putVoid());
    if (result != nullptr) *result = hr;
    return object;
}

// A private registry (WINPLAT_ROOT pointed at a fresh folder) with server
// libraries of this build registered in it by the regsvr tool, for as long as
// the object lives; the previous WINPLAT_ROOT comes back when it goes.
//
// Registration::Run runs regsvr for this object. Registration::Shared starts
// from a copy of a registration made once per program build (fixture_cache.h):
// for the registry a whole test program runs against, where regsvr is set-up
// rather than what is tested.
class RegisteredServers {
public:
    enum class Registration { Run, Shared };

    // `libraries` are file names in this build's lib folder
    // ("libcryptalon.so"); those the build has not made are left out, none
    // gives an empty registry. A library that cannot be registered fails the
    // test.
    explicit RegisteredServers(const std::vector<std::string>& libraries,
                               Registration registration = Registration::Run);
    RegisteredServers(const RegisteredServers&) = delete;
    RegisteredServers& operator=(const RegisteredServers&) = delete;

    const std::filesystem::path& root() const { return root_.path(); }
    std::string file(std::string_view name) const { return root_.file(name); }
    // Makes this registry the current WINPLAT_ROOT again (after another one).
    void activate() const { root_.activate(); }

    // `regsvr [extra...] <library>` (a path).
    ProcessResult regsvr(const std::string& library, const std::vector<std::string>& extra = {}) const;
    // The text `reg export <key>` writes; empty when reg fails, which fails
    // the test.
    std::string regExport(const std::string& key) const;

private:
    WinplatRootScope root_;
};

// Replaces the registry of the current WINPLAT_ROOT with a copy of the
// registration of `libraries` made once per program build (as
// Registration::Shared does for a fresh one), and gives whether it worked. For
// a program's set-up, while that registry holds nothing else than (some of)
// these servers' registration: anything else in it is lost.
bool useSharedRegistration(const std::vector<std::string>& libraries);

// Registers `libraries` (Registration::Shared) for the whole run of the test
// program: a global test environment. Use it once per program, at namespace
// scope:
//   const auto* const servers = testsupport::registerServersForProgram({"libcryptalon.so"});
::testing::Environment* registerServersForProgram(const std::vector<std::string>& libraries);

}  // namespace testsupport
