#include "frm_login.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "clickable_label.h"
#include "crypto_verification.h"
#include "log_facade.h"
#include "program_values.h"
#include "twips.h"

namespace dbmender {

namespace {

const QColor kButtonColour(192, 192, 255);
const QColor kMessageColour(224, 224, 224);

QFont arialBold(qreal points)
{
    QFont font("Arial");
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

template <class Label>
Label* label(QWidget* parent, const char* name, QRect place, Qt::Alignment alignment, const QString& text = {})
{
    auto* control = new Label(text, parent);
    control->setObjectName(name);
    control->setGeometry(place);
    control->setAlignment(alignment);
    control->setAutoFillBackground(false);
    return control;
}

QPushButton* button(QWidget* parent, const char* name, QRect place)
{
    auto* control = new QPushButton(parent);
    control->setObjectName(name);
    control->setGeometry(place);
    QPalette palette = control->palette();
    palette.setColor(QPalette::Button, kButtonColour);
    control->setPalette(palette);
    return control;
}

// The small option buttons and the check box sit on white squares.
void whiteBackground(QWidget* control)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::Window, Qt::white);
    control->setPalette(palette);
    control->setAutoFillBackground(true);
}

QLineEdit* textBox(QWidget* parent, const char* name, QRect place)
{
    auto* control = new QLineEdit(parent);
    control->setObjectName(name);
    control->setGeometry(place);
    control->hide();
    return control;
}

}  // namespace

frmLogin::frmLogin(QWidget* parent, LoginClock& clock)
    : PictureDialog("corvanta", twipsSize(7800, 4740), parent), clock_(clock)
{
    setObjectName("frmLogin");
    Timer1.setInterval(kCardPollMs);

    cmdLogin = button(this, "cmdLogin", twipsRect(3000, 2280, 1455, 285));
    cmdLogin->setDefault(true);
    cmdBrowse = button(this, "cmdBrowse", twipsRect(6120, 1520, 1455, 285));
    cmdBrowse->setAutoDefault(false);

    txtPassword = textBox(this, "txtPassword", twipsRect(3000, 1860, 2895, 285));
    txtPassword->setEchoMode(QLineEdit::Password);
    // A "*" for every character, whatever the style would draw.
    txtPassword->setStyleSheet("lineedit-password-character: 42");
    txtFile = textBox(this, "txtFile", twipsRect(3000, 1520, 2895, 285));

    optCertCard = new QRadioButton(this);
    optCertCard->setObjectName("optCertCard");
    optCertCard->setGeometry(twipsRect(4455, 1080, 200, 200));
    optCertFile = new QRadioButton(this);
    optCertFile->setObjectName("optCertFile");
    optCertFile->setGeometry(twipsRect(3120, 1080, 195, 200));
    optCertFile->setChecked(true);
    chkGlobUser = new QCheckBox(this);
    chkGlobUser->setObjectName("chkGlobUser");
    chkGlobUser->setGeometry(twipsRect(3120, 600, 200, 200));
    chkGlobUser->setChecked(true);
    for (QWidget* control : {static_cast<QWidget*>(optCertCard), static_cast<QWidget*>(optCertFile),
                             static_cast<QWidget*>(chkGlobUser)})
        whiteBackground(control);

    lblMessages = label<QLabel>(this, "lblMessages", twipsRect(240, 3600, 5535, 975), Qt::AlignLeft | Qt::AlignTop);
    lblMessages->setFont(arialBold(8.25));
    QPalette messagePalette = lblMessages->palette();
    messagePalette.setColor(QPalette::WindowText, kMessageColour);
    lblMessages->setPalette(messagePalette);

    lblInsertCard = label<QLabel>(this, "lblInsertCard", twipsRect(2160, 1680, 3135, 855), Qt::AlignHCenter | Qt::AlignTop,
                                  "Vložte čipovou kartu do čtečky");
    lblInsertCard->setFont(arialBold(9));
    lblInsertCard->setWordWrap(true);
    lblInsertCard->hide();

    lblPassword = label<QLabel>(this, "lblPassword", twipsRect(2160, 1920, 735, 255), Qt::AlignRight | Qt::AlignTop);
    lblPassword->hide();
    lblFile = label<QLabel>(this, "lblFile", twipsRect(2160, 1560, 735, 255), Qt::AlignRight | Qt::AlignTop);
    lblFile->hide();
    lblCertCard = label<ClickableLabel>(this, "lblCertCard", twipsRect(4800, 1080, 1215, 255), Qt::AlignLeft | Qt::AlignTop);
    lblCertFile = label<ClickableLabel>(this, "lblCertFile", twipsRect(3480, 1080, 855, 255), Qt::AlignLeft | Qt::AlignTop);
    lblCert = label<QLabel>(this, "lblCert", twipsRect(2160, 1080, 735, 255), Qt::AlignRight | Qt::AlignTop);
    lblGlobUser = label<ClickableLabel>(this, "lblGlobUser", twipsRect(3480, 600, 1335, 255), Qt::AlignLeft | Qt::AlignTop);
    lblAppCaption = label<QLabel>(this, "lblAppCaption", twipsRect(5280, 3200, 2415, 255), Qt::AlignHCenter | Qt::AlignTop);
    lblAppCaption->setFont(arialBold(9));

    // The labels act for the controls too small to show a caption.
    connect(lblCertCard, &ClickableLabel::clicked, optCertCard, [this] { optCertCard->setChecked(true); });
    connect(lblCertFile, &ClickableLabel::clicked, optCertFile, [this] { optCertFile->setChecked(true); });
    connect(lblGlobUser, &ClickableLabel::clicked, chkGlobUser, [this] { chkGlobUser->setChecked(!chkGlobUser->isChecked()); });

    // A change of selection made by code runs the handler as a click does.
    connect(optCertCard, &QRadioButton::toggled, this, [this](bool on) {
        if (on) guarded("CertFromCardChangeForm", [this] { CertFromCardChangeForm(); });
    });
    connect(optCertFile, &QRadioButton::toggled, this, [this](bool on) {
        if (on) guarded("CertFromFileChangeForm", [this] { CertFromFileChangeForm(); });
    });
    connect(chkGlobUser, &QCheckBox::toggled, this, [this] { guarded("GlobUserChangeForm", [this] { GlobUserChangeForm(); }); });
    // The keyboard goes from box to box as the user fills them in, then to
    // the login; the choices follow. Hidden controls are passed over, so the
    // one order serves every layout.
    setTabOrder(txtFile, txtPassword);
    setTabOrder(txtPassword, cmdLogin);
    setTabOrder(cmdLogin, cmdBrowse);
    setTabOrder(cmdBrowse, chkGlobUser);
    setTabOrder(chkGlobUser, optCertFile);
    setTabOrder(optCertFile, optCertCard);

    connect(cmdLogin, &QPushButton::clicked, this, [this] { cmdLogin_Click(); });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] { cmdBrowse_Click(); });
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
}

