// Starting and waiting for a child: the patch program's ExecShellProcess
// (command-line splitting, clsShell, the facade's lines) against a bare
// posix_spawn + waitpid of the same program with the same arguments. The
// child is coreutils' true (not a program of this build, which a sanitizer
// build would slow down at every start). The facade has no logger here, so
// the comparison is of the process work itself.
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "shell.h"
#include "winplat/process.h"

extern char** environ;

namespace {

constexpr const char* kExecShellProcess = "BM_ExecShellProcess";
constexpr const char* kPosixSpawn = "BM_PosixSpawnWaitpid";

std::vector<std::string> childArguments()
{
    return {"/bin/true", "--", "an argument", "C:\\Program Files\\x"};
}

void BM_ExecShellProcess(benchmark::State& state)
{
    const std::string command = winplat::buildCommandLine(childArguments());
    for (auto _ : state) {
        if (dbmender::ExecShellProcess(command) != 0) state.SkipWithError("the child failed");
    }
}
BENCHMARK(BM_ExecShellProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PosixSpawnWaitpid(benchmark::State& state)
{
    std::vector<std::string> arguments = childArguments();
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("the child failed");
        }
    }
}
BENCHMARK(BM_PosixSpawnWaitpid)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter({{"ExecShellProcess / posix_spawn+waitpid", kExecShellProcess, kPosixSpawn}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
