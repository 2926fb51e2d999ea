/*
 * Registers in-process COM server libraries for tests in one of three ways: by running the regsvr
 * tool, by loading a library and calling its register export, or by copying a registration made
 * once per program build and kept in the fixture cache. RegisteredServers either runs regsvr for
 * each built library on every construction, or copies the shared registration into root() and
 * calls activate() so that the registry is read again. useSharedRegistration overwrites the
 * current WINPLAT_ROOT with the shared copy. registerServersForProgram installs a gtest
 * environment that holds one shared RegisteredServers from SetUp to TearDown.
 */
#include "testsupport/com_server.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "testsupport/build_paths.h"
#include "testsupport/files.h"
#include "testsupport/fixture_cache.h"
#include "winplat/registry.h"
#include "winplat/serverexports.h"

namespace testsupport {

namespace {

// Gives an empty string on success, and otherwise the exit code and both output streams, so
// callers can compare with "" and print the reason.
std::string regsvrOutcome(const std::vector<std::string>& args)
{
    const ProcessResult result = runRegsvr(args);
    if (result.exitCode == 0) return {};
    return "regsvr exited with " + std::to_string(result.exitCode) + ": " + result.out + result.err;
}

// The paths of those libraries this build has made.
std::vector<std::string> builtLibraries(const std::vector<std::string>& libraries)
{
    std::vector<std::string> paths;
    for (const std::string& library : libraries) {
        std::string path = libraryPath(library);
        // A library this build did not make is skipped without a message, so a test whose
        // libraries were all skipped registers nothing.
        if (std::filesystem::exists(path)) paths.push_back(std::move(path));
    }
    return paths;
}

// Registers the libraries into the current WINPLAT_ROOT; a failure fails
// the test.
bool registerAll(const std::vector<std::string>& libraries)
{
    // Every library is tried even after one fails, so each failure is reported on its own; the
    // result is true only if all of them succeeded.
    bool registered = true;
    for (const std::string& library : libraries) {
        const std::string outcome = registerServer(library);
        EXPECT_EQ(outcome, "") << "regsvr " << library;
        registered = registered && outcome.empty();
    }
    return registered;
}

// The registration of the libraries made once per program build: its
// folder, empty when it could not be made.
std::filesystem::path sharedRegistration(const std::vector<std::string>& libraries)
{
    // The cache name joins the library stems, so libfoo.so and libbar.so give
    // registry-libfoo-libbar. The inputs (regsvr and each library) go into the stamp, so a rebuild
    // of any of them makes the folder again.
    std::string name = "registry";
    std::vector<std::filesystem::path> inputs{toolPath("regsvr")};
    for (const std::string& library : libraries) {
        name += "-" + std::filesystem::path(library).stem().string();
        inputs.emplace_back(library);
    }
    return cachedFolder(
        name,
        [&libraries](const std::filesystem::path& folder) {
            // WINPLAT_ROOT points at the cache folder while the callback runs, so the registration
            // is written there; the previous value comes back when root leaves scope.
            const ScopedEnv root("WINPLAT_ROOT", folder.string());
            return registerAll(libraries);
        },
        inputs);
}

class ServersForProgram : public ::testing::Environment {
public:
    explicit ServersForProgram(const std::vector<std::string>& libraries) : libraries_(libraries) {}
    void SetUp() override
    {
        // With Shared, the program runs regsvr at most once per build, and each later run copies
        // the cached result.
        servers_ = std::make_unique<RegisteredServers>(libraries_, RegisteredServers::Registration::Shared);
    }
    // The servers are released here, before gtest ends the program, rather than by a static
    // destructor.
    void TearDown() override { servers_.reset(); }

private:
    std::vector<std::string> libraries_;
    std::unique_ptr<RegisteredServers> servers_;
};

}  // namespace

ProcessResult runRegsvr(const std::vector<std::string>& args) { return runTool("regsvr", args); }

std::string registerServer(const std::string& library) { return regsvrOutcome({library}); }

std::string unregisterServer(const std::string& library) { return regsvrOutcome({"-u", library}); }

std::string registerServerInProcess(const std::string& library)
{
    // The handle is never closed: the runtime shares this loaded copy.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The handle is kept for the rest of the process, and only the export's result is checked.
    if (handle == nullptr) return "cannot load " + library;
    const auto registerFunction =
        reinterpret_cast<winplat::DllRegisterServerFunction>(::dlsym(handle, winplat::kDllRegisterServerName));
    // A missing export and a failing HRESULT give the same message.
    if (registerFunction == nullptr || FAILED(registerFunction())) return "cannot register " + library;
    return {};
}

RegisteredServers::RegisteredServers(const std::vector<std::string>& libraries, Registration registration)
{
    const std::vector<std::string> paths = builtLibraries(libraries);
    // When none of the libraries was built, nothing is registered and activate() is not called.
    if (paths.empty()) return;
    if (registration == Registration::Run) {
        // Failures are reported through EXPECT_EQ inside registerAll; construction carries on and
        // does not throw.
        registerAll(paths);
        return;
    }
    const std::filesystem::path shared = sharedRegistration(paths);
    // An empty path means the cache could not be made; that failure was already reported, and the
    // root is left without registrations.
    if (shared.empty()) return;
    copyFolderContent(shared, root());
    // Whatever was read of the registry before the copy is forgotten.
    activate();
}

// The extra options come before the library, so {"-u"} runs regsvr -u library.
ProcessResult RegisteredServers::regsvr(const std::string& library, const std::vector<std::string>& extra) const
{
    std::vector<std::string> args(extra);
    args.push_back(library);
    return runRegsvr(args);
}

std::string RegisteredServers::regExport(const std::string& key) const
{
    // The static counter gives every export in the program a file of its own (export-1.reg,
    // export-2.reg, ...), so no export overwrites an earlier one.
    static int exports = 0;
    const std::string file = root_.file("export-" + std::to_string(++exports) + ".reg");
    const ProcessResult result = runTool("reg", {"export", key, file, "/y"});
    EXPECT_EQ(result.exitCode, 0) << "reg export " << key << ": " << result.out << result.err;
    // On failure the test is marked failed and an empty string comes back instead of a stale file.
    return result.exitCode == 0 ? readFile(file) : std::string();
}

bool useSharedRegistration(const std::vector<std::string>& libraries)
{
    const char* root = std::getenv("WINPLAT_ROOT");
    const std::vector<std::string> paths = builtLibraries(libraries);
    const std::filesystem::path shared = paths.empty() ? std::filesystem::path() : sharedRegistration(paths);
    // Fails when WINPLAT_ROOT is unset or when the shared registration could not be made.
    if (root == nullptr || shared.empty()) {
        ADD_FAILURE() << "no shared registration for the current WINPLAT_ROOT";
        return false;
    }
    // The registry lets go of the files it has open before they are replaced,
    // and reads the copies at its next use.
    winplat::registryResetForTests();
    // Files with the same names are overwritten; any other files already in the root are kept.
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(shared))
        std::filesystem::copy(entry.path(), std::filesystem::path(root) / entry.path().filename(),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    winplat::registryResetForTests();
    return true;
}

::testing::Environment* registerServersForProgram(const std::vector<std::string>& libraries)
{
    // gtest takes ownership of the environment and calls SetUp before the first test and TearDown
    // after the last.
    return ::testing::AddGlobalTestEnvironment(new ServersForProgram(libraries));
}

HRESULT createByProgId(std::u16string_view progId, REFIID iid, void** object)
{
    *object = nullptr;
    CLSID clsid{};
    const std::u16string name(progId);
    // The copy supplies the null-terminated string that CLSIDFromProgID needs, which a string_view
    // does not guarantee.
    if (const HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid); FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

}  // namespace testsupport
