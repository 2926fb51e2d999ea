// Signatures per second of a host that signs on several threads at once,
// each thread with its own "Cryptalon.clsPKCS12Device" (SignData,
// sha256WithRSAEncryption, a 2048-bit legacy PKCS#12 file, 1 KB of data):
// on 1 and on 8 threads, without a logger, with one "QXLog.clsLog" logger
// shared by all threads, and with a logger of each thread's own (all of them
// writing into one file, at level 3, so every line goes out). Signing takes
// no lock; only the log lines do, so the rate should grow with the threads
// as far as the cores allow.
//
// The counter "signatures/s" is the rate of all threads together. The
// servers (libcryptalon.so, libqxlog.so) are registered at start into a
// private WINPLAT_ROOT and reached only through CoCreateInstance; the key
// file is made there with the openssl command. The libraries are found
// through $WINPLAT_BUILD_DIR/lib, or next to this program's folder (../lib).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../cryptoqm/tests/support/fixtures.h"
#include "keyvance/device.h"
#include "keyvance/enums.h"
#include "keyvance/iclog.h"
#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "testsupport/environment.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"

namespace {

constexpr char kPassword[] = "bench password";
constexpr std::size_t kSignedSize = 1024;
constexpr char16_t kSha256WithRsa[] = u"1.2.840.113549.1.1.11";

// What every benchmark shares, made before any timing: both servers
// registered in a registry of their own, the key file, the data, and the
// shared logger.
class Setup {
public:
    Setup()
    {
        for (const char* library : {"libcryptalon.so", "libqxlog.so"}) {
            error_ = testsupport::registerServerInProcess(testsupport::libraryPath(library));
            if (!error_.empty())
                return;
        }
        try {
            cqmtest::makeUserPkcs12(root_.path(), keyFile_, "Bench", kPassword);
        } catch (const std::exception& failure) {
            error_ = std::string("cannot make the key file: ") + failure.what();
            return;
        }
        std::filesystem::create_directories(logFolder_);
        sharedLogger_ = makeLogger();
        if (!sharedLogger_)
            error_ = "cannot create QXLog.clsLog";
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    // Empty when everything is ready.
    const std::string& error() const { return error_; }
    const std::filesystem::path& keyFile() const { return keyFile_; }
    _ICLog* sharedLogger() const { return sharedLogger_.get(); }

    // A new logger writing into the benchmarks' log folder.
    winplat::ComPtr<_ICLog> makeLogger() const
    {
        winplat::ComPtr<_ICLog> logger;
        if (FAILED(CoCreateInstance(CLSID_QXLog, nullptr, CLSCTX_INPROC_SERVER, _ICLog::iid, logger.putVoid())) ||
            logger->SetDirectory(winplat::BStr(logFolder_.u16string()).get()) != S_OK)
            return {};
        return logger;
    }

private:
    testsupport::WinplatRootScope root_;
    std::filesystem::path keyFile_ = root_.path() / "bench.p12";
    std::filesystem::path logFolder_ = root_.path() / "log";
    winplat::ComPtr<_ICLog> sharedLogger_;
    std::string error_;
};

const Setup& setup()
{
    static const Setup instance;
    return instance;
}

enum class Logging { none, shared, ownPerThread };

// One thread of the host: its own device (and logger), signing in a loop.
void signOnThreads(benchmark::State& state, Logging logging)
{
    if (!setup().error().empty()) {
        state.SkipWithError(setup().error().c_str());
        return;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        const winplat::ComPtr<_ICLog> logger = logging == Logging::shared         ? winplat::ComPtr(setup().sharedLogger())
                                               : logging == Logging::ownPerThread ? setup().makeLogger()
                                                                                  : nullptr;
        const auto device = testsupport::createObject<_ICDevice>(u"Cryptalon.clsPKCS12Device");
        winplat::ComPtr<_ICDeviceCfg> config;
        if (!device || FAILED(device->QueryInterface(_ICDeviceCfg::iid, config.putVoid())) ||
            FAILED(config->put_Param(ECdp_FILENAME, winplat::BStr(setup().keyFile().u16string()).get())) ||
            FAILED(config->putref_LogObject(logger.get()))) {
            state.SkipWithError("cannot set up Cryptalon.clsPKCS12Device");
            CoUninitialize();
            return;
        }
        const winplat::BStr password(std::u16string(std::begin(kPassword), std::end(kPassword) - 1));
        const winplat::BStr algorithm(kSha256WithRsa);
        winplat::SafeArrayPtr data(SafeArrayCreateVector(VT_UI1, 0, kSignedSize));
        SAFEARRAY* input = data.get();
        for (auto _ : state) {
            winplat::SafeArrayPtr signature;
            LONG status = -1;
            if (device->SignData(password.get(), &input, algorithm.get(), signature.put(), &status) != S_OK ||
                status != 0 || !signature) {
                state.SkipWithError("SignData failed");
                break;
            }
        }
        state.counters["signatures/s"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    }
    CoUninitialize();
}

}  // namespace

BENCHMARK_CAPTURE(signOnThreads, NoLogger, Logging::none)
    ->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(signOnThreads, SharedLogger, Logging::shared)
    ->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(signOnThreads, LoggerPerThread, Logging::ownPerThread)
    ->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!setup().error().empty())  // made before any timing starts
        std::fprintf(stderr, "%s\n", setup().error().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
