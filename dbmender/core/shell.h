// Child processes of the patch program: clsShell runs a Windows-style command
// line as a child (no shell, no window), waits for it and keeps its exit
// code; the module-level ExecShellProcess runs one command through a fresh
// clsShell with the database password hidden in every log line. Variables
// meant for the child alone (a password) go into its environment only.
//
// Through ExecShellProcess a child that cannot be started reads as exit code
// 0, the same as one that succeeded; the script runner uses ExecToolProcess,
// which gives -1 for it. So that such a start never passes silently, the
// failure and its reason are written to the log as an error line. Every
// child ends with the program (see winplat::runAndWait).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/process.h"

namespace dbmender {

class clsShell {
public:
    clsShell();
    ~clsShell();
    clsShell(const clsShell&) = delete;
    clsShell& operator=(const clsShell&) = delete;

    // Runs CmdLineCommand and waits without a time limit; its exit code (128
    // + the signal number for a child ended by a signal). A child that cannot
    // be started gives this instance's previous exit code (0 for a new one).
    // `environment` is added to the child's environment only.
    std::int32_t ExecShellProcess(std::string_view CmdLineCommand, const winplat::ChildEnvironment& environment = {});

    // Runs `argv` (argv[0] the program) the same way, logging CmdLineCommand;
    // false in `started` when the child could not be started.
    std::int32_t ExecShellProcess(std::string_view CmdLineCommand, const std::vector<std::string>& argv,
                                  const winplat::ChildEnvironment& environment, bool& started);

    // The text hidden as "#hash#" in this instance's log lines (write only).
    void setDbPWD(std::string_view password) { dbPassword_ = password; }

    // Live instances, and this instance's serial number (1 for the first).
    static std::int32_t InstanceCount() noexcept;
    std::int32_t InstanceID() const noexcept { return instanceId_; }
    static constexpr const char* ClassName() noexcept { return "Dbmender.clsShell"; }

private:
    std::string tag(std::string_view procedure) const;

    std::string dbPassword_;
    std::int32_t instanceId_;
    std::string prefix_;  // "[clsShell:<InstanceID>]"
    std::int32_t exitCode_ = 0;
};

// Runs `command` through a new clsShell that hides the logged-in user's
// database password (gstrPWD); the child's exit code, or -1 when this
// procedure itself fails.
std::int32_t ExecShellProcess(std::string_view command, const winplat::ChildEnvironment& environment = {});

// The script runner's form of ExecShellProcess: the command line is split
// with the program quoted like every other argument (QuoteForCommandLine), so
// a tool whose folder holds a double quote still starts; and a child that
// cannot be started gives -1, never the 0 of a tool that did its work.
std::int32_t ExecToolProcess(std::string_view command, const winplat::ChildEnvironment& environment = {});

// `text` with every occurrence of `secret` replaced by "#hash#" (an empty
// secret hides nothing).
std::string MaskSecret(std::string_view text, std::string_view secret);

}  // namespace dbmender
