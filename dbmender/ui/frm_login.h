// frmLogin: the program's first window, shown modally by the start-up. The
// user chooses a global user with a certificate file, a global user with a
// chip card, or a local user, types the password or PIN and logs in. This
// dialog restores the last login's choices when it loads, polls the card
// reader every 400 ms while the card option is chosen, shows failures in
// message boxes and closes itself (accepted) after a successful login.
// Closing it instead ends the modal run with no login: objUser's DBPassword
// stays empty. While a login runs, neither the login button nor the close box
// does anything.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cls_login.h"
#include "cls_user.h"
#include "login_clock.h"
#include "messages.h"
#include "picture_dialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace dbmender {

class ClickableLabel;

class frmLogin : public PictureDialog {
public:
    // How often the card reader is asked for the card's state.
    static constexpr int kCardPollMs = 400;

    explicit frmLogin(QWidget* parent = nullptr, LoginClock& clock = systemLoginClock());
    ~frmLogin() override;

    // Form_Load: a new clsLogin on gstrConnection, the background picture
    // (gstrAppPath/html/lib/db.dat) and the last login's layout. `programFolder`
    // (when not empty) is where the older last-login file is looked for.
    void Form_Load(const std::string& programFolder = {});

    // The user being prepared and, after a login, the logged-in user.
    std::shared_ptr<clsUser> objUser;
    // The dialog's login logic; none before Form_Load and after the dialog closed.
    clsLogin* login() const { return login_.get(); }

    // Controls, named as the login logic refers to them. All labels have a
    // transparent background; the file and password boxes and the labels
    // that caption them start hidden.
    QTimer Timer1;
    QPushButton* cmdLogin;
    QPushButton* cmdBrowse;
    QLineEdit* txtPassword;
    QLineEdit* txtFile;
    QRadioButton* optCertCard;
    QRadioButton* optCertFile;
    QCheckBox* chkGlobUser;
    QLabel* lblMessages;
    QLabel* lblInsertCard;
    QLabel* lblPassword;
    QLabel* lblFile;
    ClickableLabel* lblCertCard;
    ClickableLabel* lblCertFile;
    QLabel* lblCert;
    ClickableLabel* lblGlobUser;
    QLabel* lblAppCaption;

    // The event handlers, as the controls call them.
    void cmdLogin_Click();
    void cmdBrowse_Click();
    void Timer1_Timer();
    // The certificate-file dialog: the chosen file, or `current` when it was cancelled.
    std::string BrowseCert(const std::string& current);

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void LoadLastLogin();
    void GlobUserChangeForm();
    void ChangeFormGlobal();
    void ChangeFormLocal();
    void CertFromCardChangeForm();
    void CertFromFileChangeForm();
    void CheckCardReaderExist();
    void FillLabels();
    // The focus to the first box the user still has to fill in: the file or
    // name box when it is shown and empty, else the password box.
    void focusFirstEmptyBox();
    // The text of a login-table message in objUser's language.
    QString text(std::int32_t id);
    // A last-login value as a number; `fallback` when it is none.
    std::int32_t lastLoginNumber(std::int32_t kind, const char* defaultValue, std::int32_t fallback);
    // Runs a step of a handler; an error is logged under the procedure's tag
    // and the handler goes on.
    void guarded(const char* procedure, const std::function<void()>& body);

    LoginClock& clock_;
    // Shared with the login call under way, which keeps it alive until it returns.
    std::shared_ptr<clsLogin> login_;
    LoginMessages messages_;
    bool preloadQueued_ = false;
    // A login is under way (it may wait for the database service while the
    // window system handles the user's input).
    bool loginRunning_ = false;
};

}  // namespace dbmender
