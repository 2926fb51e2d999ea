// Log lines per second through the crypto servers' logging module into the
// real logger object (libqxlog.so, registered at start into a private
// WINPLAT_ROOT), which appends them to a file in a temporary folder. The
// library is found through $WINPLAT_BUILD_DIR/lib, or next to this program's
// folder (../lib).
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "common/log_module.h"
#include "common/log_object.h"
#include "common/logging.h"
#include "common/method_frame.h"
#include "keyvance/iclog.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"

COMMON_LOG_MODULE("Cryptalon");

namespace {

// The logger registered in a registry of its own, writing into that
// registry's folder, and set as the logging module's logger, for the life of
// the program.
class BenchLogger {
public:
    BenchLogger()
    {
        if (!server_.error().empty()) {
            error_ = server_.error();
            return;
        }
        if (FAILED(CoCreateInstance(CLSID_QXLog, nullptr, CLSCTX_INPROC_SERVER, _ICLog::iid, logger_.putVoid()))) {
            error_ = "cannot create the logger";
            return;
        }
        const winplat::BStr folder(server_.folder().u16string());
        logger_->SetDirectory(folder.get());
        common::putLogObject(logger_.get());
    }
    ~BenchLogger()
    {
        common::putLogObject(nullptr);
        logger_ = nullptr;
    }
    BenchLogger(const BenchLogger&) = delete;
    BenchLogger& operator=(const BenchLogger&) = delete;

    const std::string& error() const { return error_; }

private:
    bench::RegisteredServer server_{"libqxlog.so"};
    std::string error_;
    winplat::ComPtr<_ICLog> logger_;
};

BenchLogger& benchLogger()
{
    static BenchLogger logger;
    return logger;
}

bool ready(benchmark::State& state) { return bench::ready(state, benchLogger().error()); }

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
