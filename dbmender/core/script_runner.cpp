#include "script_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <utility>

#include "file_utilities.h"
#include "log_facade.h"
#include "log_mailing.h"
#include "messages.h"
#include "program_error.h"
#include "program_values.h"
#include "registry_access.h"
#include "shell.h"
#include "sqldmo_procedures.h"
#include "sumwarden/sumwarden.h"
#include "taken_script.h"
#include "text_lines.h"
#include "trial_script.h"
#include "user_interface.h"
#include "winplat/ado.h"
#include "winplat/process.h"
#include "winplat/sql_engine.h"
#include "winplat/text_file.h"
#include "winplat/unique_fd.h"

namespace dbmender {

namespace {

constexpr const char* kTagOsqlExec = "[mdlMain](OSQL_Exec)";
constexpr const char* kTagGetTagCount = "[mdlMain](GetTagCountFromFile)";
constexpr const char* kTagCheckAppVersionInsert = "[mdlMain](CheckAppVersionInsert)";
constexpr const char* kTagGetCheckSum = "[mdlMain](GetCheckSum)";
constexpr const char* kTagRunPatch = "[mdlMain](RunPatch)";

constexpr const char* kCrLf = "\r\n";
constexpr const char* kClientDatabase = "CVD";
constexpr std::string_view kVersionMarker = "@appver=";
constexpr std::size_t kVersionTextLimit = 25;
constexpr const char* kVersionBlockTag = "--<~###GO###~>--";
constexpr const char* kClientToolsKeys[] = {
    "SOFTWARE\\Microsoft\\Microsoft SQL Server\\80\\Tools\\ClientSetup",
    "SOFTWARE\\Microsoft\\Microsoft SQL Server\\90\\Tools\\ClientSetup",
};
// The variable through which osql takes the password instead of -P.
constexpr const char* kOsqlPasswordVariable = "OSQLPASSWORD";

}  // namespace

std::string QuoteForCommandLine(std::string_view value)
{
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : value) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

namespace {

// The script's text in UTF-8 and the encoding it is written in, by the rule
// osql reads its input by (winplat/text_file.h), decided once for the whole
// script: the blocks are cut from this text and reach osql (the block file
// marked as UTF-8), SQL-DMO and the error logs as UTF-8. A script that
// cannot be read to its end, or is not valid text in its encoding, throws.
winplat::DecodedText readScript(const std::string& path)
{
    winplat::DecodedText script;
    script.utf8 = ReadRegularFile(path);
    script.encoding = winplat::decodeTextInPlace(script.utf8);
    return script;
}

bool dmoMode() { return ProgramCommandLine().find("/DMO") != std::string::npos; }

// Whether a trial's sessions, osql's (-k) and SQL-DMO's alike, are kept in
// the scratch database: on the embedded engine.
bool trialSessionsConfined()
{
    try {
        return winplat::configuredSqlEngineKind(gstrDataSource) == winplat::SqlEngineKind::embedded;
    } catch (const std::exception&) {
        return false;
    }
}

// osql opens its -i file through whatever stands at its name, and the
// script is read and replaced at that name: it must be a regular file.
void requireRegularScript(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw FileAccessError(std::error_code(errno, std::generic_category()));
    if (!S_ISREG(info.st_mode))
        throw FileAccessError(std::make_error_code(S_ISLNK(info.st_mode) ? std::errc::too_many_symbolic_link_levels
                                                                         : std::errc::permission_denied));
}

bool isTagLine(std::string_view line, std::string_view goText, std::string_view goIgnoreText)
{
    return (!goText.empty() && line.starts_with(goText)) || (!goIgnoreText.empty() && line.starts_with(goIgnoreText));
}

void detailLine(std::string_view step)
{
    LogMessage(std::string(kTagOsqlExec) + std::string(step), "1", kLogDetail);
}

std::string errorHeader(bool goBlock, std::int32_t blockNumber)
{
    return std::string(kCrLf) + (goBlock ? "### SQL ERROR ### TAG NUMBER " : "### SQL ERROR IGNORE ### TAG NUMBER ") +
           std::to_string(blockNumber) + " ### " + kCrLf;
}

// What one run of the script needs to run its blocks.
struct Run {
    std::string catalog;
    std::string login;
    std::string password;
    std::string commandLine;  // osql's
    std::string outputLog;
    std::string blockFile;
    std::string beginBlock;
    std::string endBlock;
    bool dmoMode = false;
    bool confined = false;  // a trial's sessions stay in the catalog
    std::string osqlProgram;  // as it stands on osql's command line, unquoted
    // The step before the first block reaches a running session (a normal
    // run takes the patch's script out of "#patch#" there); done once, then
    // empty. False when it failed: nothing of the script may run then.
    std::function<bool()> handOver;
};

// runBlock's result for a block that never reached a session because the
// step before the first block failed.
constexpr std::int32_t kBlockNotHandedOver = -3;

// How a run of the script ended.
enum class RunOutcome {
    applied,
    failed,
    osqlNotStarted,  // osql could not be started: nothing ran from then on
};

// osql takes the password from its own environment, never from ours. -1
// when osql cannot be started.
std::int32_t runOsql(const Run& run)
{
    return ExecToolProcess(run.commandLine, {{kOsqlPasswordVariable, run.password}});
}

// Runs the run's step before its first block, once.
bool handOver(Run& run)
{
    if (!run.handOver) return true;
    const std::function<bool()> step = std::exchange(run.handOver, {});
    return step();
}

// Whether osql can be started: a regular file that this process may run.
bool osqlCanStart(const std::string& program)
{
    struct stat info {};
    return !program.empty() && ::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::faccessat(AT_FDCWD, program.c_str(), X_OK, AT_EACCESS) == 0;
}

// Starts osql for a block or the whole script (runOsql). Before its first
// start, a run that takes the script first makes sure osql can be started
// at all: an osql that is missing or may not be run leaves the script where
// it is, for a start in "/DMO" mode (message 17). The check comes before the
// script is taken rather than after osql started, because a start that is
// taken for failed must never have run anything.
std::int32_t startOsql(Run& run)
{
    if (run.handOver) {
        if (!osqlCanStart(run.osqlProgram)) {
            LogMessage(kTagOsqlExec, "OSQL nelze spustit: " + run.osqlProgram, kLogError);
            return -1;
        }
        if (!handOver(run)) return kBlockNotHandedOver;
    }
    return runOsql(run);
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno != EINTR)
            return false;
        if (written > 0)
            text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The block file is written over in place and cut to the block's length,
// not emptied first: on ext4 closing a file emptied by truncation and written
// again waits for the disk, and the file is rewritten once per block. The
// block goes out as it is, never copied into one text with its begin and end.
// It begins with UTF-8's byte-order mark: the script's encoding was decided
// for the whole script, and osql must not decide it again for a block whose
// few characters alone would read as another encoding.
void writeBlockFile(const Run& run, const std::string& block)
{
    const std::string head = std::string(winplat::kUtf8ByteOrderMark) + run.beginBlock + kCrLf;
    const std::string tail = std::string(kCrLf) + run.endBlock + kCrLf + kCrLf;
    const winplat::UniqueFd fd = OpenFileForWriting(run.blockFile, WriteStart::keep);
    const auto length = static_cast<off_t>(head.size() + block.size() + tail.size());
    if (!fd || !writeAll(fd.get(), head) || !writeAll(fd.get(), block) || !writeAll(fd.get(), tail) ||
        ::ftruncate(fd.get(), length) != 0)
        throw ProgramError(kErrorPathFileAccess, "Path/File access error: " + run.blockFile);
}

// Runs one block; 0 when it succeeded, -1 when osql could not be started,
// kBlockNotHandedOver when the step before the first block failed. Both ways
// run the block between the begin and end texts, as the block file holds it,
// so that a block is applied whole or not at all. In "/DMO" mode the step
// before the first block comes once its session is connected.
std::int32_t runBlock(Run& run, const std::string& block)
{
    writeBlockFile(run, block);
    if (!run.dmoMode)
        return startOsql(run);
    const std::string text = run.beginBlock + kCrLf + block + kCrLf + run.endBlock + kCrLf;
    std::string result(kDefaultMarker), catalog = run.catalog, login = run.login, password = run.password,
                                         dataSource(kDefaultMarker);
    std::string commandLine = "/DataSource=\"" + gstrDataSource + "\"";
    bool stepFailed = false;
    const bool applied = RunDMOScript(text, result, catalog, login, password, dataSource, 0, commandLine,
                                      run.confined ? DmoSession::confined : DmoSession::free, [&run, &stepFailed] {
                                          stepFailed = !handOver(run);
                                          return !stepFailed;
                                      });
    if (stepFailed) return kBlockNotHandedOver;
    return applied ? 0 : 1;
}

void showProgress(std::int32_t done, std::int32_t total)
{
    const int percent = done < total ? static_cast<int>(std::nearbyint(100.0 / total * done)) : 100;
    UserInterface& ui = GetUserInterface();
    ui.setProgressBarWidth(percent * kProgressBarFullWidth / 100);
    std::string text = GetMessageFromID(13, -1);
    if (const std::size_t at = text.find("#1"); at != std::string::npos)
        text.replace(at, 2, std::to_string(percent));
    ui.setProgressText(text);
    ui.processPendingMessages();
}

// Records a failing block in both error logs.
void recordFailedBlock(const Run& run, bool goBlock, std::int32_t blockNumber, const std::string& block)
{
    const std::string header = errorHeader(goBlock, blockNumber);
    const std::string logFolder = gstrAppPath + "/log/";
    SaveToDisk(logFolder + "#patch-ErrScript.log", header, true);
    SaveToDisk(logFolder + "#patch-ErrScript.log", block, true);
    SaveToDisk(logFolder + "#patch-ErrLog.log", header, true);
    SaveToDisk(logFolder + "#patch-ErrLog.log", ReadFromFile(run.outputLog), true);
}

// Runs the blocks of the script; applied when the last block's outcome was
// success. A script that cannot be read to its end throws: the blocks after
// the failure never ran, which must not pass for a whole run.
RunOutcome runBlocks(Run& run, const std::string& scriptPath, const std::string& goText,
                     const std::string& goIgnoreText, std::int32_t tagCount)
{
    LineReader script = LineReader::ofText(readScript(scriptPath).utf8);
    std::int32_t lastResult = 0;
    std::int32_t blockNumber = 0;
    std::string pending;
    // Room for the whole script (and CR LF for bare LF line ends) at once: a
    // block of hundreds of megabytes would otherwise move into ever larger
    // buffers, each of them fresh memory from the system, a cost that grew
    // faster than the script.
    std::error_code sizeError;
    if (const auto size = std::filesystem::file_size(scriptPath, sizeError); !sizeError)
        pending.reserve(size + size / 16);
    for (std::string line; script.next(line);) {
        if (!isTagLine(line, goText, goIgnoreText)) {
            pending.append(line).append(kCrLf);
            continue;
        }
        const std::int32_t exitCode = runBlock(run, pending);
        if (exitCode == kBlockNotHandedOver) return RunOutcome::failed;
        ++blockNumber;
        if (exitCode == 0) {
            detailLine(" OSQL skoncil bez chyby");
            lastResult = 0;
        } else if (exitCode == -1) {
            detailLine(" Chyba spusteni procesu OSQL -> result -1");
            return RunOutcome::osqlNotStarted;
        } else {
            const bool goBlock = !goText.empty() && line.find(goText) != std::string::npos;
            recordFailedBlock(run, goBlock, blockNumber, pending);
            if (goBlock) {
                detailLine(" Chyba pri vykonani OSQL -> result -2 -> Exit Do");
                return RunOutcome::failed;
            }
            detailLine(" Chyba pri vykonani OSQL IGNORE -> zalogovano result 0");
            lastResult = 0;
        }
        showProgress(blockNumber, tagCount);
        pending.clear();
    }
    return lastResult == 0 ? RunOutcome::applied : RunOutcome::failed;
}

std::string todayStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[8] = {};
    std::strftime(stamp, sizeof stamp, "%y%m%d", &local);
    return stamp;
}

void showMessage(std::int32_t id, int style)
{
    GetUserInterface().messageBox(GetMessageFromID(id, -1), style, kClientTitle);
}

}  // namespace

