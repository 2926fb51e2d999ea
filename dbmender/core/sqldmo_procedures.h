// The patch program's database procedures over SQL-DMO (libsqldmo.so, the
// server and restore objects of winplat/sqldmo.h): the general runner
// RunDMOScript with its defaults and its self-repair when SQL-DMO is not
// registered, the main window's RunMDOScript, the restore of the "Backup"
// switch's file into a scratch database and its drop, and the readers of the
// data source, the initial catalog and the client database's parameters.
//
// Every statement the procedures make comes from the dialect of the engine
// that serves the data source (winplat/sql_dialect.h), so the same calls run
// T-SQL on SQL Server and the embedded engine's statements on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "program_error.h"

namespace dbmender {

// A text argument of RunDMOScript that contains this marker (in any case)
// stands for the argument's default.
inline constexpr std::string_view kDefaultMarker = "_nan";
bool IsDefaultMarker(std::string_view text);

// Where the session of RunDMOScript may reach.
enum class DmoSession {
    free,      // as the script says
    confined,  // its catalog only: a trial's (SessionConfinement)
};

// Runs `script` through a new SQL-DMO server object. `result` holding the
// marker asks for a plain command, run in `catalog` ("USE" + catalog first);
// any other value asks for a query whose first cell is returned in `result`.
// catalog, login, password, dataSource and commandLine receive their
// defaults when they hold the marker. A non-zero `hide` keeps the script out
// of the log. A confined session is kept in `catalog` before anything of the
// script runs, so that a statement that would reach another database or
// change the server fails; where it cannot be kept there, nothing runs.
// When SQL-DMO is not registered, it is registered again once
// (RepairSqlDmoRegistration) and the call tried again. False after any other
// failure, with an error line.
// `started`, when given, is called once the session runs (connected, and
// kept in its catalog), right before the script is handed to it; when it
// returns false nothing of the script runs and the call fails.
bool RunDMOScript(std::string_view script, std::string& result, std::string& catalog, std::string& login,
                  std::string& password, std::string& dataSource, std::int16_t hide, std::string& commandLine,
                  DmoSession session = DmoSession::free, const std::function<bool()>& started = {});

// The main window's short form: `script` on the run's data source as the
// run's login (gstrDataSource, gstrUID, gstrPWD); the marker in `result`
// asks for a plain command, else the query's first cell lands in `result`
// (which keeps its value on failure).
bool RunMDOScript(std::string_view script, std::string& result);

// Restores the last backup set of the "Backup" switch's file (in the client
// folder) into `catalog`, replacing it, with the files in the client
// folder's "DataDB" folder when there is one; the main window's progress text
// follows the restore. A restore failure (0x800400AA) is thrown to the
// caller as a ProgramError; other failures give False with an error line.
bool RunRestoreDMO(std::string_view catalog);

// Drops `catalog` after ending the other connections to it. False with an
// error line on failure.
bool DropDBDMO(std::string_view catalog);

// "CVD", unless `commandLine` has a non-empty "InitialCatalog=" value.
std::string GetInitialCatalog(std::string_view commandLine);

// The data source: COMPUTER\InstanceName when the HKLM value InstanceName
// under `registryKey` (empty: the client's key) and the computer name are
// set, else the value ServerName, else "(local)"; a non-empty "DataSource="
// value of `commandLine` replaces it.
std::string GetDataSource(std::string_view commandLine, std::string_view registryKey);

// `value` becomes par_value of the client database's parameters row `id`
// (empty when the query failed); `note` is only logged. False only when the
// procedure itself fails.
bool GetParam(std::string_view id, std::string& value, std::string_view note);

// The Linux form of "regsvr32 SQLDMO.dll /s /u" and "regsvr32 SQLDMO.dll /s":
// unregisters and registers the SQL-DMO library again with regsvr, each as a
// hidden child. The library is the HKLM value SqlDmoLibrary under the
// client's key, else libsqldmo.so in the "lib" folder beside the program's
// "bin" folder; regsvr is the one in the program's own folder.
void RepairSqlDmoRegistration();

// The progress text of a restore at `percent`, in the user's language.
std::string RestoreProgressText(long percent);

}  // namespace dbmender
