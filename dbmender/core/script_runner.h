// The script runner: applies the patch script "patch.sql" of the client
// folder to one database. RunPatch tests a connection, runs the script
// through OSQL_Exec and checks that the run left its output log; OSQL_Exec
// cuts the script into blocks at tag lines (whose texts the client database's
// parameters 63 to 66 give), runs each block through our osql (or through
// SQL-DMO in "/DMO" mode), records every failing block in two error logs and
// moves the progress bar. CheckAppVersionInsert appends the statement that
// records the patch in the client database.
//
// osql is found through the SQLPath registry value of the SQL Server client
// tools (<SQLPath>/Binn/osql), never through PATH, where an unrelated osql
// may stand. It gets the database password through its environment
// (OSQLPASSWORD), so that the password never shows in the process list; the
// logged command line shows "-P#hash#" where the password would stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbmender {

// How a run of the script may reach databases.
enum class PatchRun {
    normal,  // as the script says: its USE lines switch database
    trial,   // on a scratch copy: nothing may reach another database
};

// The name of the patch script, in the client folder and in the patch.
inline constexpr const char* kPatchScriptName = "patch.sql";

// True when the script (PatchScriptPath) ran without a failing GO block and
// (outside "/DMO" mode) left its output log; false at once when the client
// folder holds it under several names. Uses the run's login, password and
// data source.
// A normal run takes the patch's own script (DeliveredPatchScript) out of
// "#patch#" when it hands the first block to a running session: after osql
// was found startable (else message 17, nothing run), or once the SQL-DMO
// session of the first block is connected. It records the taking before
// (TakeDeliveredScript) and removes the record when the run ends, and fails
// without running anything when either step fails.
// A trial's sessions, osql's (-k) and SQL-DMO's alike, are kept in `catalog`
// where the engine can keep them there (the embedded engine): a statement
// that would reach another database or change the server fails its block.
// Elsewhere a script with such a statement is refused (TrialScriptMayRun)
// and nothing of it runs.
bool RunPatch(std::string_view catalog, PatchRun run = PatchRun::normal);

// Whether the script may be tried on a scratch copy: True where the trial's
// sessions are kept in that copy, or when nothing in the script reaches
// beyond it (FirstLineReachingBeyondTrial). False after a message box and an
// error line (TrialReachesBeyondText), or an error line when the script
// cannot be read.
bool TrialScriptMayRun(std::string_view path);

// The refusal of a trial of a script that reaches beyond the scratch copy
// at `line`.
std::string TrialReachesBeyondText(int line);

// The client folder's patch script "patch.sql", found as MoveFiles names the
// entries it moves (FindEntryIgnoringCase), so that a script moved onto an
// older "PATCH.SQL" is the one that runs; nullopt, after an error line, when
// the folder holds several names for it.
std::optional<std::string> PatchScriptPath();

// The script that the unpacked patch brings: "patch.sql" in the client
// folder's "#patch#" (its name matched ignoring case), when it is one
// regular file; nullopt otherwise. It stays there, a copy of it in the client
// folder, until a normal run hands that copy's first block to a session.
std::optional<std::string> DeliveredPatchScript();

// Runs the script at `scriptPath`, writing osql's output to `outputLogPath`.
// A missing catalog is "CVD", a missing login or password the run's.
bool OSQL_Exec(std::string_view scriptPath, std::string_view outputLogPath,
               const std::optional<std::string>& catalog = {}, const std::optional<std::string>& login = {},
               const std::optional<std::string>& password = {});

// The number of lines that begin with `goText` or `goIgnoreText`.
std::int32_t GetTagCountFromFile(std::string_view path, std::string_view goText, std::string_view goIgnoreText);

// What CheckAppVersionInsert appended.
enum class VersionLine {
    marked,       // the version text of the script's first line
    checksum,     // the script's checksum: the first line has no marker
    notAppended,  // nothing: the script is no regular file or cannot be replaced
};

// Appends the statement that records the patch's version (the first line's
// "@appver=" text, else the script's checksum) and a GO tag line. The
// script is replaced by a new file with its rights (AppendByReplacing), so
// another hard link of it keeps its content.
VersionLine CheckAppVersionInsert(std::string_view path);

// The file's checksum text (GetFileCRC of the client's checksum library); ""
// on failure. A relative path is taken from the client folder.
std::string GetCheckSum(std::string_view path);

// The osql program as it stands on the command line (quoted), found through
// the SQLPath registry values; a path under the last SQLPath tried when no
// osql is there, so that the run fails instead of starting another program.
std::string FindOsqlProgram();

// `value` in double quotes, escaped so that the child's command-line rules
// give it back as one argument whatever it holds.
std::string QuoteForCommandLine(std::string_view value);

// Today's output log: the client folder's "log/patch_" + yymmdd + ".log".
std::string TodayOutputLogPath();

// The version text of a script's first line: what follows the first
// "@appver=", at most 25 characters (the line is UTF-8); nullopt when the
// line has no marker.
std::optional<std::string> VersionFromFirstLine(std::string_view line);

}  // namespace dbmender
