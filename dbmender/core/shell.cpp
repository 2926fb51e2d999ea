/*
 * Runs child processes and logs their command lines with a password masked. Each clsShell takes a
 * serial number from a module counter and tags its log lines with it. Its ExecShellProcess logs
 * the masked command, runs argv through winplat::runAndWait and keeps the child's exit code in the
 * instance. The module-level ExecShellProcess and ExecToolProcess both go through runThroughShell,
 * which gives a fresh clsShell the gstrPWD password. They differ only in how the command line is
 * split and in what a failed start returns.
 */
#include "shell.h"

#include "log_facade.h"
#include "program_values.h"
#include "winplat/process.h"

namespace dbmender {

namespace {

constexpr const char* kTagExecShellProcess = "[mdlMain](ExecShellProcess)";

// Counts clsShell objects alive now: raised in the constructor, lowered in the destructor.
// gLastInstanceId only grows, so a serial number is never reused.
std::int32_t gLiveInstances = 0;
std::int32_t gLastInstanceId = 0;

}  // namespace

std::string MaskSecret(std::string_view text, std::string_view secret)
{
    std::string masked;
    if (secret.empty()) return std::string(text);
    // Each pass copies the text up to the next match, then the mask; at npos, substr takes the
    // rest. Example: "u=sa p=pw" with secret "pw" gives "u=sa p=" followed by kMaskedSecret.
    for (std::size_t pos = 0;;) {
        const std::size_t found = text.find(secret, pos);
        masked.append(text.substr(pos, found - pos));
        if (found == std::string_view::npos) break;
        masked += kMaskedSecret;
        pos = found + secret.size();
    }
    return masked;
}

// prefix_ is built from instanceId_, which is already set only because instanceId_ is declared
// before prefix_ in the class.
clsShell::clsShell() : instanceId_(++gLastInstanceId), prefix_("[clsShell:" + std::to_string(instanceId_) + "]")
{
    ++gLiveInstances;
    LogProcEntry(tag("Class_Initialize"));
}

clsShell::~clsShell()
{
    LogProcEntry(tag("Class_Terminate"));
    --gLiveInstances;
}

std::int32_t clsShell::InstanceCount() noexcept
{
    return gLiveInstances;
}

std::string clsShell::tag(std::string_view procedure) const
{
    return prefix_ + "(" + std::string(procedure) + ")";
}

std::int32_t clsShell::ExecShellProcess(std::string_view CmdLineCommand, const winplat::ChildEnvironment& environment)
{
    bool started = false;
    return ExecShellProcess(CmdLineCommand, winplat::splitCommandLine(CmdLineCommand), environment, started);
}

std::int32_t clsShell::ExecShellProcess(std::string_view CmdLineCommand, const std::vector<std::string>& argv,
                                        const winplat::ChildEnvironment& environment, bool& started)
{
    const std::string procTag = tag("ExecShellProcess");
    std::int32_t result = 0;
    started = false;
    try {
        LogProcEntry(procTag, {MaskSecret(CmdLineCommand, dbPassword_)});
        // A throw before this line (from the entry log) returns 0; a throw from the run after it
        // returns -1.
        result = -1;
        const winplat::ChildExit child = winplat::runAndWait(argv, environment);
        LogMessage(procTag, std::string("Navratovy kod: ") + (child.started ? "1" : "0"), kLogDetail);
        if (!child.started) {
            LogMessage(procTag, "Proces nelze spustit: " + child.startError.message(), kLogError);
            // exitCode_ is left as it was, so a fresh instance returns 0 here.
            return exitCode_;
        }
        started = true;
        exitCode_ = child.exitCode;
        return exitCode_;
    } catch (...) {
        LogError(procTag);
        return result;
    }
}

namespace {

// A start of the module's own: its entry lines, then a clsShell that masks
// the database password in its log; `started` tells whether the child ran.
std::int32_t runThroughShell(std::string_view command, const std::vector<std::string>& argv,
                             const winplat::ChildEnvironment& environment, bool& started)
{
    LogProcEntry(kTagExecShellProcess, {MaskSecret(command, gstrPWD)});
    LogProcEntry(kTagExecShellProcess, {"delka prikazoveho radku je :" + std::to_string(command.size())});
    clsShell shell;
    shell.setDbPWD(gstrPWD);
    return shell.ExecShellProcess(command, argv, environment, started);
}

}  // namespace

std::int32_t ExecShellProcess(std::string_view command, const winplat::ChildEnvironment& environment)
{
    try {
        bool started = false;
        // The started flag is not looked at here, so a child that cannot start returns the fresh
        // shell's 0.
        return runThroughShell(command, winplat::splitCommandLine(command), environment, started);
    } catch (...) {
        LogError(kTagExecShellProcess);
        return -1;
    }
}

std::int32_t ExecToolProcess(std::string_view command, const winplat::ChildEnvironment& environment)
{
    try {
        bool started = false;
        const std::int32_t exitCode = runThroughShell(command, winplat::splitArguments(command), environment, started);
        // A child that could not start becomes -1 here, whatever exit code the shell kept.
        return started ? exitCode : -1;
    } catch (...) {
        LogError(kTagExecShellProcess);
        return -1;
    }
}

}  // namespace dbmender
