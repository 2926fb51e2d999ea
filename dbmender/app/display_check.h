// Whether the window system the program is about to use can be reached.
// Without it Qt ends the process with an abort and advice to reinstall; this
// check comes first, so that the program says what is missing and ends with
// an exit code of its own.
#pragma once

#include <optional>
#include <string>

namespace dbmender {

// None when the program can open its windows: Qt is told to draw elsewhere
// (QT_QPA_PLATFORM names another platform than "xcb"), or the X display that
// DISPLAY names accepts a connection. Otherwise the text that says what is
// missing, naming DISPLAY.
std::optional<std::string> MissingDisplayText();

}  // namespace dbmender
