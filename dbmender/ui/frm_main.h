// frmMain: the program's window after the login. A small fixed dialog with
// three looks: the progress panel (a text and a bar) while the patch runs,
// the service-pack picker (a file box with browse and continue buttons), and
// idle. Every control is hidden until a flow shows it. Closing the window
// detaches the logger and ends the program, except while the window is busy
// with a patch run, when the close box does nothing. It is the program's
// UserInterface: the core's message boxes, progress and busy looks show here.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "exit_codes.h"
#include "picture_dialog.h"
#include "user_interface.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace dbmender {

class frmMain : public PictureDialog, public UserInterface {
public:
    // The full width of the progress bar, in twips.
    static constexpr int kProgressBarTwips = 3610;

    explicit frmMain(QWidget* parent = nullptr);

    // The progress panel and its parts.
    void setProgressText(const QString& text);
    // The bar's width in twips (0 .. kProgressBarTwips; values outside are clamped).
    void setProgressBarTwips(int twips);
    // p percent of the full width.
    void setProgressPercent(int percent);
    int progressBarTwips() const { return barTwips_; }

    // UserInterface.
    int messageBox(std::string_view text, int style, std::string_view title) override;
    void showProgressPanel(bool visible) override;
    void setProgressText(std::string_view text) override;
    void setProgressBarWidth(int twips) override { setProgressBarTwips(twips); }
    void setBusy() override;
    void setIdle() override;
    void setWaitCursor(bool waiting) override;
    void processPendingMessages() override;
    // A progress event of the database restore: the progress text in the
    // user's language (gintLanguage: 1029 Czech, anything else English).
    void showRestoreProgress(long percent) override;
    void endProgram(int exitCode) override;
    void setCloseExitCode(int exitCode) override { closeExitCode_ = exitCode; }
    void loadBackgroundPicture() override;

    // The service-pack picker: the file box holds `servicePackPath`, the
    // label and the buttons are captioned in the user's language
    // (gintLanguage), and the window is shown. Continue with an existing
    // file disables the picker and hands the file to `startPatchFlow`.
    void showServicePackPicker(const std::string& servicePackPath,
                               std::function<void(const std::string&)> startPatchFlow);
    void btnFIle_Click();
    void cmdNEXT_DB_Click();

    // Form_Unload: detaches the logger and tells the window system to quit
    // with `exitCode`. Closing the window does the same with the code set by
    // setCloseExitCode (kExitCancelled until a flow sets one), unless the
    // window is busy (a patch runs), when the close is refused.
    void unload(int exitCode);
    bool unloaded() const { return unloaded_; }

    // Controls, named as the flows refer to them.
    QWidget* pctProgress;
    QLabel* lblPROGRESS;
    QLabel* Label1;
    QFrame* rctStatusBar;
    QLabel* lblUsedFIle;
    QLineEdit* txtUsedFile;
    QPushButton* btnFIle;
    QPushButton* cmdNEXT_DB;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static void guardedEvent(const std::function<void()>& body);

    int barTwips_ = 15;
    bool busy_ = false;  // a patch runs: from setBusy() to setIdle()
    bool waitCursor_ = false;
    bool unloaded_ = false;
    int closeExitCode_ = kExitCancelled;  // closing never ends a run that succeeded
    std::function<void(const std::string&)> startPatchFlow_;
};

}  // namespace dbmender
