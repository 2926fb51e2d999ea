// Log lines per second through the crypto servers' logging module into the
// real logger object (libqxlog.so, registered at start into a private
// WINPLAT_ROOT), which appends them to a file in a temporary folder. The
// library is found through $WINPLAT_BUILD_DIR/lib, or next to this program's
// folder (../lib).
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "common/log_module.h"
#include "common/log_object.h"
#include "common/logging.h"
#include "common/method_frame.h"
#include "keyvance/iclog.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"
#include "winplat/serverexports.h"

COMMON_LOG_MODULE("Cryptalon");

namespace {

std::filesystem::path loggerLibrary()
{
    if (const char* build = std::getenv("WINPLAT_BUILD_DIR"); build != nullptr && *build != '\0')
        return std::filesystem::path(build) / "lib" / "libqxlog.so";
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path().parent_path() / "lib" / "libqxlog.so").lexically_normal();
}

// The logger registered in a registry of its own, writing into a temporary
// folder, and set as the logging module's logger, for the life of the program.
class BenchLogger {
public:
    BenchLogger()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-logging-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            error_ = "cannot create a temporary folder";
            return;
        }
        root_ = pattern;
        setenv("WINPLAT_ROOT", root_.c_str(), 1);

        const std::string library = loggerLibrary().string();
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        const auto registerServer =
            handle ? reinterpret_cast<winplat::DllRegisterServerFunction>(dlsym(handle, winplat::kDllRegisterServerName))
                   : nullptr;
        if (registerServer == nullptr || FAILED(registerServer())) {
            error_ = "cannot register " + library;
            return;
        }
        // The handle stays open: the runtime shares this loaded copy.
        if (FAILED(CoCreateInstance(CLSID_QXLog, nullptr, CLSCTX_INPROC_SERVER, _ICLog::iid, logger_.putVoid()))) {
            error_ = "cannot create the logger";
            return;
        }
        const winplat::BStr folder(std::filesystem::path(root_).u16string());
        logger_->SetDirectory(folder.get());
        common::putLogObject(logger_.get());
    }
    ~BenchLogger()
    {
        common::putLogObject(nullptr);
        logger_ = nullptr;
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }

    const std::string& error() const { return error_; }

private:
    std::string root_;
    std::string error_;
    winplat::ComPtr<_ICLog> logger_;
};

BenchLogger& benchLogger()
{
    static BenchLogger logger;
    return logger;
}

bool ready(benchmark::State& state)
{
    if (benchLogger().error().empty())
        return true;
    state.SkipWithError(benchLogger().error().c_str());
    return false;
}

// One line written with LogWrite inside a method's scope.
void BM_LogWriteInScope(benchmark::State& state)
{
    if (!ready(state))
        return;
    const LONG depth = LogPush("[clsBaltimore", "](ConvertNumber)", 3);
    for (auto _ : state)
        LogWrite("getPKIDevice: OK", kLogLevelDetail, 51);
    LogPop(depth);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWriteInScope);

// A whole method frame: scope, "begin" and "end" (two lines per iteration).
void BM_MethodFrame(benchmark::State& state)
{
    if (!ready(state))
        return;
    LONG status = 0;
    for (auto _ : state)
        common::runStMethod({"clsBaltimore", 3}, "ConvertNumber", &status, {{"pVal", &status}},
                            [](common::MethodFrame&) { return S_OK; });
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_MethodFrame);

}  // namespace

BENCHMARK_MAIN();
