// Scale of the script runner: runs OSQL_Exec once on a single-block script of
// about the given size (in MB) of inserts inside one transaction, on a fresh
// embedded instance, and prints the script's size, the run's seconds and the
// runner's own peak memory (osql, a child, is not counted). A second
// argument names another SQLPath folder (one whose Binn/osql does nothing
// shows the runner's own share of the time). Run by
// scripts/measure-runner-scale for two sizes.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_values.h"
#include "runner_client.h"
#include "registry_access.h"
#include "script_runner.h"
#include "sqltest/sql_instance.h"
#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || std::atoll(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: measure_runner_scale <script size in MB> [SQLPath folder]\n");
        return 2;
    }
    const long long wanted = std::atoll(argv[1]) * 1024 * 1024;
    const bench::RunnerClient runner = bench::prepareRunnerClient(argc == 3 ? std::string(argv[2]) : std::string());
    if (!runner.error.empty()) {
        std::fprintf(stderr, "%s\n", runner.error.c_str());
        return 1;
    }
    const std::string& client = runner.folder;
    runner.sql->admin("cvd")->executeImmediate("CREATE TABLE scale(id INTEGER, text TEXT)");

    const std::string script = client + "/patch.sql";
    long long size = 0;
    {
        std::ofstream out(script, std::ios::binary);
        const std::string filler(60, 'x');
        for (long long row = 0; size < wanted; ++row) {
            const std::string line = "INSERT INTO scale VALUES (" + std::to_string(row) + ", '" + filler + "');\r\n";
            out << line;
            size += static_cast<long long>(line.size());
        }
        out << sqltest::SqlInstanceFixture::goTag << "\r\n";
    }
    const auto start = std::chrono::steady_clock::now();
    const bool ran = dbmender::OSQL_Exec(script, client + "/log/scale.log", std::string("cvd"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("script_bytes=%lld seconds=%.3f runner_peak_kb=%ld ran=%d\n", size, seconds, usage.ru_maxrss,
                ran ? 1 : 0);
    fs::remove(script);
    return ran ? 0 : 1;
}
