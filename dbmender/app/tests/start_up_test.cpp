// The start-up offscreen: the second instance, the folders' defaults, a
// login dialog closed without a login, and the service-pack picker.
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

#include "exit_codes.h"
#include "frm_login.h"
#include "frm_main.h"
#include "instance_lock.h"
#include "log_capture.h"
#include "messages.h"
#include "program_values.h"
#include "recording_ui.h"
#include "start_up.h"
#include "support/login_servers.h"
#include "program_settings.h"
#include "registry_access.h"
#include "testsupport/build_paths.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"
#include "winplat/registry.h"
#include "winplat/regkey.h"

namespace {

namespace fs = std::filesystem;
using dbmender::frmMain;

class StartUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dbmender_test::registerLoginServers(); }
    // Main reads and writes process-wide values, so each test starts from the same state. An empty
    // command line has no SP parameter, so Main never opens the picker.
    void SetUp() override
    {
        dbmender::SetProgramCommandLine("");
        dbmender::gintLanguage = 1029;
        dbmender::gobjUser.reset();
        dbmender::ResetPatchMessagesForTests();
    }

    testsupport::TempFolder folder_;
    dbmender_test::LogCapture log_;
    dbmender_test::RecordingUserInterface ui_;
};

// The run that holds the client folder (the App Paths entry's, else the
// program's own) refuses the next start on it.
TEST_F(StartUp, SecondInstanceIsRefusedWithTheProgramsMessage)
{
    // Both ways of finding the client folder are tried. With an App Paths Path value the lock is
    // on that folder; without one, it is on the program folder passed in the options.
    for (const bool appPaths : {false, true}) {
        SCOPED_TRACE(appPaths ? "the client folder that App Paths names" : "no App Paths: the program's folder");
        ui_.clear();
        const fs::path client = appPaths ? folder_ / "client" : folder_.path();
        fs::create_directories(client);
        winplat::RegKey key;
        if (appPaths) {
            ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, dbmender::kClientAppPathsKey, KEY_ALL_ACCESS, key),
                      ERROR_SUCCESS);
            ASSERT_EQ(key.setString("Path", client.string()), ERROR_SUCCESS);
        }
        // first stands in for a run already in progress, so Main's own lock on the same folder
        // comes out HeldByAnother.
        const dbmender::InstanceLock first(client.string());
        std::optional<dbmender::InstanceLock> second;
        frmMain window;
        EXPECT_EQ(dbmender::Main(window, second, {folder_.path().string()}), dbmender::kExitAlreadyRunning);
        // The value is removed, so later tests start without an App Paths entry.
        if (appPaths) key.deleteValue("Path");
        // Main stores its lock before refusing, so the caller still holds it and can see which
        // folder was contested.
        ASSERT_TRUE(second);
        EXPECT_EQ(second->folder(), client.string());
        EXPECT_EQ(second->state(), dbmender::InstanceLock::State::HeldByAnother);
        const auto boxes = ui_.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Aplikace Dbmender.exe je již spuštěna.");
        EXPECT_EQ(boxes[0].title, "Corvanta");
        EXPECT_EQ(boxes[0].number, dbmender::vbCritical);
    }
}

