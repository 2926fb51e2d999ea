// Bulk cost of our osql against the sqlite3 command: one block of 10,000
// inserts in one transaction, run by each program on a copy of the same
// database, from the same script file. Each iteration starts from the
// empty table again (the copy is made outside the timing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "testsupport/build_paths.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "winplat/sql_embedded.h"
#include "winplat/sql_engine.h"

namespace {

namespace fs = std::filesystem;

// These strings must equal the names BENCHMARK gives the two functions below, since the ratio
// reporter finds the results by name; renaming a function without changing its string loses the
// ratio.
constexpr const char* kOsqlBenchmark = "BM_OsqlBulkInsert";
constexpr const char* kSqliteBenchmark = "BM_Sqlite3BulkInsert";
// Each iteration inserts this many rows, so items processed grow by 10,000 per iteration.
constexpr int kRows = 10000;

// Filled once by setup(); a non-empty error means some step threw, and the fields after that step
// stay empty.
struct Setup {
    std::unique_ptr<testsupport::WinplatRootScope> root;
    fs::path script;
    fs::path emptyDatabase;  // the database with its empty table
    fs::path instanceFile;   // the file the embedded engine serves as "bench"
    fs::path sqliteCopy;     // the copy the sqlite3 command works on
    std::string error;
};

const Setup& setup()
{
    // The function-local static is built on the first call only; main makes that call before any
    // benchmark runs, so none of this is timed.
    static const Setup made = [] {
        Setup s;
        try {
            s.root = std::make_unique<testsupport::WinplatRootScope>();
            winplat::createEmbeddedInstance("(local)");
            auto connection = winplat::openSqlEngine("(local)")->connect({"", "", true});
            connection->executeImmediate("CREATE DATABASE bench\nUSE bench\n"
                                         "create table items(id integer, name text, amount real);");
            // The connection is dropped before the data file is copied, so the copy is taken with
            // no connection open.
            connection.reset();
            s.instanceFile = winplat::embeddedInstanceFolder("(local)") / "Data" / "bench.mdf";
            s.emptyDatabase = s.root->path() / "empty.db";
            s.sqliteCopy = s.root->path() / "copy.db";
            // This snapshot holds the table as just created, and freshCopy restores it before
            // every run.
            fs::copy_file(s.instanceFile, s.emptyDatabase);
            // Row 7, for example, adds "insert into items(id, name, amount) values (7, 'item
            // number 7', 7.25);"; all rows sit inside one BEGIN/COMMIT.
            std::string text = "BEGIN TRANSACTION;\n";
            for (int i = 0; i < kRows; ++i)
                text += "insert into items(id, name, amount) values (" + std::to_string(i) + ", 'item number " +
                        std::to_string(i) + "', " + std::to_string(i) + ".25);\n";
            text += "COMMIT;\n";
            s.script = s.root->path() / "bulk.sql";
            testsupport::writeFile(s.script, text);
        } catch (const std::exception& error) {
            s.error = std::string("setup failed: ") + error.what();
        }
        return s;
    }();
    return made;
}

void freshCopy(const fs::path& target)
{
    fs::copy_file(setup().emptyDatabase, target, fs::copy_options::overwrite_existing);
}

template <class Run>
void runBulk(benchmark::State& state, const fs::path& database, Run run)
{
    if (!bench::ready(state, setup().error))
        return;
    for (auto _ : state) {
        // Only the program run is timed; restoring the database is excluded.
        state.PauseTiming();
        freshCopy(database);
        state.ResumeTiming();
        const testsupport::ProcessResult result = run();
        // A non-zero exit stops this benchmark with an error instead of timing a failed run.
        if (result.exitCode != 0) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    // For example, 3 iterations report 30,000 items.
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_OsqlBulkInsert(benchmark::State& state)
{
    // osql reaches the table through database "bench", whose file is instanceFile, so that file is
    // what runBulk restores; when setup failed, root is null and the path stays empty, and runBulk
    // skips before running.
    const std::string output = (setup().root ? setup().root->path() / "osql.out" : fs::path()).string();
    runBulk(state, setup().instanceFile, [&] {
        return testsupport::runProgram({testsupport::toolPath("osql"), "-E", "-d", "bench", "-b", "-i",
                                        setup().script.string(), "-o", output});
    });
}
// Real time is used because the work happens in another program.
BENCHMARK(BM_OsqlBulkInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3BulkInsert(benchmark::State& state)
{
    runBulk(state, setup().sqliteCopy, [] {
        return testsupport::runProgram(
            {"sqlite3", "-bail", setup().sqliteCopy.string(), ".read " + setup().script.string()});
    });
}
BENCHMARK(BM_Sqlite3BulkInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The benchmarks still run after a setup failure; each one then skips with this same error.
    if (!setup().error.empty())  // made before any timing starts
        std::fprintf(stderr, "%s\n", setup().error.c_str());
    bench::RatioReporter reporter({{"osql / sqlite3, 10,000 inserts in one transaction", kOsqlBenchmark,
                                    kSqliteBenchmark}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
