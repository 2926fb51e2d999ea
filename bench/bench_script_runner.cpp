// The cost of one process per block: the script runner's OSQL_Exec on a
// script of 200 blocks of one statement (our osql started once per block,
// found through SQLPath, with the tags and the begin and end texts read from
// the client database) against starting the sqlite3 command 200 times on the
// same database file with the same statement. Twice: with "select 1", which
// commits nothing, and with an insert of one row, whose every block is a
// durable commit as in a real patch. The facade has no logger, so the
// comparison is of the runner's own work. The instance hashes its SQL logins
// as a real installation does, so every osql's login costs what it costs
// in the patch program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "runner_client.h"
#include "program_values.h"
#include "registry_access.h"
#include "script_runner.h"
#include "sqltest/sql_instance.h"
#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "winplat/sql_embedded.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kRunnerBenchmark = "BM_OsqlExec200Blocks";
constexpr const char* kSqliteBenchmark = "BM_Sqlite3Select200";
constexpr const char* kRunnerInsertBenchmark = "BM_OsqlExec200InsertBlocks";
constexpr const char* kSqliteInsertBenchmark = "BM_Sqlite3Insert200";
constexpr int kBlocks = 200;

struct Setup {
    std::string script;
    std::string insertScript;
    std::string outputLog;
    std::string database;
    std::string error;
};

const Setup& setup()
{
    static const Setup made = [] {
        Setup s;
        const bench::RunnerClient client = bench::prepareRunnerClient();
        s.error = client.error;
        s.script = client.folder + "/patch.sql";
        s.outputLog = client.folder + "/log/bench.log";
        std::ofstream script(s.script, std::ios::binary);
        for (int i = 0; i < kBlocks; ++i)
            script << "SELECT 1;\r\n" << sqltest::SqlInstanceFixture::goTag << "\r\n";
        s.insertScript = client.folder + "/patch-insert.sql";
        std::ofstream inserts(s.insertScript, std::ios::binary);
        for (int i = 0; i < kBlocks; ++i)
            inserts << "INSERT INTO bench_rows VALUES (" << i << ");\r\n"
                    << sqltest::SqlInstanceFixture::goTag << "\r\n";
        if (s.error.empty())
            client.sql->admin("cvd")->executeImmediate("CREATE TABLE bench_rows(n INTEGER)");
        s.database = (winplat::embeddedInstanceFolder(sqltest::SqlInstanceFixture::dataSource) / "Data" / "cvd.mdf")
                         .string();
        return s;
    }();
    return made;
}

// OSQL_Exec on the client database with the script `script` of the setup.
void runOsqlExec(benchmark::State& state, std::string Setup::*script)
{
    const Setup& s = setup();
    if (!bench::ready(state, s.error))
        return;
    for (auto _ : state) {
        if (!dbmender::OSQL_Exec(s.*script, s.outputLog, std::string("cvd")))
            state.SkipWithError("the run failed");
    }
}

void BM_OsqlExec200Blocks(benchmark::State& state) { runOsqlExec(state, &Setup::script); }
BENCHMARK(BM_OsqlExec200Blocks)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OsqlExec200InsertBlocks(benchmark::State& state) { runOsqlExec(state, &Setup::insertScript); }
BENCHMARK(BM_OsqlExec200InsertBlocks)->UseRealTime()->Unit(benchmark::kMillisecond);

// sqlite3 run `kBlocks` times on the client database with `statement`.
void runSqlite3(benchmark::State& state, const char* statement)
{
    const Setup& s = setup();
    if (!bench::ready(state, s.error))
        return;
    std::vector<std::string> arguments{"/usr/bin/sqlite3", s.database, statement};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) {
            pid_t pid = 0;
            int status = 0;
            if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0 ||
                waitpid(pid, &status, 0) != pid || status != 0)
                state.SkipWithError("sqlite3 failed");
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
}

void BM_Sqlite3Select200(benchmark::State& state) { runSqlite3(state, "select 1"); }
BENCHMARK(BM_Sqlite3Select200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Sqlite3Insert200(benchmark::State& state)
{
    runSqlite3(state, "begin; insert into bench_rows values (0); commit;");
}
BENCHMARK(BM_Sqlite3Insert200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::RatioReporter reporter(
        {{"OSQL_Exec 200 blocks / sqlite3 x 200", kRunnerBenchmark, kSqliteBenchmark},
         {"OSQL_Exec 200 insert blocks / sqlite3 x 200 inserts", kRunnerInsertBenchmark, kSqliteInsertBenchmark}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
