// The record of a normal run that took the patch's script out of "#patch#":
// written, durably, before the script is taken, and removed when the run
// ends. A record found by a later start tells that a run took the script and
// stopped before its end (killed, or the machine went down), when it took
// the script, and which log shows how far it got: such a start finds no
// script to run, and must not let the administrator read that nothing
// happened.
//
// The record is the client folder's "#patch-run.txt", two lines: the local
// time the run took the script ("YYYY-MM-DD HH:MM:SS", as the program's log
// stamps its lines) and the path of the program's log of that day.
#pragma once

#include <optional>
#include <string>

namespace dbmender {

// What the record of a run that took the script says.
struct TakenScript {
    std::string since;  // when the run took the script, local time
    std::string log;    // the program's log of that day
};

// The record's path.
std::string TakenScriptRecordPath();

// The program's log file of today, as the start-up names it: the install
// folder's "log/QX_patch_<YYYYMMDD>.log" (a log.ini may move it elsewhere).
std::string ProgramLogPathOfToday();

// Takes the patch's script `delivered` ("#patch#/patch.sql") out for good,
// for a run that hands it to a session now: the record is written first (in
// place of an earlier one: a new file renamed into place), then the script
// is removed, each flushed to disk with its folder, so that after a crash
// neither the script comes back nor the record is missing. False, after an
// error line, when either step fails: then nothing of the script may run.
bool TakeDeliveredScript(const std::string& delivered);

// Removes the record at the end of the run; an error line when it stays.
void ClearTakenScript();

// The record of an earlier run that took the script and did not end; none
// when there is no record, or none that reads as one.
std::optional<TakenScript> FindTakenScript();

}  // namespace dbmender
