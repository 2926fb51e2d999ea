// RecordingUserInterface: the test double of the program's user interface.
// It records every call in order, answers message boxes from a queue of
// scripted answers (else with the default button), and is the program's
// user interface for as long as it lives.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "user_interface.h"

namespace dbmender_test {

struct UiEvent {
    enum class Kind {
        MessageBox,
        ProgressPanel,
        ProgressText,
        ProgressBarWidth,
        Busy,
        Idle,
        WaitCursor,
        ProcessMessages,
        EndProgram,
        BackgroundPicture,
        CloseExitCode,
    };
    Kind kind;
    std::string text;   // message box or progress text
    std::string title;  // message box title
    int number = 0;     // style, width, exit code, or 1/0 for shown/hidden and cursor on/off
};

class RecordingUserInterface final : public dbmender::UserInterface {
public:
    RecordingUserInterface();
    ~RecordingUserInterface() override;
    RecordingUserInterface(const RecordingUserInterface&) = delete;
    RecordingUserInterface& operator=(const RecordingUserInterface&) = delete;

    // The next message box answers `button` (vbOK, vbCancel, ...).
    void answerNext(int button) { answers_.push_back(button); }
    // Called with every event as it is recorded: a test acts in the middle
    // of a run (a clock that passes midnight, say).
    void onEvent(std::function<void(const UiEvent&)> hook) { hook_ = std::move(hook); }

    const std::vector<UiEvent>& events() const { return events_; }
    // The recorded events of one kind, in order.
    std::vector<UiEvent> eventsOf(UiEvent::Kind kind) const;
    std::vector<UiEvent> messageBoxes() const { return eventsOf(UiEvent::Kind::MessageBox); }
    bool programEnded() const { return !eventsOf(UiEvent::Kind::EndProgram).empty(); }
    // The exit code of the last end of the program, or the one set for a
    // window left open (-1 when neither was given).
    int exitCode() const;
    void clear() { events_.clear(); }

    int messageBox(std::string_view text, int style, std::string_view title) override;
    void showProgressPanel(bool visible) override;
    void setProgressText(std::string_view text) override;
    void setProgressBarWidth(int twips) override;
    void setBusy() override;
    void setIdle() override;
    void setWaitCursor(bool waiting) override;
    void processPendingMessages() override;
    void loadBackgroundPicture() override;
    void endProgram(int exitCode) override;
    void setCloseExitCode(int exitCode) override;

private:
    void record(UiEvent::Kind kind, std::string_view text = {}, int number = 0, std::string_view title = {});

    std::vector<UiEvent> events_;
    std::deque<int> answers_;
    std::function<void(const UiEvent&)> hook_;
};

}  // namespace dbmender_test
