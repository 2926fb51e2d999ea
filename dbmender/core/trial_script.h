// The trial run's guard where its sessions cannot be kept in the scratch
// database (the SQL Server engine): a script that switches database, names
// the client database or changes the server would reach the live client
// from the trial, so such a script is not tried at all.
#pragma once

#include <optional>
#include <string_view>

namespace dbmender {

// The line (counted from 1, a line ending at CR LF, LF or a lone CR) of the
// first place in `script` that would reach beyond a trial's scratch copy,
// as the server reads the script (comments and string literals passed over,
// block comments nested); nullopt when there is none. Such places are:
//   - a USE statement;
//   - the client database `clientDatabase` named: as a qualifier
//     (`cvd.dbo.t`, `[CVD  ]..t`), as a word of its own (`DATABASE::cvd`,
//     `DBCC CHECKDB(cvd)`) or as a string literal (`sp_dboption 'cvd', ...`);
//     only the last part of a dotted name (`t.cvd`, a column) is not it;
//   - a statement on a database as a whole or on the server: CREATE, ALTER
//     or DROP DATABASE, LOGIN, ENDPOINT or CREDENTIAL, ANY of these
//     (permissions), ON LOGIN:: or ON ENDPOINT::, BACKUP, RESTORE, SHUTDOWN,
//     KILL, RECONFIGURE and any bare SERVER (server roles, audits, ON ALL
//     SERVER, GRANT ... SERVER);
//   - every DBCC but those that only read (SHOW_STATISTICS, SHOWCONTIG,
//     USEROPTIONS, TRACESTATUS, OPENTRAN, INPUTBUFFER): TRACEON, CHECKDB,
//     SHRINKDATABASE, CHECKIDENT, FREEPROCCACHE, ... are refused;
//   - a system procedure that changes logins, server roles, databases or the
//     server's settings (sp_addlogin, sp_droplogin, sp_password,
//     sp_addsrvrolemember, sp_dboption, sp_configure, sp_procoption,
//     sp_addmessage, xp_cmdshell, ...).
// Names compare as the server compares them: without regard to case, and
// without trailing blanks. SQL that the script builds at run time
// (EXEC('...'), sp_executesql) is text to this guard.
std::optional<int> FirstLineReachingBeyondTrial(std::string_view script, std::string_view clientDatabase);

}  // namespace dbmender