frmLogin::~frmLogin()
{
    Timer1.stop();
    login_.reset();
}

void frmLogin::guarded(const char* procedure, const std::function<void()>& body)
{
    try {
        body();
    } catch (...) {
        LogError(std::string("[frmLogin](") + procedure + ")");
    }
}

QString frmLogin::text(std::int32_t id)
{
    const std::int32_t language = objUser ? objUser->languageID : 0;
    return QString::fromStdString(messages_.GetMessageFromID(std::to_string(id), language, objUser.get()))
        .replace("\r\n", "\n");
}

std::int32_t frmLogin::lastLoginNumber(std::int32_t kind, const char* defaultValue, std::int32_t fallback)
{
    const std::string value = login_->GetLastLoginValue(kind, defaultValue);
    bool ok = false;
    const int number = QString::fromStdString(value).trimmed().toInt(&ok);
    return ok ? number : fallback;
}

void frmLogin::Form_Load(const std::string& programFolder)
{
    const std::string tag = "[frmLogin](Form_Load)";
    LogProcEntry(tag);
    login_ = std::make_shared<clsLogin>(clock_);
    if (!programFolder.empty()) login_->setProgramFolder(programFolder);
    if (!loadPicture(localPicturePath(QString::fromStdString(gstrAppPath), "html\\lib\\db.dat")))
        LogError(tag, "Nepodarilo se nacist obrazek pozadi!");
    login_->setADOConnectionString(gstrConnection);
    LoadLastLogin();
}

void frmLogin::LoadLastLogin()
{
    // Each step on its own: a failing one leaves the rest to run.
    objUser = std::make_shared<clsUser>();
    guarded("LoadLastLogin", [this] {
        // No earlier file login: the file box starts empty, not with a "0".
        objUser->PathToCetificate = login_->GetLastLoginValue(kGlobalName, "");
        objUser->DBUserID = login_->GetLastLoginValue(kLocalName, "");
    });
    std::int32_t lastType = 0;
    guarded("LoadLastLogin", [&] { lastType = lastLoginNumber(kLastType, "0", 0); });
    guarded("LoadLastLogin", [&] {
        if (lastType == kLoginCard) {
            optCertCard->setChecked(true);
            objUser->languageID = lastLoginNumber(kCardLanguage, "1029", objUser->languageID);
        } else if (lastType == kLoginLocal) {
            objUser->languageID = lastLoginNumber(kLocalLanguage, "1029", objUser->languageID);
            chkGlobUser->setChecked(false);
        } else {
            objUser->languageID = lastLoginNumber(kLanguage, "1029", objUser->languageID);
            chkGlobUser->setChecked(true);
            GlobUserChangeForm();
        }
    });
    FillLabels();
}

