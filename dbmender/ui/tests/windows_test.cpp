// The windows offscreen: the login dialog's layouts, its card polling against
// the vendor stand-in module (loaded by the card device's default name), a
// failed certificate-file login, and the main window's progress and message
// boxes.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clickable_label.h"
#include "frm_login.h"
#include "frm_main.h"
#include "log_facade.h"
#include "log_capture.h"
#include "message_box.h"
#include "patch_instance.h"
#include "picture_dialog.h"
#include "program_values.h"
#include "recording_ui.h"
#include "registry_access.h"
#include "sqldmo_procedures.h"
#include "sqltest/sql_instance.h"
#include "support/login_card.h"
#include "support/login_pki.h"
#include "support/login_servers.h"
#include "support/vendor_module.h"
#include "twips.h"
#include "user_interface.h"
#include "winplat/sql_engine.h"

namespace {

using dbmender::frmLogin;
using dbmender::frmMain;

QString shownText(QLabel* label)
{
    return label->isHidden() ? QString("<hidden>") : label->text();
}

class LoginDialog : public ::testing::Test {
protected:
    // The embedded SQL instance's registry takes the servers, so that a
    // login reaches a database service.
    static void SetUpTestSuite()
    {
        sqltest::sqlInstance();
        dbmender_test::registerLoginServers();
    }

    // The registry and the program-wide values outlive a test: each test
    // starts from a first start (no last login) in Czech.
    void SetUp() override
    {
        RegDeleteTree(HKEY_CURRENT_USER, dbmender::kClientKey);
        dbmender::gstrAppPath = folder_.path().string();
        dbmender::gstrConnection = "Provider=SQLOLEDB.1;Data Source=(local)";
        dbmender::gintLanguage = 0;
        dbmender::gobjUser.reset();
    }

    void setLastLogin(const char* name, const char* value)
    {
        ASSERT_TRUE(dbmender::SetRegValue(HKEY_CURRENT_USER, dbmender::kClientKey, name, value));
    }

    // A card in the stand-in's reader: the identifier user's key and certificate.
    static tftest::VendorConfig card(bool present, bool pinPad)
    {
        return dbmender_test::cardWith(dbmender_test::loginPki().withIdentifier, {.present = present, .pinPad = pinPad});
    }

    // The dialog loaded and on screen.
    std::unique_ptr<frmLogin> openDialog()
    {
        auto dialog = std::make_unique<frmLogin>();
        dialog->Form_Load(folder_.path().string());
        dialog->show();
        QApplication::processEvents();
        return dialog;
    }