TEST_F(StartUp, ClosedLoginDialogEmptiesThePatchFolderAndEndsWithFolderDefaults)
{
    // No App Paths entry and no InstallDir: both folders are the program's own.
    const fs::path patch = folder_.path() / "#patch#";
    fs::create_directories(patch / "sub");
    testsupport::writeFile(patch / "patch.sql", "select 1");
    testsupport::writeFile(patch / "sub" / "file.txt", "x");
    std::optional<dbmender::InstanceLock> lock;
    frmMain window;
    // A zero-delay timer fires once login.exec() runs the event loop. The cast closes the login
    // dialog only, never another modal window.
    QTimer::singleShot(0, [] {
        if (auto* login = dynamic_cast<dbmender::frmLogin*>(QApplication::activeModalWidget())) login->close();
    });
    EXPECT_EQ(dbmender::Main(window, lock, {folder_.path().string()}), dbmender::kExitCancelled);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->acquired()) << lock->problem();
    EXPECT_EQ(lock->folder(), folder_.path().string());
    EXPECT_EQ(dbmender::gstrAppPath, folder_.path().string());
    EXPECT_EQ(dbmender::gstrInstallDir, folder_.path().string());
    EXPECT_EQ(dbmender::gstrDataSource, "(local)");
    // The patch folder survives discardPatch but is emptied, down to its subfolder and that
    // subfolder's file.
    EXPECT_TRUE(fs::exists(patch));
    EXPECT_TRUE(fs::is_empty(patch));
    EXPECT_TRUE(dbmender::gstrPWD.empty());
    // The logger was set up with the program's prefix before the dialog.
    bool prefixed = false;
    // A log file named with the program's prefix, in the log folder under the program folder,
    // shows that setUpLogger ran before the dialog ended the run.
    for (const auto& entry : fs::directory_iterator(folder_.path() / "log"))
        prefixed = prefixed || entry.path().filename().string().starts_with("QX_patch_");
    EXPECT_TRUE(prefixed) << "no QX_patch_ log in " << (folder_.path() / "log");
}

TEST_F(StartUp, TheMainWindowsBackgroundIsTheInstallFoldersPicture)
{
    fs::create_directories(folder_ / "install" / "html" / "lib");
    // The picture is read from html/lib/db.dat under gstrInstallDir.
    testsupport::writeFile(folder_ / "install" / "html" / "lib" / "db.dat", "P1\n2 2\n1 0\n0 1\n");
    frmMain window;
    dbmender::gstrInstallDir = folder_.file("install");
    window.loadBackgroundPicture();
    EXPECT_TRUE(window.hasPicture());
    // A picture that cannot be loaded is ignored.
    frmMain other;
    dbmender::gstrInstallDir = folder_.file("none");
    other.loadBackgroundPicture();
    EXPECT_FALSE(other.hasPicture());
}

TEST_F(StartUp, PickerSpeaksTheUsersLanguage)
{
    struct Case {
        std::int16_t language;
        const char* label;
        const char* browse;
        const char* next;
    } cases[] = {{1029, "Cesta k hotfix souboru", "Procházet", "Pokračovat"},
                 {1033, "Path to patch file", "Browse", "Continue"}};
    for (const Case& test : cases) {
        dbmender::gintLanguage = test.language;
        frmMain window;
        // An empty callback is enough here, since nothing clicks Continue.
        window.showServicePackPicker("SQL2KSP2.exe", {});
        EXPECT_EQ(window.txtUsedFile->text(), "SQL2KSP2.exe");
        EXPECT_EQ(window.lblUsedFIle->text(), test.label);
        EXPECT_EQ(window.btnFIle->text(), test.browse);
        EXPECT_EQ(window.cmdNEXT_DB->text(), test.next);
        EXPECT_TRUE(window.cmdNEXT_DB->isVisible());
        EXPECT_TRUE(window.pctProgress->isHidden());
    }
}

// An empty path and a missing file each give one critical box, leave the callback uncalled and
// keep Continue enabled for another try. An existing file goes to the callback, and the file box,
// Browse and Continue are then disabled.
TEST_F(StartUp, ContinueNeedsAnExistingFile)
{
    std::string started;
    frmMain window;
    window.showServicePackPicker("", [&](const std::string& file) { started = file; });
    for (const std::string& path : {std::string(), folder_.file("missing.exe")}) {
        ui_.clear();
        window.txtUsedFile->setText(QString::fromStdString(path));
        window.cmdNEXT_DB_Click();
        const auto boxes = ui_.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << path;
        EXPECT_EQ(boxes[0].text, "Soubor pro aplikovani patche neexistuje");
        EXPECT_EQ(boxes[0].number, dbmender::vbCritical);
        EXPECT_TRUE(started.empty());
        EXPECT_TRUE(window.cmdNEXT_DB->isEnabled());
    }
    testsupport::writeFile(folder_ / "SQL2KSP2.exe", "MZ");
    window.txtUsedFile->setText(QString::fromStdString(folder_.file("SQL2KSP2.exe")));
    window.cmdNEXT_DB_Click();
    EXPECT_EQ(started, folder_.file("SQL2KSP2.exe"));
    EXPECT_FALSE(window.txtUsedFile->isEnabled());
    EXPECT_FALSE(window.btnFIle->isEnabled());
    EXPECT_FALSE(window.cmdNEXT_DB->isEnabled());
}

