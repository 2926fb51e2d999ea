// Small text helpers for turning outside text (server messages, helper
// program output, settings) into safe single-line log and error texts.
#pragma once

#include <string>
#include <string_view>

namespace winplat::mssql {

// `text` with control characters replaced by blanks and cut to `limit`
// characters, so that it cannot forge log lines or flood them.
std::string printable(std::string_view text, std::size_t limit = 200);

// The first non-empty line of a helper's error output, made printable; when
// there is none, "exit code N".
std::string firstLine(std::string_view output, int exitCode);

// ASCII case-insensitive comparison and prefix test.
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// `text` without leading and trailing blanks and tabs.
std::string_view trimmed(std::string_view text);

}  // namespace winplat::mssql
