// Each server library that links common/ keeps its own logger, scopes and
// instance counters, and lets go of its logger when it is unloaded.
#include <dlfcn.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logging.h"
#include "support/recording_log.h"
#include "testsupport/build_paths.h"

namespace common::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// One loaded stand-in server (RTLD_LOCAL, as the COM runtime loads servers).
class IsolationServer {
public:
    // Loads the library with RTLD_LOCAL, so its copy of the logging module's globals stays apart
    // from the test program's and from every other loaded library. If the load fails, the handle
    // stays null, loaded() reports false and dlerror() gives the reason.
    explicit IsolationServer(const char* name)
    {
        const std::string path = testsupport::libraryPath(std::string("libcommon_isolation_") + name + ".so");
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            return;
        // A missing symbol leaves its pointer null. loaded() requires both pointers, because
        // setLogger() and run() call through them without a check.
        setLogger_ = reinterpret_cast<HRESULT (*)(IUnknown*)>(dlsym(handle_, "isolationSetLogger"));
        run_ = reinterpret_cast<HRESULT (*)()>(dlsym(handle_, "isolationRun"));
    }
    ~IsolationServer() { unload(); }
    IsolationServer(const IsolationServer&) = delete;
    IsolationServer& operator=(const IsolationServer&) = delete;

    bool loaded() const { return setLogger_ && run_; }
    HRESULT setLogger(IUnknown* logger) { return setLogger_(logger); }
    HRESULT run() { return run_(); }
    // Clears the handle after dlclose, so the destructor does nothing after an explicit unload.
    void unload()
    {
        if (handle_)
            dlclose(handle_);
        handle_ = nullptr;
    }

private:
    void* handle_ = nullptr;
    HRESULT (*setLogger_)(IUnknown*) = nullptr;
    HRESULT (*run_)() = nullptr;
};

TEST(ModuleIsolation, EachServerKeepsItsOwnLoggerAndCounters)
{
    RecordingLog logA;
    RecordingLog logB;
    IsolationServer a("A");
    IsolationServer b("B");
    ASSERT_TRUE(a.loaded() && b.loaded()) << dlerror();

    a.setLogger(&logA);
    b.setLogger(&logB);
    // Setting a logger in a loaded library must not reach the logging module linked into the test
    // program itself.
    EXPECT_FALSE(LogHasObject()) << "the test program's own module is untouched";
    a.run();
    a.run();
    b.run();
    // Detaching before the checks gives each logger back the reference its library took, so the
    // counts below are 1, the test's own reference.
    a.setLogger(nullptr);
    b.setLogger(nullptr);

    EXPECT_THAT(logA.textsAt(1), ElementsAre(StartsWith("ModuleA (Build:")));
    EXPECT_THAT(logB.textsAt(1), ElementsAre(StartsWith("ModuleB (Build:")));
    // Instance numbers are counted per library: A's two runs are 1 and 2, while B's single run
    // starts again at 1.
    EXPECT_THAT(logA.textsAt(3), ElementsAre(StartsWith("ModuleA[clsFixture:1](Run)\tbegin"),
                                             StartsWith("ModuleA[clsFixture:1](Run)\tend"),
                                             StartsWith("ModuleA[clsFixture:2](Run)\tbegin"),
                                             StartsWith("ModuleA[clsFixture:2](Run)\tend")));
    EXPECT_THAT(logB.textsAt(3), ElementsAre(StartsWith("ModuleB[clsFixture:1](Run)\tbegin"),
                                             StartsWith("ModuleB[clsFixture:1](Run)\tend")));
    EXPECT_EQ(logA.references, 1u);
    EXPECT_EQ(logB.references, 1u);
}

TEST(ModuleIsolation, UnloadingTheServerReleasesItsLogger)
{
    RecordingLog log;
    IsolationServer server("A");
    ASSERT_TRUE(server.loaded()) << dlerror();
    server.setLogger(&log);
    // Two references: the test's own, plus the one held by the library's logging module.
    EXPECT_EQ(log.references, 2u);
    // Unloading alone, with no setLogger(nullptr) first, must bring the count back to the test's
    // single reference.
    server.unload();
    EXPECT_EQ(log.references, 1u);
}

}  // namespace
}  // namespace common::testing
