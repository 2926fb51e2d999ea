#include "start_up.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>

#include "exit_codes.h"
#include "file_utilities.h"
#include "frm_login.h"
#include "log_facade.h"
#include "messages.h"
#include "patch_flow.h"
#include "program_folder.h"
#include "program_settings.h"
#include "program_values.h"
#include "registry_access.h"
#include "server_grants.h"
#include "sqldmo_procedures.h"
#include "user_interface.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"
#include "winplat/registry.h"
#include "winplat/regkey.h"
#include "winplat/text.h"

namespace dbmender {

namespace {

constexpr std::string_view kTag = "[mdlMain](Main)";

winplat::BStr bstrOf(std::string_view utf8)
{
    return winplat::BStr(winplat::utf8ToUtf16(utf8));
}

// The logger as the program configures it; without the component the
// program runs without a log.
void setUpLogger()
{
    winplat::ComPtr<_ICLog> logger;
    if (FAILED(CoCreateInstance(CLSID_QXLog, nullptr, CLSCTX_INPROC_SERVER, _ICLog::iid, logger.putVoid())) || !logger)
        return;
    winplat::BStr prefix(winplat::utf8ToUtf16(kProgramLogPrefix));
    logger->SetFilePrefix(prefix.inout());
    logger->SetDirectory(bstrOf(gstrInstallDir + "/log").get());
    logger->SetLevel(3);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    logger->LoadSettings(bstrOf(gstrInstallDir + "/log.ini").get(), &loaded);
    InitLog(logger, "Dbmender");
}

// No login took place: the unpacked patch goes, and the program ends.
void discardPatch()
{
    gFolderCounter = 0;
    const std::string patchFolder = gstrAppPath + "/#patch#/";
    CheckDir(patchFolder);
    std::int32_t done = 0;
    DeleteFiles(patchFolder, done);
}

constexpr std::string_view kCannotStart = "Aplikaci Dbmender.exe nelze spustit: ";

// The registry is where every setting and every component comes from: when
// it cannot be opened at all (a relative WINPLAT_ROOT, a damaged hive), the
// program says so now instead of failing later with a misleading message.
std::optional<std::string> RegistryProblemText()
{
    winplat::RegKey software;
    const LONG opened = winplat::RegKey::open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, software);
    if (opened == ERROR_SUCCESS || opened == ERROR_FILE_NOT_FOUND) return std::nullopt;
    return std::string(kCannotStart) + "registr nelze otevřít (the registry cannot be opened): " +
           winplat::registryErrorMessage(opened);
}

std::optional<std::string> SettingProblemText()
{
    const auto setting = FirstUnusableSetting();
    if (!setting) return std::nullopt;
    const bool seed = *setting == "HashSeed";
    const std::string expected = seed ? "celé číslo od -32768 do -1" : "neprázdný text typu REG_SZ";
    const std::string expectedEnglish = seed ? "a whole number from -32768 to -1" : "text (REG_SZ) that is not empty";
    return std::string(kCannotStart) + "nastavení " + *setting + " v registru (HKEY_LOCAL_MACHINE\\" + kClientKey +
           ") je neplatné, má to být " + expected + " (the setting " + *setting + " is not usable: it must be " +
           expectedEnglish + ").";
}

}  // namespace

std::string LockUnavailableText(const InstanceLock& lock)
{
    return "Aplikaci Dbmender.exe nelze spustit: nepodařilo se vytvořit zámek proti jejímu druhému spuštění.\r\n" +
           lock.problem();
}

std::optional<int> Main(frmMain& window, std::optional<InstanceLock>& lock, const StartUpOptions& options)
{
    try {
        if (const auto problem = RegistryProblemText()) {
            GetUserInterface().messageBox(*problem, vbCritical, kClientTitle);
            return kExitStartFailed;
        }
        const std::string programFolder = options.programFolder.empty() ? ProgramFolder() : options.programFolder;
        gstrAppPath = GetSettingNew(kClientAppPathsKey, "Path", HKEY_LOCAL_MACHINE);
        if (gstrAppPath.empty()) gstrAppPath = programFolder;
        // One run per installation: the lock is on the folder that the run
        // patches, so it is the same for every caller and every environment.
        lock.emplace(gstrAppPath);
        switch (lock->state()) {
            case InstanceLock::State::Acquired:
                break;
            case InstanceLock::State::HeldByAnother:
                GetUserInterface().messageBox(GetMessageFromID(4, -1), vbCritical, kClientTitle);
                return kExitAlreadyRunning;
            case InstanceLock::State::Unavailable:
                GetUserInterface().messageBox(LockUnavailableText(*lock), vbCritical, kClientTitle);
                return kExitStartFailed;
        }
        gstrInstallDir = GetSettingNew(kClientKey, "InstallDir", HKEY_LOCAL_MACHINE);
        if (gstrInstallDir.empty()) gstrInstallDir = gstrAppPath;
        RunFullUpgrade();
        setUpLogger();
    } catch (const ProgramEnd& end) {
        return end.exitCode;
    } catch (...) {
        return kExitStartFailed;
    }

    try {
        LogProcEntry(kTag, {"Inicializace"});
        if (const auto problem = SettingProblemText()) {
            LogMessage(kTag, *problem, kLogError);
            GetUserInterface().messageBox(*problem, vbCritical, kClientTitle);
            return kExitStartFailed;
        }
        gstrDataSource = GetDataSource("", kClientKey);
        gstrConnection = SqlConnectionString(gstrUID, gstrPWD, "master", gstrDataSource);

        {
            frmLogin login;
            login.lblAppCaption->setText("samorozbalovací PATCH");
            login.Form_Load(options.programFolder);
            login.exec();
            QCoreApplication::processEvents();
            gobjUser = login.objUser;
        }
        if (!gobjUser || gobjUser->DBPassword.empty()) {
            discardPatch();
            QCoreApplication::processEvents();
            return kExitCancelled;
        }
        gstrUID = gobjUser->DBUserID;
        gstrPWD = gobjUser->DBPassword;
        gintLanguage = static_cast<std::int16_t>(gobjUser->languageID);
        // Server rights that an earlier service-pack run gave and could not
        // take back (it was killed while its installer ran) go now.
        TakeBackRecordedGrants();

        window.loadBackgroundPicture();
        QCoreApplication::processEvents();
        const std::string servicePack = GetCommandLineParam(ProgramCommandLine(), "SP");
        if (servicePack.empty() || !window.txtUsedFile->text().isEmpty()) {
            DoUpgrade(window.txtUsedFile->text().toStdString());
        } else {
            window.showServicePackPicker(servicePack, [](const std::string& file) { DoUpgrade(file); });
        }
    } catch (const ProgramEnd& end) {
        return end.exitCode;
    } catch (...) {
        LogError(kTag);
    }
    if (window.isVisible()) return std::nullopt;
    // No flow ended the program nor left its window open: the run never began.
    return kExitStartFailed;
}

}  // namespace dbmender