    testsupport::TempFolder folder_;
    dbmender_test::LogCapture log_;
    dbmender_test::RecordingUserInterface ui_;
};

TEST_F(LoginDialog, FirstStartShowsTheCertificateFileLayoutWithAnEmptyPathField)
{
    const auto dialog = openDialog();
    EXPECT_EQ(dialog->windowTitle(), "corvanta");
    EXPECT_EQ(dialog->frameGeometry().size(), dbmender::twipsSize(7800, 4740));
    EXPECT_EQ(dialog->cmdLogin->geometry(), dbmender::twipsRect(3000, 2280, 1455, 285));
    EXPECT_TRUE(dialog->cmdLogin->isDefault());
    EXPECT_EQ(dialog->txtPassword->echoMode(), QLineEdit::Password);

    EXPECT_EQ(dialog->txtFile->text(), "");
    EXPECT_TRUE(dialog->txtFile->isVisible());
    EXPECT_TRUE(dialog->txtPassword->isVisible());
    EXPECT_TRUE(dialog->cmdBrowse->isVisible());
    EXPECT_TRUE(dialog->optCertFile->isChecked());
    EXPECT_TRUE(dialog->chkGlobUser->isChecked());
    EXPECT_FALSE(dialog->Timer1.isActive());
    EXPECT_EQ(shownText(dialog->lblInsertCard), "<hidden>");
    EXPECT_EQ(shownText(dialog->lblFile), "Soubor");
    EXPECT_EQ(shownText(dialog->lblPassword), "Heslo");
    EXPECT_EQ(shownText(dialog->lblGlobUser), "Globální uživatel");
    EXPECT_EQ(dialog->cmdLogin->text(), "Pokračovat");
    EXPECT_EQ(dialog->cmdBrowse->text(), "Procházet");
}

TEST_F(LoginDialog, GlobalUserLabelClickedTwiceReturnsToTheFirstLayout)
{
    const auto dialog = openDialog();
    QTest::mouseClick(dialog->lblGlobUser, Qt::LeftButton);
    EXPECT_FALSE(dialog->chkGlobUser->isChecked());
    EXPECT_EQ(shownText(dialog->lblFile), "Jméno");
    EXPECT_TRUE(dialog->cmdBrowse->isHidden());
    EXPECT_TRUE(dialog->optCertCard->isHidden());

    QTest::mouseClick(dialog->lblGlobUser, Qt::LeftButton);
    EXPECT_TRUE(dialog->chkGlobUser->isChecked());
    EXPECT_EQ(shownText(dialog->lblFile), "Soubor");
    EXPECT_EQ(dialog->txtFile->text(), "");
    EXPECT_TRUE(dialog->cmdBrowse->isVisible());
    EXPECT_TRUE(dialog->optCertFile->isVisible());
    EXPECT_TRUE(dialog->optCertFile->isChecked());
}

TEST_F(LoginDialog, CardLayoutAfterACardLoginFollowsTheCardInAndOut)
{
    setLastLogin("LastType", "1");
    setLastLogin("CardLanguage", "1033");
    tftest::VendorModule vendor(folder_, card(true, false));
    const auto dialog = openDialog();
    EXPECT_TRUE(dialog->optCertCard->isChecked());
    EXPECT_EQ(shownText(dialog->lblInsertCard), "Probing for a card reader ...");
    EXPECT_TRUE(dialog->Timer1.isActive());
    EXPECT_EQ(dialog->Timer1.interval(), 400);

    dialog->Timer1_Timer();
    EXPECT_EQ(shownText(dialog->lblPassword), "PIN:");
    EXPECT_TRUE(dialog->txtPassword->isVisible());
    EXPECT_TRUE(dialog->cmdLogin->isVisible());
    EXPECT_TRUE(dialog->txtFile->isHidden());

    vendor.update(card(false, false));  // the card is pulled
    dialog->Timer1_Timer();
    EXPECT_EQ(shownText(dialog->lblInsertCard), "Insert chip card in the reader.");
    EXPECT_TRUE(dialog->cmdLogin->isHidden());
    EXPECT_TRUE(dialog->txtPassword->isHidden());

    vendor.update(card(true, false));  // and inserted again
    dialog->Timer1_Timer();
    EXPECT_EQ(shownText(dialog->lblPassword), "PIN:");
    EXPECT_TRUE(dialog->cmdLogin->isVisible());
}

TEST_F(LoginDialog, PinPadReaderAsksForThePinOnTheReader)
{
    setLastLogin("LastType", "1");
    tftest::VendorModule vendor(folder_, card(true, true));
    const auto dialog = openDialog();
    dialog->activateWindow();
    dialog->Timer1_Timer();
    EXPECT_EQ(shownText(dialog->lblInsertCard), "Stiskněte tlačítko POKRAČOVAT a zadejte PIN na čtecím zařízení.");
    EXPECT_TRUE(dialog->cmdLogin->isVisible());
    EXPECT_TRUE(dialog->cmdLogin->isEnabled());
    EXPECT_TRUE(dialog->txtPassword->isHidden());
    EXPECT_EQ(dialog->focusWidget(), dialog->cmdLogin);
}

TEST_F(LoginDialog, NoCardSoftwareFallsBackToTheFileLayout)
{
    setLastLogin("LastType", "1");
    // A vendor library without its configuration does not start.
    testsupport::ScopedEnv noConfig("VENDORPKCS11_CONFIG", folder_.file("missing.conf"));
    const auto dialog = openDialog();
    ASSERT_TRUE(dialog->Timer1.isActive());
    dialog->Timer1_Timer();
    EXPECT_TRUE(dialog->optCertFile->isChecked());
    EXPECT_FALSE(dialog->Timer1.isActive());
    EXPECT_TRUE(dialog->txtFile->isVisible());
    EXPECT_EQ(shownText(dialog->lblFile), "Soubor");
}

TEST_F(LoginDialog, FailedFileLoginShowsTheReasonAloneAndStaysOpen)
{
    const auto dialog = openDialog();
    dialog->txtFile->setText(QString::fromStdString(dbmender_test::loginPki().withIdentifier.p12.string()));
    dialog->txtPassword->setText("wrong");
    QTest::mouseClick(dialog->cmdLogin, Qt::LeftButton);
    const auto boxes = ui_.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Nesprávné heslo");
    EXPECT_EQ(boxes[0].title, "Corvanta");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_TRUE(dialog->objUser->DBPassword.empty());
    EXPECT_EQ(log_.all().find("wrong"), std::string::npos) << "the password reached the log";
}

// The keyboard follows the boxes as a user fills them in: the file (or the
// name), the password, then the login button; the dialog opens with the
// focus in the first box still empty.
TEST_F(LoginDialog, TabGoesFromBoxToBoxToTheLoginAndTheFocusStartsInTheFirstEmptyBox)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> lastLogin;
        std::string firstFocus;
        std::vector<std::string> tabStops;  // from the file or name box on
    } cases[] = {
        {"certificate file, first start", {}, "txtFile", {"txtFile", "txtPassword", "cmdLogin", "cmdBrowse", "chkGlobUser"}},
        {"local user with a remembered name",
         {{"LastType", "2"}, {"LocalName", "novak"}},
         "txtPassword",
         {"txtFile", "txtPassword", "cmdLogin", "chkGlobUser", "txtFile"}},
        {"local user without a name", {{"LastType", "2"}}, "txtFile", {"txtFile", "txtPassword", "cmdLogin"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RegDeleteTree(HKEY_CURRENT_USER, dbmender::kClientKey);
        for (const auto& [name, value] : test.lastLogin) setLastLogin(name, value);
        const auto dialog = openDialog();
        dialog->activateWindow();
        ASSERT_NE(dialog->focusWidget(), nullptr);
        EXPECT_EQ(dialog->focusWidget()->objectName().toStdString(), test.firstFocus);

        dialog->txtFile->setFocus(Qt::OtherFocusReason);
        std::vector<std::string> stops{dialog->focusWidget()->objectName().toStdString()};
        while (stops.size() < test.tabStops.size()) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            stops.push_back(dialog->focusWidget()->objectName().toStdString());
        }
        EXPECT_EQ(stops, test.tabStops);
    }
}

