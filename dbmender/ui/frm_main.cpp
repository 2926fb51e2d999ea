#include "frm_main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "log_facade.h"
#include "messages.h"
#include "program_folder.h"
#include "program_values.h"
#include "message_box.h"
#include "sqldmo_procedures.h"
#include "twips.h"
#include "user_interface.h"

namespace dbmender {

namespace {

// Colours of the progress panel.
const QColor kPanelColour(0x82, 0xA2, 0xE3);
const QColor kTextColour(0xCF, 0xE0, 0xFF);
const QColor kBarColour(0x00, 0x00, 0x80);

void fill(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

void frmMain::guardedEvent(const std::function<void()>& body)
{
    // A window event is an entry point: the end of the program and errors
    // stop here, never in the window system.
    try {
        body();
    } catch (const ProgramEnd&) {
    } catch (...) {
        LogError("[frmMain](Event)");
    }
}

frmMain::frmMain(QWidget* parent) : PictureDialog("Run T-SQL Patch", twipsSize(7800, 4740), parent)
{
    setObjectName("frmMain");

    pctProgress = new QWidget(this);
    pctProgress->setObjectName("pctProgress");
    pctProgress->setGeometry(twipsRect(1854, 1320, 4200, 1545));
    fill(pctProgress, kPanelColour);

    lblPROGRESS = new QLabel("Popis progress baru", pctProgress);
    lblPROGRESS->setObjectName("lblPROGRESS");
    lblPROGRESS->setGeometry(twipsRect(50, 45, 4110, 1440));
    lblPROGRESS->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblPROGRESS->setWordWrap(true);
    fill(lblPROGRESS, kTextColour);
    {
        // The window is disabled while the patch runs: its progress text
        // stays as legible as an enabled window's, not greyed out.
        QPalette palette = lblPROGRESS->palette();
        palette.setColor(QPalette::Disabled, QPalette::WindowText,
                         palette.color(QPalette::Active, QPalette::WindowText));
        lblPROGRESS->setPalette(palette);
    }

    Label1 = new QLabel(pctProgress);
    Label1->setObjectName("Label1");
    Label1->setGeometry(twipsRect(240, 720, 3700, 495));
    Label1->setFrameStyle(QFrame::Box | QFrame::Plain);

    rctStatusBar = new QFrame(pctProgress);
    rctStatusBar->setObjectName("rctStatusBar");
    fill(rctStatusBar, kBarColour);
    setProgressBarTwips(15);

    lblUsedFIle = new QLabel("Cesta k 1|", this);
    lblUsedFIle->setObjectName("lblUsedFIle");
    lblUsedFIle->setGeometry(twipsRect(360, 1560, 1815, 735));
    lblUsedFIle->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblUsedFIle->setWordWrap(true);

    txtUsedFile = new QLineEdit(this);
    txtUsedFile->setObjectName("txtUsedFile");
    txtUsedFile->setGeometry(twipsRect(2220, 1560, 2355, 315));

    btnFIle = new QPushButton("Procházet", this);
    btnFIle->setObjectName("btnFIle");
    btnFIle->setGeometry(twipsRect(4680, 1560, 975, 315));
    btnFIle->setAutoDefault(false);

    cmdNEXT_DB = new QPushButton("Command1", this);
    cmdNEXT_DB->setObjectName("cmdNEXT_DB");
    cmdNEXT_DB->setGeometry(twipsRect(3240, 2040, 1335, 375));
    cmdNEXT_DB->setAutoDefault(false);

    connect(btnFIle, &QPushButton::clicked, this, [this] { guardedEvent([this] { btnFIle_Click(); }); });
    connect(cmdNEXT_DB, &QPushButton::clicked, this, [this] { guardedEvent([this] { cmdNEXT_DB_Click(); }); });

    for (QWidget* control : {pctProgress, static_cast<QWidget*>(lblUsedFIle), static_cast<QWidget*>(txtUsedFile),
                             static_cast<QWidget*>(btnFIle), static_cast<QWidget*>(cmdNEXT_DB)})
        control->hide();
}

void frmMain::showProgressPanel(bool visible)
{
    pctProgress->setVisible(visible);
}

void frmMain::setProgressText(const QString& text)
{
    lblPROGRESS->setText(text);
}

void frmMain::setProgressBarTwips(int twips)
{
    barTwips_ = std::clamp(twips, 0, kProgressBarTwips);
    const QRect frame = twipsRect(290, 770, barTwips_, 420);
    rctStatusBar->setGeometry(frame);
    rctStatusBar->setVisible(barTwips_ > 0);
}

void frmMain::setProgressPercent(int percent)
{
    setProgressBarTwips(static_cast<int>(static_cast<long long>(std::clamp(percent, 0, 100)) * kProgressBarTwips / 100));
}

void frmMain::showRestoreProgress(long percent)
{
    setProgressText(QString::fromStdString(RestoreProgressText(percent)));
    processPendingMessages();
}

int frmMain::messageBox(std::string_view text, int style, std::string_view title)
{
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.replace("\r\n", "\n");
    return showMessageBox(isVisible() ? this : nullptr, shown, style,
                          QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
}

void frmMain::setProgressText(std::string_view text)
{
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.replace("\r\n", "\n");
    setProgressText(shown);
}

void frmMain::setBusy()
{
    busy_ = true;
    show();
    setEnabled(false);
    cmdNEXT_DB->hide();
    setWaitCursor(true);
    repaint();
    processPendingMessages();
}

void frmMain::setIdle()
{
    busy_ = false;
    pctProgress->hide();
    setWaitCursor(false);
    setEnabled(true);
    repaint();
}

void frmMain::setWaitCursor(bool waiting)
{
    if (waiting == waitCursor_) return;
    waitCursor_ = waiting;
    if (waiting)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

void frmMain::processPendingMessages()
{
    QCoreApplication::processEvents();
}

void frmMain::loadBackgroundPicture()
{
    loadPicture(localPicturePath(QString::fromStdString(gstrInstallDir), "html\\lib\\db.dat"));
}

void frmMain::endProgram(int exitCode)
{
    hide();
    unload(exitCode);
}

void frmMain::unload(int exitCode)
{
    setWaitCursor(false);
    if (!unloaded_) {
        unloaded_ = true;
        InitLog({}, "");
    }
    QCoreApplication::exit(exitCode);
}

void frmMain::showServicePackPicker(const std::string& servicePackPath,
                                    std::function<void(const std::string&)> startPatchFlow)
{
    startPatchFlow_ = std::move(startPatchFlow);
    txtUsedFile->setText(QString::fromStdString(servicePackPath));
    txtUsedFile->show();
    QString caption = QString::fromStdString(LangText("Cesta k 1|", "Path to 1|"));
    caption.replace("1|", QString::fromStdString(LangText("hotfix souboru", "patch file")));
    lblUsedFIle->setText(caption);
    lblUsedFIle->show();
    btnFIle->setText(QString::fromStdString(LangText("Procházet", "Browse")));
    btnFIle->show();
    cmdNEXT_DB->setText(QString::fromStdString(LangText("Pokračovat", "Continue")));
    cmdNEXT_DB->show();
    show();
    processPendingMessages();
}

void frmMain::btnFIle_Click()
{
    QFileDialog dialog(this, QString::fromStdString(LangText("Výběr souboru", "Select file")),
                       QString::fromStdString(ProgramFolder()));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(QString::fromStdString(
        LangText("Spustitelný soubor (SQL*.exe) (*.exe)", "Executable file (SQL*.exe) (*.exe)")));
    // A cancelled dialog leaves the file box as it was.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        txtUsedFile->setText(dialog.selectedFiles().first());
}

void frmMain::cmdNEXT_DB_Click()
{
    const std::string path = txtUsedFile->text().toStdString();
    if (path.empty() || !FileExists(path)) {
        GetUserInterface().messageBox(GetMessageFromID(5, -1), vbCritical, kClientTitle);
        return;
    }
    txtUsedFile->setEnabled(false);
    btnFIle->setEnabled(false);
    cmdNEXT_DB->setEnabled(false);
    if (startPatchFlow_) startPatchFlow_(path);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    // A patch that runs is never cut off half-way: while the window is busy
    // the close box does nothing; once the run is idle it ends the program.
    if (busy_) {
        event->ignore();
        return;
    }
    event->accept();
    unload(closeExitCode_);
}

}  // namespace dbmender