void frmLogin::GlobUserChangeForm()
{
    LogProcEntry("[frmLogin](GlobUserChangeForm)");
    if (chkGlobUser->isChecked()) {
        ChangeFormGlobal();
        if (optCertCard->isChecked()) {
            objUser->languageID = lastLoginNumber(kCardLanguage, "1029", objUser->languageID);
            CertFromCardChangeForm();
        } else {
            objUser->languageID = lastLoginNumber(kLanguage, "1029", objUser->languageID);
            CertFromFileChangeForm();
        }
    } else {
        objUser->languageID = lastLoginNumber(kLocalLanguage, "1029", objUser->languageID);
        ChangeFormLocal();
    }
    FillLabels();
}

void frmLogin::ChangeFormGlobal()
{
    LogProcEntry("[frmLogin](ChangeFormGlobal)");
    lblFile->setText(text(28371));
    txtFile->setText(QString::fromStdString(objUser->PathToCetificate));
    for (QWidget* control : std::initializer_list<QWidget*>{cmdBrowse, lblCert, lblCertFile, lblCertCard, optCertFile, optCertCard})
        control->show();
    focusFirstEmptyBox();
}

void frmLogin::CertFromFileChangeForm()
{
    LogProcEntry("[frmLogin](CertFromFileChangeForm)");
    Timer1.stop();
    lblFile->setText(text(28371));
    lblFile->show();
    txtFile->setText(QString::fromStdString(objUser->PathToCetificate));
    txtFile->show();
    cmdBrowse->show();
    optCertFile->setChecked(true);
    lblPassword->setText(text(20276));
    lblPassword->show();
    txtPassword->show();
    focusFirstEmptyBox();
    cmdLogin->show();
    cmdLogin->setEnabled(true);
    lblInsertCard->hide();
}

void frmLogin::CertFromCardChangeForm()
{
    LogProcEntry("[frmLogin](CertFromCardChangeForm)");
    lblInsertCard->setText(text(1));
    lblInsertCard->show();
    for (QWidget* control : std::initializer_list<QWidget*>{lblFile, txtFile, cmdBrowse, lblPassword, txtPassword, cmdLogin})
        control->hide();
    cmdLogin->setEnabled(false);
    Timer1.start();
}

void frmLogin::ChangeFormLocal()
{
    LogProcEntry("[frmLogin](ChangeFormLocal)");
    lblInsertCard->hide();
    lblFile->setText(text(1666));
    lblFile->show();
    txtFile->setText(QString::fromStdString(objUser->DBUserID));
    txtFile->show();
    txtPassword->show();
    lblPassword->setText(text(20276));
    lblPassword->show();
    cmdLogin->show();
    cmdLogin->setEnabled(true);
    for (QWidget* control : std::initializer_list<QWidget*>{cmdBrowse, lblCert, lblCertFile, lblCertCard, optCertFile, optCertCard})
        control->hide();
    Timer1.stop();
    focusFirstEmptyBox();
}

void frmLogin::focusFirstEmptyBox()
{
    QLineEdit* const box = !txtFile->isHidden() && txtFile->text().isEmpty() ? txtFile : txtPassword;
    box->setFocus();
}

void frmLogin::FillLabels()
{
    const std::pair<QWidget*, std::int32_t> captions[] = {
        {lblGlobUser, 20273}, {lblCert, 28339},     {lblCertFile, 38858}, {lblCertCard, 38859},
        {lblPassword, 20276}, {cmdBrowse, 20505},  {cmdLogin, 4100},     {lblInsertCard, 1}};
    for (const auto& [control, id] : captions) {
        guarded("FillLabels", [&, control = control, id = id] {
            if (auto* label = qobject_cast<QLabel*>(control))
                label->setText(text(id));
            else if (auto* button = qobject_cast<QPushButton*>(control))
                button->setText(text(id));
        });
    }
}

void frmLogin::Timer1_Timer()
{
    guarded("Timer1_Timer", [this] {
        CheckCardReaderExist();
        if (!optCertCard->isChecked()) Timer1.stop();
    });
}