bool libraryLoaded(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// Once on screen in the certificate-file layout, the dialog loads the
// certificate server's library while the user types, so that the login does
// not wait for it.
TEST_F(LoginDialog, OnScreenInTheFileLayoutItLoadsTheCertificateServer)
{
    if (libraryLoaded("libcryptalon.so")) GTEST_SKIP() << "the server was loaded before the dialog";
    const auto dialog = openDialog();
    ASSERT_TRUE(dialog->optCertFile->isChecked());
    EXPECT_TRUE(QTest::qWaitFor([] { return libraryLoaded("libcryptalon.so"); }, 5000));
    EXPECT_EQ(log_.all().find("Cryptalon (Build"), std::string::npos) << "no device is made before the login";
}

TEST_F(LoginDialog, ClosingTheDialogEndsItWithoutALogin)
{
    const auto dialog = openDialog();
    QTimer::singleShot(0, dialog.get(), [&] { dialog->close(); });
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);
    EXPECT_TRUE(dialog->objUser->DBPassword.empty());
    EXPECT_EQ(dialog->login(), nullptr);
}

// The program's user interface while a login waits for the database
// service: like the main window it lets the window system handle what is
// pending, and there, the first time, it does what the test asks for (a
// user's press or close). Message boxes are recorded and answered OK.
class WaitingUserInterface final : public dbmender::UserInterface {
public:
    WaitingUserInterface() { dbmender::SetUserInterface(this); }
    ~WaitingUserInterface() override { dbmender::SetUserInterface(nullptr); }
    WaitingUserInterface(const WaitingUserInterface&) = delete;
    WaitingUserInterface& operator=(const WaitingUserInterface&) = delete;

