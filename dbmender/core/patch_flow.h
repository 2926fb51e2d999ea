// The patch flow: the patch program's main sequence after the login
// (DoUpgrade: the client folder and database prepared, then the service-pack
// installation, the trial patch of a restored backup, or the normal patch of
// the client database), the finisher that the client's installer asks for
// before the login (RunFullUpgrade), and the checks the sequence makes.
//
// The sequence ends the program itself (EndProgram, which throws ProgramEnd)
// with the exit code of its outcome (exit_codes.h) on every path but three: a
// refused connection test, a failed restore and an unexpected error leave
// the main window open and idle, to end with kExitPatchFailed when closed.
#pragma once

#include <string>
#include <string_view>

namespace dbmender {

struct TakenScript;

// The main sequence. `servicePackFile` is the installer the service-pack
// picker's file box names (used by the "SP" path only). An "SP" switch
// without a value ends the program at once with ServicePackSwitchMissingText.
// A patch folder that holds a link (or a pipe, a device), names that
// collide where case does not count, or a file where the client has a
// folder of its name (or a folder where it has a file) is not moved and ends
// with message 7; so does a patch of which a file cannot be put in place,
// before its script runs. On the normal and trial paths a patch folder
// without its script "patch.sql" is not moved and ends with
// NoPatchScriptText: the script of an earlier patch never runs again; with
// StoppedRunText when an earlier run took the script and did not end
// (FindTakenScript).
void DoUpgrade(std::string_view servicePackFile = {});

// With the "Run" switch exactly "fullupgrade": the upgrade clean-up, the
// unpacked patch moved into the client folder, message 6, and the end of the
// program; a patch that DoUpgrade would refuse to move (but for a missing
// script, which this mode does not run) ends with message 7 instead, before
// the clean-up, so that it changes nothing; so does, after the clean-up, one
// of which a file cannot be put in place. Does nothing otherwise.
void RunFullUpgrade();

// True when the client program (an image name ending with "Corvdesk.exe") is
// not running.
bool CVDstopped();

// What the version check found.
enum class VersionCheck {
    passed,        // no range, or the range holds the database's version
    outsideRange,  // the version was read and lies outside the range (message 10 or 11)
    notChecked,    // the range does not convert (VersionSwitchMalformedText) or no version was read (message 12)
};

// Checks the client database's version (checkpoint 'ts_pat') against
// `range` ("7" or "5;9"), the value of the "DBVER" switch. A range that does
// not convert is refused before any query.
VersionCheck CheckDBVersion(std::string_view range);

// Starts the data source's service and connects as the run's login: "" when
// the flow may go on, else the Czech text that says why not.
std::string TryDatabaseConection();

// The upgrade modes' clean-up: the eight registry values, "upgradetemp"
// emptied, "backup/bt.dat" deleted, "backup/backup.bak" renamed "~backup.bak".
void UpgradeCleanUp();

// What the user is told when a patch to be applied or tried brings no script.
std::string NoPatchScriptText();

// What the user is told when a patch to be applied or tried brings no script
// and an earlier run took the script and stopped before its end: when it
// took it, and the log that shows how far it got.
std::string StoppedRunText(const TakenScript& taken);

// What the user is told when the "DBVER" switch's value is no range.
std::string VersionSwitchMalformedText();

// What the user is told when the "SP" switch is there without a value.
std::string ServicePackSwitchMissingText();

// The service-pack installer's command line.
std::string ServicePackCommandLine(std::string_view installer);

}  // namespace dbmender
