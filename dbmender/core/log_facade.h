// The patch program's only way to the logger object (_ICLog): it holds the
// logger, registers the program on it, writes the version line, and offers
// the writers every procedure uses. Each line begins with the module name
// given to InitLog directly followed by the procedure's tag, e.g.
// "Dbmender[mdlMain](Main)", then a TAB and the text.
//
// The writers return the logger's flag, or false when no logger is held or
// the call failed; none of them throws. The database password (gstrPWD)
// never reaches the logger: every occurrence of it in a line or an argument
// is written as "#hash#", and an argument made with LogArg::secret() is
// written as "#hash#" whatever it holds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "keyvance/iclog.h"
#include "winplat/comptr.h"

namespace dbmender {

// Log levels.
inline constexpr LONG kLogNotice = 0;  // the one notice that the patch is being applied
inline constexpr LONG kLogInfo = 1;
inline constexpr LONG kLogError = 2;
inline constexpr LONG kLogDetail = 3;

// The prefix of the program's log files ("<prefix><YYYYMMDD>.log").
inline constexpr const char* kProgramLogPrefix = "QX_patch_";

// What a masked secret is written as.
inline constexpr std::string_view kMaskedSecret = "#hash#";

// One argument of an entry line: a text, a number or a Boolean, or a secret
// that is never written.
class LogArg {
public:
    LogArg(std::string_view text) : value_(std::string(text)) {}
    LogArg(const char* text) : value_(std::string(text ? text : "")) {}
    LogArg(const std::string& text) : value_(text) {}
    LogArg(bool flag) : value_(flag) {}
    template <class Integer>
        requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
    LogArg(Integer number) : value_(static_cast<std::int64_t>(number))
    {
    }
    LogArg(double number) : value_(number) {}

    static LogArg secret() { return LogArg(Secret{}); }

    struct Secret {};
    using Value = std::variant<std::string, std::int64_t, bool, double, Secret>;
    const Value& value() const noexcept { return value_; }

private:
    explicit LogArg(Secret secret) : value_(secret) {}
    Value value_;
};
using LogArgs = std::vector<LogArg>;

// Takes a new logger (or none). True when one is now held. With none (and an
// empty name) the program closes its log. The first InitLog that finds no
// logger held writes the version line at level 1.
bool InitLog(winplat::ComPtr<_ICLog> logger, std::string_view moduleName);
// The held logger, or none; handed to the crypto objects and components.
winplat::ComPtr<_ICLog> GetLogObject();
bool IsLogActive() noexcept;

// One message line: module + tag + TAB + text, at `level`.
bool LogMessage(std::string_view tag, std::string_view text, LONG level) noexcept;
// One entry line: module + tag + TAB, then the arguments as the logger
// formats them.
bool LogProcEntry(std::string_view tag, const LogArgs& args = {}) noexcept;
// One error line about the pending error (CurrentError: the exception being
// handled, else none): module + tag + TAB + text + TAB + number + TAB +
// source + TAB + description, then TAB + extra when extra is not empty; level 2.
bool LogError(std::string_view tag, std::string_view text = {}, std::string_view extra = {}) noexcept;

}  // namespace dbmender
