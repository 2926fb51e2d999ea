// UserInterface: everything the patch program's core code shows or asks of
// its windows. Message boxes, the main window's progress panel, its busy and
// idle looks, the points where pending window messages are processed, and the
// end of the program all go through the one interface that the program's
// windows implement; tests put a recording double in its place.
//
// Ending the program: core code calls EndProgram() (below), which tells the
// interface and then unwinds the caller's stack with ProgramEnd, so that no
// step after the end runs. Error handlers catch ProgramError and
// std::exception, never ProgramEnd; the program's entry points (window event
// handlers, Main) catch ProgramEnd and let the window system finish.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbmender {

// Message box styles: a button set plus an icon, added together.
inline constexpr int vbOKOnly = 0;
inline constexpr int vbOKCancel = 1;
inline constexpr int vbAbortRetryIgnore = 2;
inline constexpr int vbYesNoCancel = 3;
inline constexpr int vbYesNo = 4;
inline constexpr int vbRetryCancel = 5;
inline constexpr int vbCritical = 16;
inline constexpr int vbQuestion = 32;
inline constexpr int vbExclamation = 48;
inline constexpr int vbInformation = 64;

// The button that closed a message box.
inline constexpr int vbOK = 1;
inline constexpr int vbCancel = 2;
inline constexpr int vbAbort = 3;
inline constexpr int vbRetry = 4;
inline constexpr int vbIgnore = 5;
inline constexpr int vbYes = 6;
inline constexpr int vbNo = 7;

// The button set and the icon of a style.
inline constexpr int messageBoxButtons(int style) noexcept { return style & 0x0F; }
inline constexpr int messageBoxIcon(int style) noexcept { return style & 0x70; }

// The result of the default (first) button of a style's button set: what a
// message box answers when the user just confirms it.
int defaultButtonResult(int style) noexcept;

// Full width of the progress bar in twips.
inline constexpr int kProgressBarFullWidth = 3610;

class UserInterface {
public:
    virtual ~UserInterface() = default;

    // A modal message box; returns the button that closed it (vbOK ...).
    // `text` may hold CR LF line breaks; `style` is buttons + icon.
    virtual int messageBox(std::string_view text, int style, std::string_view title) = 0;

    // The main window's progress panel (with its text and bar) shown or hidden.
    virtual void showProgressPanel(bool visible) = 0;
    virtual void setProgressText(std::string_view text) = 0;
    // The bar's width in twips, 0 to kProgressBarFullWidth.
    virtual void setProgressBarWidth(int twips) = 0;

    // Busy: the main window shown and disabled, the continue button hidden,
    // the hourglass pointer, the window refreshed and pending messages processed.
    virtual void setBusy() = 0;
    // Idle: the progress panel hidden, the default pointer, the window
    // enabled and refreshed.
    virtual void setIdle() = 0;
    // The hourglass pointer on or off, without changing anything else.
    virtual void setWaitCursor(bool waiting) = 0;

    // Lets the window system handle what is pending (repaints, clicks).
    virtual void processPendingMessages() = 0;

    // A progress event of the database restore at `percent`: the progress
    // text becomes RestoreProgressText(percent) and pending messages are
    // processed. The main window shows it through a handler of its own.
    virtual void showRestoreProgress(long percent);

    // The main window's background: the picture "html\lib\db.dat" of the
    // install folder (gstrInstallDir). A picture that cannot be loaded is
    // ignored.
    virtual void loadBackgroundPicture() = 0;

    // The program is to end with `exitCode`: the main window is hidden and
    // unloaded (which closes the log) and the window system is told to quit.
    // Called by EndProgram(); it returns, and EndProgram unwinds the caller.
    virtual void endProgram(int exitCode) = 0;

    // The exit code (exit_codes.h) the program ends with when the user
    // closes the window that a flow leaves open.
    virtual void setCloseExitCode(int exitCode);

protected:
    UserInterface() = default;
    UserInterface(const UserInterface&) = default;
    UserInterface& operator=(const UserInterface&) = default;
};

// The program's user interface. Until one is set (and after
// SetUserInterface(nullptr)) a silent one stands in: it shows nothing,
// answers every message box with its default button and ignores the rest.
UserInterface& GetUserInterface() noexcept;
// Sets the program's user interface; the caller keeps it alive while it is set.
void SetUserInterface(UserInterface* ui) noexcept;

// Thrown by EndProgram to unwind the code that ended the program. Not an
// error: it derives from nothing that error handlers catch.
struct ProgramEnd {
    int exitCode = 0;
};

// Ends the program with `exitCode` (exit_codes.h): tells the user
// interface, then throws ProgramEnd.
[[noreturn]] void EndProgram(int exitCode);

}  // namespace dbmender
