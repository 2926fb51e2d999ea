#include "recording_ui.h"

namespace dbmender_test {

using Kind = UiEvent::Kind;

RecordingUserInterface::RecordingUserInterface() { dbmender::SetUserInterface(this); }

RecordingUserInterface::~RecordingUserInterface() { dbmender::SetUserInterface(nullptr); }

std::vector<UiEvent> RecordingUserInterface::eventsOf(Kind kind) const
{
    std::vector<UiEvent> found;
    for (const UiEvent& event : events_)
        if (event.kind == kind)
            found.push_back(event);
    return found;
}

void RecordingUserInterface::record(Kind kind, std::string_view text, int number, std::string_view title)
{
    events_.push_back(UiEvent{kind, std::string(text), std::string(title), number});
    if (hook_)
        hook_(events_.back());
}

int RecordingUserInterface::messageBox(std::string_view text, int style, std::string_view title)
{
    record(Kind::MessageBox, text, style, title);
    if (answers_.empty())
        return dbmender::defaultButtonResult(style);
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void RecordingUserInterface::showProgressPanel(bool visible) { record(Kind::ProgressPanel, {}, visible ? 1 : 0); }
void RecordingUserInterface::setProgressText(std::string_view text) { record(Kind::ProgressText, text); }
void RecordingUserInterface::setProgressBarWidth(int twips) { record(Kind::ProgressBarWidth, {}, twips); }
void RecordingUserInterface::setBusy() { record(Kind::Busy); }
void RecordingUserInterface::setIdle() { record(Kind::Idle); }
void RecordingUserInterface::setWaitCursor(bool waiting) { record(Kind::WaitCursor, {}, waiting ? 1 : 0); }
void RecordingUserInterface::processPendingMessages() { record(Kind::ProcessMessages); }
void RecordingUserInterface::endProgram(int exitCode) { record(Kind::EndProgram, {}, exitCode); }

void RecordingUserInterface::setCloseExitCode(int exitCode) { record(Kind::CloseExitCode, {}, exitCode); }

int RecordingUserInterface::exitCode() const
{
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
        if (it->kind == Kind::EndProgram || it->kind == Kind::CloseExitCode) return it->number;
    return -1;
}
void RecordingUserInterface::loadBackgroundPicture() { record(Kind::BackgroundPicture); }

}  // namespace dbmender_test
