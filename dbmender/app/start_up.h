// Main: the patch program's start-up. It finds the client and install
// folders, refuses a second run on that installation, lets the full-upgrade finisher run, sets up
// the logger, works out the data source and connection string, runs the
// login dialog modally and keeps the login it produced, then opens the main
// window as the service-pack picker or starts the patch flow.
#pragma once

#include <optional>
#include <string>

#include "frm_main.h"
#include "instance_lock.h"

namespace dbmender {

// The client program's App Paths entry and the value that names its folder.
inline constexpr const char* kClientAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Corvdesk.exe";

struct StartUpOptions {
    // The program's own folder (empty: where the executable lies).
    std::string programFolder;
};

// The message shown when the single-instance lock cannot be made (not the
// message that the program already runs): what went wrong, and where.
std::string LockUnavailableText(const InstanceLock& lock);

// Runs the start-up with `window` as the program's main window and user
// interface. Returns the exit code (exit_codes.h) when the program is to end
// now, or none when the window system is to run on (the picker is shown, or
// the patch flow left the main window open). Once the client folder is
// known, the single-instance lock on it is taken into `lock`, which the
// caller keeps for as long as the program runs.
std::optional<int> Main(frmMain& window, std::optional<InstanceLock>& lock, const StartUpOptions& options = {});

}  // namespace dbmender