    std::function<void()> duringWait;
    std::vector<std::string> messageBoxes;
    int waits = 0;

    int messageBox(std::string_view text, int, std::string_view) override
    {
        messageBoxes.emplace_back(text);
        return dbmender::vbOK;
    }
    void showProgressPanel(bool) override {}
    void setProgressText(std::string_view) override {}
    void setProgressBarWidth(int) override {}
    void setBusy() override {}
    void setIdle() override {}
    void setWaitCursor(bool) override {}
    void loadBackgroundPicture() override {}
    void processPendingMessages() override
    {
        ++waits;
        if (const std::function<void()> action = std::exchange(duringWait, nullptr)) action();
        QCoreApplication::processEvents();
    }
    void endProgram(int) override {}
};

std::size_t occurrences(const std::string& text, std::string_view what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// A login that finds the database service stopped starts it and waits,
// handling the window system's messages meanwhile: the user may press the
// login button again or the close box then. Neither may start a second
// login or end the dialog under the login that runs; once it has returned,
// the dialog closes as usual.
class LoginDialogWhileTheServiceStarts : public LoginDialog {
protected:
    void TearDown() override
    {
        if (engine_->status() != winplat::ServiceStatus::running) engine_->start();
    }

    std::unique_ptr<winplat::SqlEngine> engine_ = winplat::openSqlEngine("(local)");
    WaitingUserInterface waiting_;
};

TEST_F(LoginDialogWhileTheServiceStarts, ASecondPressOrTheCloseBoxLeavesTheRunningLoginAlone)
{
    const std::string p12 = dbmender_test::loginPki().withIdentifier.p12.string();
    const auto press = [](frmLogin& dialog) { QTest::mouseClick(dialog.cmdLogin, Qt::LeftButton); };
    const auto enter = [](frmLogin& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); };
    const auto closeBox = [](frmLogin& dialog) { dialog.close(); };
    struct Case {
        const char* name;
        bool local;  // a local user, else the certificate file
        std::function<void(frmLogin&)> duringWait;
    } cases[] = {
        {"local user, login pressed again", true, press},
        {"certificate file, login pressed again", false, press},
        {"certificate file, Enter pressed", false, enter},
        {"local user, close box", true, closeBox},
        {"certificate file, close box", false, closeBox},
    };
    // No database login exists for either user: the new hash is refused, the
    // older one is tried (with the login's hash component) and refused too.
    const std::string refused = "Zvolený uživatel není založen v lokální databázi nebo špatné heslo lokálního uživatele.";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        engine_->stop();
        waiting_.messageBoxes.clear();
        waiting_.waits = 0;
        const std::size_t loginsBefore = occurrences(log_.all(), "Pokus o login");
        const auto dialog = openDialog();
        if (test.local) {
            QTest::mouseClick(dialog->lblGlobUser, Qt::LeftButton);
            dialog->txtFile->setText("novak");
        } else {
            dialog->txtFile->setText(QString::fromStdString(p12));
        }
        dialog->txtPassword->setText(test.local ? "Heslo-1" : dbmender_test::kP12Password);
        waiting_.duringWait = [&] { test.duringWait(*dialog); };

        QTest::mouseClick(dialog->cmdLogin, Qt::LeftButton);
        EXPECT_GT(waiting_.waits, 0) << "the login did not wait for the service";
        EXPECT_FALSE(waiting_.duringWait) << "nothing happened during the wait";
        EXPECT_EQ(occurrences(log_.all(), "Pokus o login") - loginsBefore, 1u) << log_.all();
        EXPECT_EQ(waiting_.messageBoxes, std::vector<std::string>{refused});
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_NE(dialog->login(), nullptr);

        dialog->close();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_EQ(dialog->login(), nullptr);
    }
}

