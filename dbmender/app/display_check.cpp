#include "display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace dbmender {

namespace {

constexpr std::string_view kCannotStart = "Aplikaci Dbmender.exe nelze spustit: ";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::optional<std::string> MissingDisplayText()
{
    const std::string platform = environment("QT_QPA_PLATFORM");
    if (!platform.empty() && platform.rfind("xcb", 0) != 0) return std::nullopt;
    const std::string display = environment("DISPLAY");
    if (display.empty())
        return std::string(kCannotStart) +
               "chybí grafické prostředí, proměnná DISPLAY není nastavena (the program needs an X display: DISPLAY "
               "is not set).";
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (reached) return std::nullopt;
    return std::string(kCannotStart) + "k grafickému prostředí DISPLAY=" + display +
           " se nelze připojit (the X display that DISPLAY names cannot be reached).";
}

}  // namespace dbmender
