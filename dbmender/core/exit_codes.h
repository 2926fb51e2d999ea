// The patch program's exit codes: what the program that started it (the
// client's installer, a script) learns of the run. Only a run that ended in
// the success message 6 gives 0; every way of ending the program names its
// code here, and the README lists them.
#pragma once

namespace dbmender {

enum ExitCode : int {
    // The run ended in message 6: the patch applied, the trial run passed,
    // the service pack installed, or the finisher done.
    kExitSucceeded = 0,
    // The program could not start its run: no X display can be reached, the
    // registry cannot be opened (a relative WINPLAT_ROOT), a setting is
    // unusable, the single-instance lock could not be made, or the start-up
    // stopped on an unexpected error.
    kExitStartFailed = 1,
    // The patch was not applied: it failed or was refused (message 7, ...),
    // or the run stopped on an error and the window was closed.
    kExitPatchFailed = 2,
    // The database version lies outside the /DBVER= range (message 10 or
    // 11); the patch was deleted.
    kExitVersionOutsideRange = 3,
    // Nothing ran and the patch was kept: a switch was malformed (/DBVER=,
    // /SP=), or the database version could not be read.
    kExitNotRun = 4,
    // The user stopped the program: closed the login dialog (the patch was
    // deleted) or the service-pack picker, or cancelled the question about
    // the missing version line.
    kExitCancelled = 5,
    // Another instance of the program runs (message 4).
    kExitAlreadyRunning = 6,
};

}  // namespace dbmender