void frmLogin::CheckCardReaderExist()
{
    const std::int32_t state = login_ ? login_->CheckCardState() : 0;
    if (state == ECds_READY) {
        cmdLogin->show();
        cmdLogin->setEnabled(true);
        if (login_->IsReaderPINPad() == 1) {
            lblInsertCard->setText(text(2));
            lblInsertCard->show();
            cmdLogin->setFocus();
        } else {
            for (QWidget* control : std::initializer_list<QWidget*>{lblInsertCard, lblFile, txtFile, cmdBrowse})
                control->hide();
            lblPassword->setText(text(38821));
            lblPassword->show();
            txtPassword->show();
            txtPassword->setFocus();
        }
    } else if (state == ECds_NOCARD) {
        if (chkGlobUser->isChecked() && optCertCard->isChecked()) {
            for (QWidget* control : std::initializer_list<QWidget*>{lblPassword, txtPassword, cmdBrowse, cmdLogin})
                control->hide();
            lblInsertCard->setText(text(38823));
            lblInsertCard->show();
        }
    } else if (txtFile->isHidden()) {
        // No card software, no reader, several cards, a locked PIN: the
        // certificate file is the way left.
        optCertFile->setChecked(true);
    }
}

void frmLogin::cmdLogin_Click()
{
    // A login may wait for the database service and let the window system
    // handle the user's input meanwhile: a second press then does nothing.
    if (loginRunning_ || !login_) return;
    loginRunning_ = true;
    const struct LoginEnd {
        bool& running;
        ~LoginEnd() { running = false; }
    } loginEnd{loginRunning_};
    // The login logic lives until its call has returned, whatever happens
    // to the dialog meanwhile.
    const std::shared_ptr<clsLogin> login = login_;
    const std::string tag = "[frmLogin](cmdLogin_Click)";
    try {
        LogProcEntry(tag);
        std::int32_t type = kLoginLocal;
        if (chkGlobUser->isChecked() && optCertCard->isChecked()) {
            type = kLoginCard;
            Timer1.stop();
        } else if (chkGlobUser->isChecked()) {
            type = kLoginCertificateFile;
        }
        std::shared_ptr<clsUser> user;
        LoginErrorMessage message;
        const std::int32_t result = login->Login(type, txtFile->text().toStdString(), txtPassword->text().toStdString(),
                                                  objUser->languageID, false, user, message);
        if (result != 0) {
            LogMessage(tag, "Chyba pri pokusu o overeni loginu:" + std::to_string(result), kLogError);
            std::int32_t language = -1;
            messages_.qxMessage(MessageArg(message.shown()), 0, 0, "", 5000, 500, language, objUser.get());
            return;
        }
        LogMessage(tag, "Uzivatel byl prihlasen do DB", kLogInfo);
        objUser = user;
        accept();
    } catch (...) {
        LogError(tag);
    }
}

void frmLogin::cmdBrowse_Click()
{
    guarded("cmdBrowse_Click", [this] {
        txtFile->setText(QString::fromStdString(BrowseCert(txtFile->text().toStdString())));
        objUser->PathToCetificate = txtFile->text().toStdString();
    });
}

std::string frmLogin::BrowseCert(const std::string& current)
{
    const std::string tag = "[frmLogin](BrowseCert)";
    try {
        LogProcEntry(tag, {current});
        // "Name|pattern|Name|pattern" as Qt's "Name (pattern);;Name (pattern)".
        const QStringList parts = text(2622).split('|');
        QStringList filters;
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + parts[i + 1] + ")";
        QFileDialog dialog(this);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setNameFilters(filters);
        dialog.selectFile(QString::fromStdString(current));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return current;
        return dialog.selectedFiles().first().toStdString();
    } catch (...) {
        LogError(tag);
        return current;
    }
}

void frmLogin::paintEvent(QPaintEvent* event)
{
    PictureDialog::paintEvent(event);
    // Once the dialog is on screen, the certificate file's server is loaded
    // while the user types, so that pressing the login does not wait for it.
    if (!preloadQueued_) {
        preloadQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            if (chkGlobUser->isChecked() && optCertFile->isChecked()) PreloadCryptoDevice(kDeviceKindPkcs12File);
        });
    }
}

void frmLogin::closeEvent(QCloseEvent* event)
{
    // The close box does nothing while a login runs; afterwards it works.
    if (loginRunning_) {
        event->ignore();
        return;
    }
    Timer1.stop();
    PictureDialog::closeEvent(event);
    if (event->isAccepted()) login_.reset();
}

}  // namespace dbmender
