#include "patch_flow.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

#include "exit_codes.h"
#include "file_utilities.h"
#include "log_facade.h"
#include "messages.h"
#include "program_error.h"
#include "program_values.h"
#include "registry_access.h"
#include "script_runner.h"
#include "server_grants.h"
#include "sqldmo_procedures.h"
#include "taken_script.h"
#include "user_interface.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"
#include "winplat/process.h"
#include "winplat/sql_dialect.h"
#include "winplat/sql_engine.h"
#include "winplat/sqldmo.h"
#include "winplat/text.h"

namespace dbmender {

namespace {

constexpr const char* kTagDoUpgrade = "[mdlMain](DoUpgrade)";
constexpr const char* kTagCVDstopped = "[mdlMain](CVDstopped)";
constexpr const char* kTagCheckDBVersion = "[mdlMain](GetCheckSum)";
constexpr const char* kTagTryConnection = "[mdlMain](TryDatabaseConection)";

constexpr const char* kClientImageName = "Corvdesk.exe";
constexpr const char* kSystemAccount = "NT AUTHORITY\\SYSTEM";
constexpr const char* kTrialCatalog = "_tmp";
constexpr const char* kClientCatalog = "CVD";

// The upgrade modes' registry values, written in this order.
constexpr std::pair<const char*, const char*> kUpgradeValues[] = {
    {"DowngradeDB", "0"},           {"RestoreFile_InProgress", "0"}, {"RestoreDB_InProgress", "0"},
    {"BackupFile_InProgress", "0"}, {"BackupDB_InProgress", "0"},    {"UpgradeFile_InProgress", "0"},
    {"UpgradeDB_InProgress", "0"},  {"UpgradeDB_Kompleted", "1"},
};

std::string message(std::int32_t id) { return GetMessageFromID(id, -1); }

int showMessage(std::int32_t id, int style, std::string_view title = kClientTitle)
{
    return GetUserInterface().messageBox(message(id), style, title);
}

void replaceAll(std::string& text, std::string_view what, std::string_view with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Step text N: the bar emptied and the progress text message N.
void stepText(std::int32_t id)
{
    UserInterface& ui = GetUserInterface();
    ui.setProgressBarWidth(0);
    ui.setProgressText(message(id));
}

std::string patchFolder() { return gstrAppPath + "/#patch#/"; }

// What the check of the unpacked patch found before anything of it moves.
enum class PatchCheck {
    passed,
    refused,   // the patch cannot move as a whole: message 7
    noScript,  // a path that runs the script, and the patch brings none
};

// A patch is files and folders only: one that holds a link (or a pipe, a
// device) is not moved at all, since what such an entry points at would be
// written through later. Nor is one whose names collide where case does not
// count (two names in the patch, or a name that several client entries
// have), since a file would take another's place, nor one that has a file
// where the client has a folder of that name or a folder where it has a
// file, since only part of it could be put in place. A path that runs the
// script needs the patch's own: the script of an earlier patch, left in the
// client folder, never runs again. Every refusal writes an error line.
PatchCheck checkPatch(bool runsScript)
{
    if (const std::string odd = FindEntryNotAFileOrFolder(patchFolder()); !odd.empty()) {
        LogMessage(kTagDoUpgrade, "Zaplata obsahuje odkaz nebo zvlastni soubor: " + odd, kLogError);
        return PatchCheck::refused;
    }
    if (const std::string clash = FindNameCollision(patchFolder(), gstrAppPath + "/"); !clash.empty()) {
        LogMessage(kTagDoUpgrade, "Jmena souboru se lisi jen velikosti pismen: " + clash, kLogError);
        return PatchCheck::refused;
    }
    if (const std::string conflict = FindKindConflict(patchFolder(), gstrAppPath + "/"); !conflict.empty()) {
        LogMessage(kTagDoUpgrade, "Soubor a slozka stejneho jmena: " + conflict, kLogError);
        return PatchCheck::refused;
    }
    if (runsScript && !DeliveredPatchScript()) {
        LogMessage(kTagDoUpgrade, "Zaplata nema skript patch.sql: " + patchFolder(), kLogError);
        return PatchCheck::noScript;
    }
    return PatchCheck::passed;
}

// The unpacked patch moved into the client folder, every file put in place
// whole. Its script is put in place as a copy and stays in "#patch#" until
// a normal run starts it (RunPatch), so that a start that ends before the
// script runs can be repeated and completes the patch. False, after an
// error line, when something could not be put in place: it stays in
// "#patch#", and the run must not go on to the script. The scratch copies
// that an earlier run left when it was ended during its moves go first.
bool movePatchIntoClientFolder()
{
    RemoveLeftoverCopies(gstrAppPath + "/", patchFolder());
    gFolderCounter = 0;
    CheckDir(patchFolder());
    std::int32_t done = 0;
    if (MoveFiles(patchFolder(), gstrAppPath + "/", done, kPatchScriptName)) return true;
    LogMessage(kTagDoUpgrade, "Zaplatu se nepodarilo presunout celou, zbytek zustava v " + patchFolder(), kLogError);
    return false;
}

// A version text as a 16-bit integer: blanks around it allowed, a fraction
// rounded half to even; anything else is an error.
std::int16_t toVersionNumber(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    while (end != nullptr && *end == ' ')
        ++end;
    if (end == begin || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(value))
        throw ProgramError(13, "Type mismatch");
    const double rounded = std::nearbyint(value);
    if (rounded < std::numeric_limits<std::int16_t>::min() || rounded > std::numeric_limits<std::int16_t>::max())
        throw ProgramError(6, "Overflow");
    return static_cast<std::int16_t>(rounded);
}

// The /DBVER= range: its lowest and highest version ("7" is both); none
// when either does not convert, or when the lowest lies above the highest
// (a range written the wrong way round holds no version, and would throw
// every patch away).
struct VersionRange {
    std::int16_t lowest;
    std::int16_t highest;
};

std::optional<VersionRange> parseVersionRange(std::string_view range)
{
    const std::size_t separator = range.find(';');
    try {
        const VersionRange versions{toVersionNumber(std::string(range.substr(0, separator))),
                                    toVersionNumber(std::string(separator == std::string_view::npos
                                                                    ? range
                                                                    : range.substr(separator + 1)))};
        if (versions.lowest > versions.highest) return std::nullopt;
        return versions;
    } catch (const ProgramError&) {
        return std::nullopt;
    }
}

std::string trimBlanks(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Runs the installer and waits for it: its exit code, or nothing when it
// cannot be started at all (which must not read as a successful install).
// The installer runs in a process group of its own that ends whole with it
// or with the program: a helper it started never works on without it. How
// it ended is logged: its exit code, and the signal that ended it.
std::optional<std::int32_t> runInstaller(const std::string& commandLine)
{
    LogProcEntry(kTagDoUpgrade, {commandLine});
    const winplat::ChildExit child = winplat::runGroupAndWait(commandLine);
    if (!child.started) {
        LogMessage(kTagDoUpgrade, "Instalator nelze spustit: " + child.startError.message(), kLogError);
        return std::nullopt;
    }
    std::string ended = "Navratovy kod instalatoru: " + std::to_string(child.exitCode);
    if (child.signal != 0) {
        const char* name = ::sigabbrev_np(child.signal);
        ended += ", ukoncen signalem " + std::to_string(child.signal) + (name ? " (SIG" + std::string(name) + ")" : "");
    }
    LogMessage(kTagDoUpgrade, ended, child.exitCode == 0 ? kLogInfo : kLogError);
    return child.exitCode;
}

[[noreturn]] void endAfterServicePack(std::int32_t messageId, int style)
{
    showMessage(messageId, style);
    EndProgram(messageId == 6 ? kExitSucceeded : kExitPatchFailed);
}

// The installer as the file that is checked and started: a relative name is
// taken from the current folder for both, never looked up in PATH.
std::string installerPath(std::string_view servicePackFile)
{
    if (servicePackFile.empty())
        return {};
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(servicePackFile, error);
    return error ? std::string(servicePackFile) : absolute.lexically_normal().string();
}

void servicePackPath(std::string_view servicePackFile)
{
    UserInterface& ui = GetUserInterface();
    LogMessage(kTagDoUpgrade, "SP=" + GetCommandLineParam(ProgramCommandLine(), "SP"), kLogInfo);
    if (!fnIsNTAdmin())
        endAfterServicePack(9, vbCritical);
    const std::string installer = installerPath(servicePackFile);
    if (!FileExists(installer))
        endAfterServicePack(5, vbCritical);

    const std::string account = fnGetUserName();
    const auto engine = winplat::openSqlEngine(gstrDataSource);
    const winplat::SqlDialect& dialect = engine->dialect();
    const auto failed = [&ui]() {
        ui.setWaitCursor(false);
        endAfterServicePack(7, vbCritical);
    };
    // A grant of an earlier run that is still on record would read as the
    // account's own right, and this run would leave it in place.
    if (!TakeBackRecordedGrants())
        failed();
    const std::optional<ServerGrant> accountGrant = NeededGrant(kTagDoUpgrade, dialect, account);
    const std::optional<ServerGrant> systemGrant =
        accountGrant ? NeededGrant(kTagDoUpgrade, dialect, kSystemAccount) : std::nullopt;
    if (!accountGrant || !systemGrant)
        failed();

    if (!GrantServerRights(kTagDoUpgrade, dialect, account, trimBlanks(account), *accountGrant))
        failed();
    LogMessage(kTagDoUpgrade, kSystemAccount, kLogInfo);
    if (!GrantServerRights(kTagDoUpgrade, dialect, kSystemAccount, kSystemAccount, *systemGrant))
        failed();

    const std::optional<std::int32_t> exitCode = runInstaller(ServicePackCommandLine(installer));

    if (!RevokeServerRights(kTagDoUpgrade, dialect, account, *accountGrant) ||
        !RevokeServerRights(kTagDoUpgrade, dialect, kSystemAccount, *systemGrant))
        failed();
    if (exitCode == 0)
        endAfterServicePack(6, vbInformation);
    endAfterServicePack(7, vbCritical);
}

// A trial run of the patch on a restored copy of the "Backup" switch's file.
// Returns (with the window idle) when the restore fails.
void backupPath(const std::string& backupName)
{
    UserInterface& ui = GetUserInterface();
    const std::string backupFile = gstrAppPath + "/" + backupName;
    if (!FileExists(backupFile)) {
        std::string text = LangText("Soubor zalohy databaze 1| pro aplikaci Corvanta databaze neexistuje.",
                                    "Database backup file 1| for Corvanta does not exist.");
        replaceAll(text, "1|", backupFile);
        ui.messageBox(text, vbOKOnly, kProgramTitle);
        LogMessage(kTagDoUpgrade, "Soubor zalohy databaze aplikace Corvanta .", kLogError);
        EndProgram(kExitPatchFailed);
    }
    // A script that would reach the live client from the trial is refused
    // before anything is restored.
    const std::optional<std::string> script = PatchScriptPath();
    if (!script || !TrialScriptMayRun(*script)) {
        showMessage(7, vbCritical);
        EndProgram(kExitPatchFailed);
    }
    ui.setProgressText(RestoreProgressText(0));
    LogProcEntry(kTagDoUpgrade, {"restore databaze"});
    ui.setWaitCursor(true);
    if (!RunRestoreDMO(kTrialCatalog)) {
        LogMessage(kTagDoUpgrade, "RunRestoreDMO selhal", kLogError);
        ui.messageBox("Obnova databaze selhala" + backupName, vbOKOnly, kProgramTitle);
        LogError(kTagDoUpgrade);
        ShowMessage(message(12), vbOKOnly);
        ui.setIdle();
        ui.setCloseExitCode(kExitPatchFailed);
        return;
    }
    const bool passed = RunPatch(kTrialCatalog, PatchRun::trial);
    if (passed) {
        ui.showProgressPanel(false);
        showMessage(6, vbInformation);
    } else {
        showMessage(7, vbCritical);
    }
    DropDBDMO(kTrialCatalog);
    EndProgram(passed ? kExitSucceeded : kExitPatchFailed);
}

// The "SP" switch given without a value (the switches are cut at every "/",
// so a path with "/" reads as empty): the user asked for a service pack, so
// neither it nor the normal patch runs; the message shows the accepted form.
void refuseAServicePackWithoutInstaller()
{
    const std::string& commandLine = ProgramCommandLine();
    if (!HasCommandLineSwitch(commandLine, "SP") || !GetCommandLineParam(commandLine, "SP").empty())
        return;
    const std::string text = ServicePackSwitchMissingText();
    LogMessage(kTagDoUpgrade, text, kLogError);
    GetUserInterface().messageBox(text, vbCritical, kClientTitle);
    EndProgram(kExitNotRun);
}

// A patch without its script is refused. When an earlier run took the
// script and did not end, the message and the log say so: that run
// stopped part-way, and its log shows how far it got.
[[noreturn]] void refuseAPatchWithoutScript()
{
    if (const std::optional<TakenScript> taken = FindTakenScript()) {
        const std::string text = StoppedRunText(*taken);
        LogMessage(kTagDoUpgrade, text, kLogError);
        GetUserInterface().messageBox(text, vbCritical, kClientTitle);
    } else {
        GetUserInterface().messageBox(NoPatchScriptText(), vbCritical, kClientTitle);
    }
    EndProgram(kExitPatchFailed);
}

[[noreturn]] void normalPath()
{
    stepText(1);
    LogMessage(kTagDoUpgrade, "PATCH.SQL", kLogInfo);
    const std::optional<std::string> script = PatchScriptPath();
    if (!script) {
        showMessage(7, vbCritical);
        EndProgram(kExitPatchFailed);
    }
    const VersionLine versionLine = CheckAppVersionInsert(*script);
    // A script that cannot take its version line is not run: a run without
    // its version row would pass for applied and be applied again.
    if (versionLine == VersionLine::notAppended) {
        showMessage(7, vbCritical);
        EndProgram(kExitPatchFailed);
    }
    if (versionLine == VersionLine::checksum) {
        const int answer = GetUserInterface().messageBox(
            "Chybí první kontrolní řádek '--@@appver=JMENO_PATCHE'. Pokud budete pokračovat bude vložena defaultní "
            "značka.",
            vbInformation + vbOKCancel, kProgramTitle);
        if (answer == vbCancel)
            EndProgram(kExitCancelled);
    }
    if (RunPatch(kClientCatalog)) {
        showMessage(6, vbInformation);
        EndProgram(kExitSucceeded);
    }
    showMessage(7, vbCritical);
    EndProgram(kExitPatchFailed);
}

}  // namespace

std::string ServicePackSwitchMissingText()
{
    return LangText("Přepínač /SP= neudává instalační soubor service packu. Platný tvar: /SP=název souboru (soubor "
                    "v aktuální složce, bez znaku \"/\").",
                    "The switch /SP= names no service-pack installer. Accepted form: /SP=file name (a file in the "
                    "current folder, without \"/\").");
}

std::string NoPatchScriptText()
{
    return LangText(
        "Záplata ve složce #patch# nepřináší skript patch.sql, a nebyla proto aplikována. Skript "
        "dřívější záplaty se znovu nespouští.",
        "The patch in the folder #patch# brings no script patch.sql, so it was not applied. The script "
        "of an earlier patch is never run again.");
}

std::string StoppedRunText(const TakenScript& taken)
{
    return LangText("Záplata ve složce #patch# nepřináší skript patch.sql, a nebyla proto aplikována. Skript převzal "
                        "dřívější běh záplaty (" +
                        taken.since +
                        "), který se zastavil před svým koncem: část skriptu mohla být provedena. Jak daleko došel, "
                        "ukazuje log " +
                        taken.log + ". Skript se znovu nespouští.",
                    "The patch in the folder #patch# brings no script patch.sql, so it was not applied. An earlier "
                    "run took the script (at " +
                        taken.since + ") and stopped before its end: part of the script may have run. The log " +
                        taken.log + " shows how far it got. The script is never run again.");
}

std::string VersionSwitchMalformedText()
{
    return LangText("Přepínač /DBVER= neudává rozsah verzí databáze. Platný tvar: /DBVER=verze nebo "
                    "/DBVER=nejnižší;nejvyšší verze (čísla), např. /DBVER=6;7. Patch nebyl aplikován ani odstraněn.",
                    "The switch /DBVER= gives no range of database versions. Accepted form: /DBVER=version or "
                    "/DBVER=lowest;highest version (numbers), e.g. /DBVER=6;7. The patch was neither applied nor "
                    "deleted.");
}

std::string ServicePackCommandLine(std::string_view installer)
{
    return QuoteForCommandLine(installer) + " /QUIET  /INSTANCENAME=CORVANTA /WARNRESTART";
}

void UpgradeCleanUp()
{
    for (const auto& [name, value] : kUpgradeValues)
        SetSettingNew(kClientKey, name, value, REG_SZ);
    stepText(15);
    GetUserInterface().showProgressPanel(true);
    const std::string upgradeTemp = gstrAppPath + "/upgradetemp/";
    gFolderCounter = 0;
    CheckDir(upgradeTemp);
    std::int32_t done = 0;
    DeleteFiles(upgradeTemp, done);
    const std::string backupFolder = gstrAppPath + "/backup/";
    KillFileCache(backupFolder + "bt.dat");
    if (FileExists(backupFolder + "backup.bak")) {
        KillFileCache(backupFolder + "~backup.bak");
        std::filesystem::rename(backupFolder + "backup.bak", backupFolder + "~backup.bak");
    }
}

bool CVDstopped()
{
    bool stopped = true;
    try {
        LogProcEntry(kTagCVDstopped);
        // The process list gives every image name, so the one search finds
        // the client under any name that ends with its image name.
        if (IsProcessRunning(kClientImageName))
            stopped = false;
    } catch (const std::exception&) {
        LogError(kTagCVDstopped);
    }
    return stopped;
}

VersionCheck CheckDBVersion(std::string_view range)
{
    if (range.empty())
        return VersionCheck::passed;
    const std::optional<VersionRange> versions = parseVersionRange(range);
    if (!versions) {
        const std::string text = VersionSwitchMalformedText();
        LogMessage(kTagCheckDBVersion, text, kLogError);
        GetUserInterface().messageBox(text, vbCritical, kClientTitle);
        return VersionCheck::notChecked;
    }
    try {
        const auto engine = winplat::openSqlEngine(gstrDataSource);
        std::string current, catalog = kClientCatalog, login = gstrUID, password = gstrPWD,
                             dataSource(kDefaultMarker);
        std::string commandLine = "/DataSource=\"" + gstrDataSource + "\"";
        if (!RunDMOScript(engine->dialect().databaseVersionQuery(), current, catalog, login, password, dataSource, 0,
                          commandLine)) {
            showMessage(12, vbCritical);
            return VersionCheck::notChecked;
        }
        const std::int16_t now = toVersionNumber(current);
        if (versions->highest >= now && now >= versions->lowest)
            return VersionCheck::passed;
        std::string text = message(versions->lowest == versions->highest ? 10 : 11);
        replaceAll(text, "#1", std::to_string(now));
        replaceAll(text, "#2", std::to_string(versions->lowest));
        replaceAll(text, "#3", std::to_string(versions->highest));
        GetUserInterface().messageBox(text, vbInformation, kClientTitle);
        return VersionCheck::outsideRange;
    } catch (const std::exception&) {
        // A version that is no number is no version read: the patch stays.
        LogError(kTagCheckDBVersion);
        showMessage(12, vbCritical);
        return VersionCheck::notChecked;
    }
}

std::string TryDatabaseConection()
{
    LogProcEntry(kTagTryConnection);
    LogMessage(kTagTryConnection, "Pokus init DMO ", kLogInfo);
    winplat::ComPtr<_SQLServer> server;
    if (SUCCEEDED(CoCreateInstance(CLSID_SQLServer, nullptr, CLSCTX_INPROC_SERVER, _SQLServer::iid, server.putVoid())))
        server->put_LoginTimeout(60);
    LogMessage(kTagTryConnection, "Pokus o spusteni MSSQL ", kLogInfo);
    std::int32_t number = 91;  // no server object to start
    std::string description = "Object variable not set";
    if (server) {
        const auto bstr = [](const std::string& text) { return winplat::BStr(winplat::utf8ToUtf16(text)); };
        number = server->Start(VARIANT_TRUE, bstr(gstrDataSource).get(), bstr(gstrUID).get(), bstr(gstrPWD).get());
        if (number == S_OK)
            return {};
        winplat::BStr info;
        LONG native = 0;
        server->GetLastErrorInfo(info.put(), &native);
        description = winplat::utf16ToUtf8(info.view());
    }
    try {
        throw ProgramError(number, description, "Microsoft SQL-DMO");
    } catch (const ProgramError&) {
        LogError(kTagTryConnection);
    }
    if (static_cast<HRESULT>(number) == winplat::SQLDMO_E_LOGINFAILED)
        return "Uživatel neni v aplikaci založen!";
    if (static_cast<HRESULT>(number) == winplat::SQLDMO_E_SERVICESTART)
        return "Nepodařilo se spostit databázová služba!";
    return {};
}

void RunFullUpgrade()
{
    if (GetCommandLineParam(ProgramCommandLine(), "Run") != "fullupgrade")
        return;
    UserInterface& ui = GetUserInterface();
    // Every step goes on past its own failure; the program ends in any case.
    const auto step = [](auto&& work) {
        try {
            work();
        } catch (const std::exception&) {
        }
    };
    LogProcEntry(kTagDoUpgrade);
    step([&] { ui.loadBackgroundPicture(); });
    step([&] { ui.setBusy(); });
    step([&] {
        if (!CVDstopped()) {
            ui.showProgressPanel(false);
            ui.messageBox(message(2), vbCritical, message(3));
        }
    });
    // A patch the finisher refuses changes nothing: its checks come before
    // the clean-up, as they do in the upgrade mode of DoUpgrade. A check
    // that cannot be made refuses the patch.
    bool accepted = false;
    step([&] { accepted = checkPatch(false) == PatchCheck::passed; });
    bool moved = false;
    if (accepted) {
        step([&] {
            stepText(14);
            ui.showProgressPanel(true);
            ui.processPendingMessages();
            UpgradeCleanUp();
        });
        step([&] {
            ui.setProgressText(message(16));
            moved = movePatchIntoClientFolder();
        });
    }
    step([&] { moved ? showMessage(6, vbInformation) : showMessage(7, vbCritical); });
    step([&] { ui.setIdle(); });
    EndProgram(moved ? kExitSucceeded : kExitPatchFailed);
}

void DoUpgrade(std::string_view servicePackFile)
{
    UserInterface& ui = GetUserInterface();
    try {
        LogProcEntry(kTagDoUpgrade);
        refuseAServicePackWithoutInstaller();
        ui.setBusy();
        if (!CVDstopped()) {
            ui.showProgressPanel(false);
            ui.messageBox(message(2), vbCritical, message(3));
        }
        const std::string commandLine = ProgramCommandLine();
        if (GetCommandLineParam(commandLine, "AR") == "true") {
            const std::string value = GetSettingNew(kClientKey, "UpgradeFile_InProgress", HKEY_LOCAL_MACHINE);
            SetSettingNew(kClientKey, "UpgradeFile_InProgress", "1", REG_SZ);
            SetSettingNew(kClientKey, "UpgradeFile_InProgress", value, REG_SZ);
        }
        const VersionCheck version = CheckDBVersion(GetCommandLineParam(commandLine, "DBVER"));
        // The patch is deleted only for a version that was read and lies
        // outside the range; a check that could not be made keeps it.
        if (version == VersionCheck::notChecked)
            EndProgram(kExitNotRun);
        if (version == VersionCheck::outsideRange) {
            stepText(15);
            ui.showProgressPanel(true);
            gFolderCounter = 0;
            CheckDir(patchFolder());
            std::int32_t done = 0;
            DeleteFiles(patchFolder(), done);
            EndProgram(kExitVersionOutsideRange);
        }
        // The normal and trial paths run the script; the service-pack path
        // does not. A patch that cannot move as a whole is refused before
        // anything changes.
        switch (checkPatch(GetCommandLineParam(commandLine, "SP").empty())) {
            case PatchCheck::passed:
                break;
            case PatchCheck::refused:
                showMessage(7, vbCritical);
                EndProgram(kExitPatchFailed);
            case PatchCheck::noScript:
                refuseAPatchWithoutScript();
        }
        stepText(14);
        ui.showProgressPanel(true);
        ui.processPendingMessages();
        if (GetCommandLineParam(commandLine, "Run") == "upgrade")
            UpgradeCleanUp();
        ui.setProgressText(message(16));
        if (!movePatchIntoClientFolder()) {
            showMessage(7, vbCritical);
            EndProgram(kExitPatchFailed);
        }

        const std::string refusal = TryDatabaseConection();
        if (!refusal.empty()) {
            ui.messageBox(refusal, vbCritical, kClientTitle);
            ui.setIdle();
            ui.setCloseExitCode(kExitPatchFailed);
            LogMessage(kTagDoUpgrade, "Spousteci parametry: " + commandLine, kLogInfo);
            return;
        }
        ui.showProgressPanel(true);
        ui.setProgressText(message(1));
        ui.processPendingMessages();
        LogMessage(kTagDoUpgrade, "Probíhá aktualizace corvanty. Čekejte prosím a nerestartujte počítač.", kLogNotice);

        if (!GetCommandLineParam(commandLine, "SP").empty())
            servicePackPath(servicePackFile);
        else if (const std::string backup = GetCommandLineParam(commandLine, "Backup"); !backup.empty())
            backupPath(backup);
        else
            normalPath();
    } catch (const std::exception&) {
        LogError(kTagDoUpgrade);
        ShowMessage(message(12), vbOKOnly);
        ui.setIdle();
        ui.setCloseExitCode(kExitPatchFailed);
    }
}

}  // namespace dbmender
