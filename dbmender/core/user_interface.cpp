#include "user_interface.h"

#include "sqldmo_procedures.h"

namespace dbmender {

namespace {

// Stands in while no window is attached (start-up, tools, tests that do not
// care): no output, the default answer, no end of its own.
class SilentUserInterface final : public UserInterface {
public:
    int messageBox(std::string_view, int style, std::string_view) override { return defaultButtonResult(style); }
    void showProgressPanel(bool) override {}
    void setProgressText(std::string_view) override {}
    void setProgressBarWidth(int) override {}
    void setBusy() override {}
    void setIdle() override {}
    void setWaitCursor(bool) override {}
    void processPendingMessages() override {}
    void loadBackgroundPicture() override {}
    void endProgram(int) override {}
};

SilentUserInterface silentInterface;
UserInterface* currentInterface = nullptr;

}  // namespace

int defaultButtonResult(int style) noexcept
{
    switch (messageBoxButtons(style)) {
        case vbAbortRetryIgnore:
            return vbAbort;
        case vbYesNoCancel:
        case vbYesNo:
            return vbYes;
        case vbRetryCancel:
            return vbRetry;
        default:
            return vbOK;
    }
}

void UserInterface::showRestoreProgress(long percent)
{
    setProgressText(RestoreProgressText(percent));
    processPendingMessages();
}

void UserInterface::setCloseExitCode(int) {}

UserInterface& GetUserInterface() noexcept
{
    return currentInterface != nullptr ? *currentInterface : silentInterface;
}

void SetUserInterface(UserInterface* ui) noexcept { currentInterface = ui; }

void EndProgram(int exitCode)
{
    GetUserInterface().endProgram(exitCode);
    throw ProgramEnd{exitCode};
}

}  // namespace dbmender