// The background picture: whatever format the file holds, whatever its
// name; a file changed since an earlier load is read again, not taken from
// what that load decoded.
TEST(BackgroundPicture, TakesTheFormatFromTheContentAndFollowsAChangedFile)
{
    testsupport::TempFolder folder;
    const QString path = QString::fromStdString((folder.path() / "db.dat").string());
    const auto write = [&](const QImage& image, const char* format) {
        ASSERT_TRUE(image.save(path, format)) << format;
    };
    const auto shownColour = [&] {
        dbmender::PictureDialog dialog("picture", QSize(10, 10));
        EXPECT_TRUE(dialog.loadPicture(path));
        return dialog.grab().toImage().pixelColor(0, 0);
    };
    struct Case {
        const char* format;
        QColor colour;
        QSize size;
    };
    for (const Case& c : {Case{"PNG", Qt::red, {4, 3}}, Case{"BMP", Qt::green, {5, 3}}, Case{"PPM", Qt::blue, {6, 3}},
                          Case{"JPEG", Qt::white, {8, 8}}, Case{"PNG", Qt::black, {7, 3}}}) {
        QImage image(c.size, QImage::Format_RGB32);
        image.fill(c.colour);
        write(image, c.format);
        EXPECT_EQ(shownColour(), c.colour) << c.format;
    }

    dbmender::PictureDialog dialog("picture", QSize(10, 10));
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
    text.write("BM but no picture\n");
    text.close();
    EXPECT_FALSE(dialog.loadPicture(path));
    EXPECT_FALSE(dialog.hasPicture());
    EXPECT_FALSE(dialog.loadPicture(path + ".missing"));
}

std::string sizeText(QSize size)
{
    return std::to_string(size.width()) + " x " + std::to_string(size.height());
}