TEST_F(StartUp, CancelledOpenDialogKeepsTheFileBox)
{
    frmMain window;
    window.showServicePackPicker("C:/earlier/SQL2KSP2.exe", {});
    QString title;
    // The timer fires inside the open dialog's event loop; the title is read before the dialog is
    // cancelled.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle();
            dialog->reject();
        }
    });
    window.btnFIle_Click();
    EXPECT_EQ(title, "Výběr souboru");
    EXPECT_EQ(window.txtUsedFile->text(), "C:/earlier/SQL2KSP2.exe");
}

// Settings that would make the program fail later with a misleading message
// stop it at the start, with a message that names the setting.
TEST_F(StartUp, AnUnusableSettingStopsTheStartUpNamingIt)
{
    struct Case {
        const char* name;
        const char* value;
    };
    // Each case is a value that SettingProblemText rejects: HashSeed must be a whole number from
    // -32768 to -1, so 5 fails, and HashPad and InternetBankingAddress must be text that is not
    // empty. The box comes before any login dialog.
    for (const Case c : {Case{"HashSeed", "-1O0"}, Case{"HashSeed", "5"}, Case{"HashPad", ""},
                         Case{"InternetBankingAddress", ""}}) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ui_.clear();
        winplat::RegKey key;
        ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, dbmender::kClientKey, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
        ASSERT_EQ(key.setString(c.name, c.value), ERROR_SUCCESS);
        std::optional<dbmender::InstanceLock> lock;
        frmMain window;
        EXPECT_EQ(dbmender::Main(window, lock, {folder_.path().string()}), 1);
        // The bad value is removed, so the next case fails only on its own setting.
        key.deleteValue(c.name);
        const auto boxes = ui_.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << "no login dialog before the message";
        EXPECT_NE(boxes[0].text.find(std::string("nastavení ") + c.name + " v registru"), std::string::npos)
            << boxes[0].text;
        EXPECT_EQ(boxes[0].number, dbmender::vbCritical);
    }
}

TEST_F(StartUp, ARegistryThatCannotBeOpenedStopsTheStartUpNamingWinplatRoot)
{
    const testsupport::ScopedEnv relative("WINPLAT_ROOT", "relative/root");
    winplat::registryResetForTests();
    std::optional<dbmender::InstanceLock> lock;
    frmMain window;
    // Main's first step opens the registry. With a relative root that fails, so the box quotes the
    // registry's own error text and the run ends with 1.
    const std::optional<int> end = dbmender::Main(window, lock, {folder_.path().string()});
    winplat::registryResetForTests();
    EXPECT_EQ(end, 1);
    const auto boxes = ui_.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("WINPLAT_ROOT must be an absolute path."), std::string::npos) << boxes[0].text;
    // No registry was created relative to the working directory.
    EXPECT_FALSE(fs::exists("relative")) << "no registry was started at the relative root";
}

// Without a display Qt would abort (and advise reinstalling); the program
// says what is missing and ends with the start-up's code.
TEST(StartUpWithoutDisplay, TheProgramNamesTheMissingDisplayAndEndsWithItsCode)
{
    // Removing the platform variable leaves the display check in charge. DISPLAY is then either
    // unset or names a display that no server serves.
    const testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    for (const std::optional<std::string>& display : {std::optional<std::string>(), std::optional<std::string>(":987")}) {
        SCOPED_TRACE(display.value_or("unset"));
        const testsupport::ScopedEnv variable("DISPLAY", display);
        const testsupport::ProcessResult run = testsupport::runProgram({testsupport::toolPath("dbmender")});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("DISPLAY"), std::string::npos) << run.err;
        // "einstall" matches "reinstall" whatever the case of its first letter.
        EXPECT_EQ(run.err.find("einstall"), std::string::npos) << run.err;
    }
}

}  // namespace