std::optional<std::string> VersionFromFirstLine(std::string_view line)
{
    const std::size_t at = line.find(kVersionMarker);
    if (at == std::string_view::npos)
        return std::nullopt;
    // At most 25 characters, never a part of one: the line is UTF-8.
    const std::string_view rest = line.substr(at + kVersionMarker.size());
    std::size_t end = 0;
    for (std::size_t characters = 0; end < rest.size(); ++end) {
        const bool starts = (static_cast<unsigned char>(rest[end]) & 0xC0) != 0x80;
        if (starts && characters++ == kVersionTextLimit)
            break;
    }
    return std::string(rest.substr(0, end));
}

namespace {

// FindOsqlProgram's program, unquoted.
std::string osqlProgramPath()
{
    std::string folder;
    for (const char* key : kClientToolsKeys) {
        folder = GetSettingNew(key, "SQLPath", HKEY_LOCAL_MACHINE);
        const std::string program = folder + "/Binn/osql";
        if (!folder.empty() && FileExists(program)) {
            LogMessage(kTagOsqlExec, " Cesta existuje " + program, kLogInfo);
            return GetShortPath(program);
        }
    }
    // Never the search path: an unrelated osql may stand there. A program
    // that is not there fails to start, and the run then misses its output.
    const std::string missing = folder + "/Binn/osql";
    LogMessage(kTagOsqlExec, " Cesta neexistuje " + missing, kLogInfo);
    return missing;
}

}  // namespace