// Both windows are 7800 x 4740 twips as a whole, frame and caption included:
// the inner area is what the window system's frame leaves.
TEST(WindowSize, TheDesignedSizeIsTheWholeWindow)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
    } cases[] = {
        {"login dialog", [] { return std::make_unique<frmLogin>(); }},
        {"main window", [] { return std::make_unique<frmMain>(); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::unique_ptr<QWidget> window = test.make();
        window->show();
        QApplication::processEvents();
        const QMargins frame = window->windowHandle()->frameMargins();
        EXPECT_EQ(sizeText(window->frameGeometry().size()), sizeText(dbmender::twipsSize(7800, 4740)));
        EXPECT_EQ(sizeText(window->size()), sizeText(dbmender::twipsSize(7800, 4740).shrunkBy(frame)));
        // Centred as a whole on the screen.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 2);
    }
}

TEST(MainWindow, StartsIdleWithEveryControlHidden)
{
    frmMain window;
    EXPECT_EQ(window.windowTitle(), "Run T-SQL Patch");
    EXPECT_EQ(window.size(), dbmender::twipsSize(7800, 4740));
    for (QWidget* control : {window.pctProgress, static_cast<QWidget*>(window.lblUsedFIle),
                             static_cast<QWidget*>(window.txtUsedFile), static_cast<QWidget*>(window.btnFIle),
                             static_cast<QWidget*>(window.cmdNEXT_DB)})
        EXPECT_TRUE(control->isHidden()) << control->objectName().toStdString();
    EXPECT_EQ(window.lblPROGRESS->text(), "Popis progress baru");
}

TEST(MainWindow, ProgressBarAndRestoreProgressText)
{
    frmMain window;
    window.setProgressBarWidth(0);
    EXPECT_TRUE(window.rctStatusBar->isHidden());
    window.setProgressPercent(50);
    EXPECT_EQ(window.progressBarTwips(), 1805);
    EXPECT_EQ(window.rctStatusBar->geometry(), dbmender::twipsRect(290, 770, 1805, 420));
    window.setProgressBarWidth(99999);
    EXPECT_EQ(window.progressBarTwips(), frmMain::kProgressBarTwips);

    dbmender::gintLanguage = static_cast<std::int16_t>(dbmender::kLanguageCzech);
    window.showRestoreProgress(35);
    EXPECT_EQ(window.lblPROGRESS->text(), "Probíhá obnova databaze  35% ...");
    dbmender::gintLanguage = static_cast<std::int16_t>(dbmender::kLanguageEnglish);
    window.showRestoreProgress(100);
    EXPECT_EQ(window.lblPROGRESS->text(), "Database restore in progress 100% ...");
}

// The main window as the program's user interface, noting the restore's
// progress events its handler shows and the text they leave in the window.
class RestoreWatchingWindow final : public frmMain {
public:
    RestoreWatchingWindow() { dbmender::SetUserInterface(this); }
    ~RestoreWatchingWindow() override { dbmender::SetUserInterface(nullptr); }
    RestoreWatchingWindow(const RestoreWatchingWindow&) = delete;
    RestoreWatchingWindow& operator=(const RestoreWatchingWindow&) = delete;

    void showRestoreProgress(long percent) override
    {
        frmMain::showRestoreProgress(percent);
        shown.emplace_back(percent, lblPROGRESS->text());
    }

    std::vector<std::pair<long, QString>> shown;
};

// A real restore of the trial catalog: its progress events reach the window's
// handler, which shows each percent in the progress text.
TEST(MainWindow, ARestoreShowsItsProgressThroughTheWindow)
{
    dbmender_test::patchInstance().use();  // Czech
    dbmender::SetProgramCommandLine(std::string("/Backup=") + dbmender_test::PatchInstance::backupName);
    RestoreWatchingWindow window;
    window.setBusy();
    window.showProgressPanel(true);
    ASSERT_TRUE(dbmender::RunRestoreDMO("_tmp"));
    EXPECT_TRUE(dbmender::DropDBDMO("_tmp"));
    window.setIdle();
    ASSERT_FALSE(window.shown.empty());
    for (const auto& [percent, text] : window.shown)
        EXPECT_EQ(text, QString("Probíhá obnova databaze  %1% ...").arg(percent));
    EXPECT_EQ(window.shown.back().first, 100);
}

// Unloading the window, however it comes about, detaches the log and ends
// the program's event loop with the exit code.
TEST(MainWindow, UnloadDetachesTheLogAndEndsTheProgram)
{
    struct Case {
        const char* name;
        std::function<void(frmMain&)> unload;
        int exitCode;
    } cases[] = {
        // Closing the window never ends a run that succeeded.
        {"close box", [](frmMain& window) { window.close(); }, dbmender::kExitCancelled},
        {"end of the program", [](frmMain& window) { window.endProgram(3); }, 3},
        {"unload", [](frmMain& window) { window.unload(7); }, 7},
        {"close box once the run is idle",
         [](frmMain& window) {
             window.setBusy();
             window.setIdle();
             window.setCloseExitCode(dbmender::kExitPatchFailed);
             window.close();
         },
         dbmender::kExitPatchFailed},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        dbmender_test::LogCapture log;
        frmMain window;
        window.show();
        QTimer::singleShot(0, &window, [&] { test.unload(window); });
        // Only a window that does not end the program lets this fire.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        guard.start(10000);
        // The application's own loop: an ended program makes every later
        // loop return at once until that loop runs again.
        EXPECT_EQ(QApplication::exec(), test.exitCode);
        EXPECT_TRUE(window.unloaded());
        EXPECT_FALSE(dbmender::IsLogActive());
        dbmender::LogMessage("[test]", "after the unload", dbmender::kLogInfo);
        EXPECT_EQ(log.all().find("after the unload"), std::string::npos);
    }
}

// Answers the message boxes that come up with a user's click on `button`,
// noting what they showed. A box whose button does not take the click (a
// disabled box) is closed unanswered after a while, so that a test fails
// instead of hanging.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton button)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            text = box->text();
            icon = box->icon();
            if (++tries_ > 100) {
                box->done(-1);
                return;
            }
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        });
        timer_.start(10);
    }

    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

private:
    QTimer timer_;
    int tries_ = 0;
};

// A real message box, answered by a click on the button that the test names.
TEST(MainWindow, MessageBoxesShowTheStyleAndAnswerTheButtonClicked)
{
    frmMain window;
    struct Case {
        int style;
        QMessageBox::StandardButton click;
        int answer;
        QMessageBox::Icon icon;
    } cases[] = {
        {dbmender::vbOKOnly + dbmender::vbCritical, QMessageBox::Ok, dbmender::vbOK, QMessageBox::Critical},
        {dbmender::vbYesNo + dbmender::vbQuestion, QMessageBox::No, dbmender::vbNo, QMessageBox::Question},
        {dbmender::vbOKCancel + dbmender::vbExclamation, QMessageBox::Cancel, dbmender::vbCancel, QMessageBox::Warning},
        {dbmender::vbRetryCancel + dbmender::vbInformation, QMessageBox::Retry, dbmender::vbRetry,
         QMessageBox::Information},
    };
    for (const Case& test : cases) {
        const MessageBoxAnswerer user(test.click);
        EXPECT_EQ(window.messageBox("Line one\r\nLine two", test.style, "Corvanta"), test.answer);
        EXPECT_EQ(user.text, "Line one\nLine two");
        EXPECT_EQ(user.icon, test.icon);
    }
}

// While the patch runs (the window busy), the close box does nothing: the
// run is never cut off half-way. Once the run is idle, it ends the program
// (MainWindow.UnloadDetachesTheLogAndEndsTheProgram).
TEST(MainWindow, TheCloseBoxDoesNotEndARunningPatch)
{
    dbmender_test::LogCapture log;
    frmMain window;
    window.setBusy();
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.unloaded());
    EXPECT_TRUE(dbmender::IsLogActive());
    window.setIdle();
}

// Every message box is shown and answered by the user: not while the window
// is busy with the patch, nor once the program has been told to end (when a
// modal loop would return at once and the box answer unseen).
TEST(MainWindow, AMessageBoxIsAlwaysShownAndAnsweredByTheUser)
{
    struct Case {
        const char* name;
        std::function<void(frmMain&)> before;
        int style;
        QMessageBox::StandardButton click;
        int answer;
    } cases[] = {
        {"busy window, Yes/No", [](frmMain& window) { window.setBusy(); }, dbmender::vbYesNo, QMessageBox::No,
         dbmender::vbNo},
        {"busy window, OK/Cancel", [](frmMain& window) { window.setBusy(); }, dbmender::vbOKCancel, QMessageBox::Ok,
         dbmender::vbOK},
        {"program told to end, Yes/No", [](frmMain&) { QCoreApplication::exit(0); }, dbmender::vbYesNo,
         QMessageBox::No, dbmender::vbNo},
        {"program told to end, OK/Cancel", [](frmMain&) { QCoreApplication::exit(0); }, dbmender::vbOKCancel,
         QMessageBox::Ok, dbmender::vbOK},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        frmMain window;
        window.show();
        test.before(window);
        const MessageBoxAnswerer user(test.click);
        EXPECT_EQ(window.messageBox("Continue?", test.style, "Corvanta"), test.answer);
        EXPECT_EQ(user.text, "Continue?");
        window.setIdle();
        // The application's own loop forgets the end asked for, for the next tests.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QApplication::exec();
    }
}

}  // namespace