std::string FindOsqlProgram() { return QuoteForCommandLine(osqlProgramPath()); }

std::string TodayOutputLogPath() { return gstrAppPath + "/log/patch_" + todayStamp() + ".log"; }

namespace {

// The number of tag lines; nothing (after an error line) when the script
// cannot be read.
std::optional<std::int32_t> tagCountOf(std::string_view path, std::string_view goText, std::string_view goIgnoreText)
{
    try {
        LogProcEntry(kTagGetTagCount, {std::string(path), std::string(goText), std::string(goIgnoreText)});
        LineReader in = LineReader::ofText(readScript(std::string(path)).utf8);
        std::int32_t count = 0;
        for (std::string line; in.next(line);) count += isTagLine(line, goText, goIgnoreText) ? 1 : 0;
        return count;
    } catch (const std::exception&) {
        LogError(kTagGetTagCount);
        return std::nullopt;
    }
}

}  // namespace

std::int32_t GetTagCountFromFile(std::string_view path, std::string_view goText, std::string_view goIgnoreText)
{
    return tagCountOf(path, goText, goIgnoreText).value_or(0);
}

namespace {

RunOutcome runScript(std::string_view scriptPath, std::string_view outputLogPath,
                     const std::optional<std::string>& catalog, const std::optional<std::string>& login,
                     const std::optional<std::string>& password, PatchRun kind = PatchRun::normal,
                     std::function<bool()> handOverStep = {})
{
    try {
        LogProcEntry(kTagOsqlExec, {std::string(outputLogPath), catalog.value_or("")});
        requireRegularScript(std::string(scriptPath));
        Run run;
        run.confined = kind == PatchRun::trial && trialSessionsConfined();
        if (kind == PatchRun::trial && !run.confined && !TrialScriptMayRun(scriptPath)) return RunOutcome::failed;
        std::string goText, goIgnoreText;
        GetParam("63", goText, "GO");
        LogMessage(kTagOsqlExec, " Nactena znacka GO", kLogDetail);
        GetParam("64", goIgnoreText, "GO_IGNORE");
        LogMessage(kTagOsqlExec, " Nactena znacka GO_IGNORE", kLogDetail);
        GetParam("65", run.beginBlock, "beginBLOCK");
        LogMessage(kTagOsqlExec, " Nacten beginBLOCK", kLogDetail);
        GetParam("66", run.endBlock, "endBlock");
        LogMessage(kTagOsqlExec, " Nactena endBlock", kLogDetail);
        run.catalog = catalog.value_or(kClientDatabase);
        run.login = login.value_or(gstrUID);
        run.password = password.value_or(gstrPWD);
        run.outputLog = outputLogPath;
        run.dmoMode = dmoMode();
        run.handOver = std::move(handOverStep);

        std::int32_t tagCount = 0;
        if (!goText.empty() && !goIgnoreText.empty()) {
            // A script that cannot be read is no script without tags.
            const std::optional<std::int32_t> counted = tagCountOf(scriptPath, goText, goIgnoreText);
            if (!counted) return RunOutcome::failed;
            tagCount = *counted;
            LogMessage(kTagOsqlExec, " Zjisteno " + std::to_string(tagCount) + " znacek", kLogDetail);
        } else {
            LogMessage(kTagOsqlExec, " Znacky nenacteny vykonam to jako 1 celek  ", kLogDetail);
        }
        const std::filesystem::path script(scriptPath);
        run.blockFile = (script.parent_path() / ("#" + script.filename().string())).string();
        const std::string input = tagCount < 1 ? std::string(scriptPath) : run.blockFile;

        run.osqlProgram = osqlProgramPath();
        const std::string program = QuoteForCommandLine(run.osqlProgram);
        detailLine(" Nastavena cesta na OSQL " + program);
        const std::string server = gstrDataSource == "(local)" ? std::string() : " -S" + QuoteForCommandLine(gstrDataSource);
        // -k keeps a trial's sessions in the scratch database.
        const std::string head = program + server + " -d" + winplat::quoteArgument(run.catalog) +
                                 (run.confined ? " -k" : "") + " -U" + QuoteForCommandLine(run.login);
        const std::string tail = " -i" + QuoteForCommandLine(input) + " -o" + QuoteForCommandLine(outputLogPath) + " -b";
        // The password goes to osql through its environment; the log shows
        // where -P would have held it.
        run.commandLine = head + tail;
        LogMessage(kTagOsqlExec, head + " -P" + std::string(kMaskedSecret) + tail, kLogDetail);

        KillFileCache(gstrAppPath + "/log/#patch-ErrScript.log");
        KillFileCache(gstrAppPath + "/log/#patch-ErrLog.log");
        // osql writes its output log through whatever stands at its path; a
        // link, pipe or device there goes first, so that osql makes a regular
        // file of its own.
        if (struct stat info {}; ::lstat(run.outputLog.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
                                  !S_ISDIR(info.st_mode))
            KillFileCache(run.outputLog);

        if (tagCount >= 1)
            return runBlocks(run, std::string(scriptPath), goText, goIgnoreText, tagCount);
        const std::int32_t exitCode = startOsql(run);
        if (exitCode == kBlockNotHandedOver) return RunOutcome::failed;
        if (exitCode == 0) {
            detailLine(" OSQL skoncil bez chyby");
            return RunOutcome::applied;
        }
        if (exitCode == -1) {
            detailLine(" Chyba spusteni procesu OSQL -> result -1");
            return RunOutcome::osqlNotStarted;
        }
        detailLine(" Chyba pri vykonani SQL -> result -2");
        return RunOutcome::failed;
    } catch (const std::exception&) {
        LogError(kTagOsqlExec);
        return RunOutcome::failed;
    }
}

}  // namespace

bool OSQL_Exec(std::string_view scriptPath, std::string_view outputLogPath, const std::optional<std::string>& catalog,
               const std::optional<std::string>& login, const std::optional<std::string>& password)
{
    return runScript(scriptPath, outputLogPath, catalog, login, password) == RunOutcome::applied;
}

std::optional<std::string> DeliveredPatchScript()
{
    std::optional<std::string> path = FindEntryIgnoringCase(gstrAppPath + "/#patch#", kPatchScriptName);
    struct stat entry {};
    if (!path || ::lstat(path->c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return std::nullopt;
    return path;
}

std::optional<std::string> PatchScriptPath()
{
    std::optional<std::string> path = FindEntryIgnoringCase(gstrAppPath, kPatchScriptName);
    if (!path)
        LogMessage(kTagRunPatch, "Skript patch.sql je ve slozce " + gstrAppPath + " pod vice jmeny", kLogError);
    return path;
}

bool RunPatch(std::string_view catalog, PatchRun run)
{
    UserInterface& ui = GetUserInterface();
    const std::optional<std::string> script = PatchScriptPath();
    if (!script)
        return false;
    try {
        ui.setWaitCursor(true);
        gstrConnection = SqlConnectionString(gstrUID, gstrPWD, catalog, gstrDataSource);
        {
            winplat::AdoConnection connection;
            const HRESULT opened = connection.open(gstrConnection);
            if (FAILED(opened))
                throw ProgramError(opened,
                                   connection.errors().empty() ? std::string() : connection.errors().front().description,
                                   "Microsoft OLE DB Provider for SQL Server");
            connection.close();
        }
        ui.processPendingMessages();
        const std::string outputLog = TodayOutputLogPath();
        KillFileCache(outputLog);

        // The script runs once: a normal run takes the patch's own copy out
        // of "#patch#" as it hands the first block to a running session, so
        // that no later start runs it again, while a run that ends before
        // (osql missing, a session that does not connect) leaves it there to
        // be started again. The record of the taking stays until the run
        // ends: a start that finds it knows that a run stopped part-way.
        const std::string& commandLine = ProgramCommandLine();
        std::function<bool()> takeScript;
        bool taking = false;
        if (const std::optional<std::string> delivered = DeliveredPatchScript(); run == PatchRun::normal && delivered)
            takeScript = [path = *delivered, &taking] {
                taking = true;
                return TakeDeliveredScript(path);
            };
        const RunOutcome outcome =
            runScript(*script, outputLog, std::string(catalog), gstrUID, gstrPWD, run, std::move(takeScript));
        if (taking) ClearTakenScript();
        bool result = outcome == RunOutcome::applied;
        // An osql that could not start, or one that left no output, gets the
        // advice to apply the patch in "/DMO" mode.
        if (commandLine.find("/DMO") == std::string::npos &&
            (outcome == RunOutcome::osqlNotStarted || (result && !FileExists(outputLog)))) {
            showMessage(17, vbCritical);
            result = false;
        }
        if (commandLine.find("-z") != std::string::npos && FileExists(outputLog)) {
            if (commandLine.find("-r") != std::string::npos)
                ShrinkLogFile(outputLog);
            // The mail's name is the log's own: a run that passes midnight
            // must not look for a log of the next day.
            SendLog(std::filesystem::path(outputLog).stem().string());
            KillFileCache(outputLog);
        }
        ui.setWaitCursor(false);
        return result;
    } catch (const std::exception&) {
        ui.setWaitCursor(false);
        // The reason (ADO's number and the server's description, never the
        // password) goes to the log before the message hides it.
        LogError(kTagRunPatch);
        const PendingError error = CurrentError();
        if (error.number == winplat::ADO_E_FAIL || error.number == winplat::ADO_E_AUTHFAILED)
            showMessage(8, vbCritical);
        else
            showMessage(9, vbInformation);
        return false;
    }
}

VersionLine CheckAppVersionInsert(std::string_view path)
{
    try {
        LogProcEntry(kTagCheckAppVersionInsert, {std::string(path)});
        const std::string file(path);
        const winplat::DecodedText script = readScript(file);
        // The first line ends at its first CR or LF, as LineReader ends it.
        const std::string firstLine = script.utf8.substr(0, script.utf8.find_first_of("\r\n"));
        const std::optional<std::string> version = VersionFromFirstLine(firstLine);
        const auto engine = winplat::openSqlEngine(gstrDataSource);
        const std::string statement = engine->dialect().appVersionInsert(version ? *version : GetCheckSum(path));
        // Appended in the script's own encoding, so that it stays one text.
        AppendByReplacing(file, winplat::encodeText(kCrLf + statement + kCrLf + kVersionBlockTag + kCrLf,
                                                    script.encoding));
        return version ? VersionLine::marked : VersionLine::checksum;
    } catch (const std::exception&) {
        LogError(kTagCheckAppVersionInsert);
        return VersionLine::notAppended;
    }
}

bool TrialScriptMayRun(std::string_view path)
{
    if (trialSessionsConfined()) return true;
    try {
        const std::optional<int> line = FirstLineReachingBeyondTrial(readScript(std::string(path)).utf8, kClientDatabase);
        if (!line) return true;
        const std::string text = TrialReachesBeyondText(*line);
        LogMessage(kTagRunPatch, text, kLogError);
        GetUserInterface().messageBox(text, vbCritical, kClientTitle);
        return false;
    } catch (const std::exception&) {
        LogError(kTagRunPatch);
        return false;
    }
}

std::string TrialReachesBeyondText(int line)
{
    const std::string number = std::to_string(line);
    return LangText("Zkušební běh záplaty nelze provést: skript na řádku " + number +
                        " přepíná databázi (USE), jmenuje databázi CVD nebo mění server (přihlašovací účty, role, "
                        "databáze), a změnil by tak skutečného klienta.",
                    "The trial run of the patch cannot be made: on line " + number +
                        " the script switches database (USE), names the database CVD or changes the server (logins, "
                        "roles, databases), and would change the real client.");
}

std::string GetCheckSum(std::string_view path)
{
    try {
        std::filesystem::path file(path);
        if (file.is_relative())
            file = std::filesystem::path(gstrAppPath) / file;
        char buffer[9] = {};
        if (GetFileCRC(file.c_str(), buffer, sizeof buffer) != SUMWARDEN_OK)
            return {};
        return std::string(buffer);
    } catch (const std::exception&) {
        LogError(kTagGetCheckSum);
        return {};
    }
}

}  // namespace dbmender
