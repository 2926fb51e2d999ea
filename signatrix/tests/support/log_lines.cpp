/*
 * Splits recorded log lines into their innermost scope and their message, then filters them:
 * messagesIn by a scope suffix, scopesOpened by the message "begin".
 */
#include "support/log_lines.h"

namespace sxtest {

namespace {

struct SplitLine {
    std::string scope;    // the innermost scope ("" when none)
    std::string message;
};

// For "Signatrix[clsPKCS7:3](AddMessage)\tbegin\t(line:12)" the suffix goes and the message is
// "begin". The only scope, stripped of "Signatrix" before its bracket, is
// "[clsPKCS7:3](AddMessage)".
SplitLine split(std::string line)
{
    // Drop the "\t(line:n)" suffix.
    if (const size_t suffix = line.rfind("\t(line:"); suffix != std::string::npos && line.back() == ')')
        line.erase(suffix);
    SplitLine parts;
    // A line without a tab is all message, with an empty scope.
    const size_t lastTab = line.rfind('\t');
    parts.message = lastTab == std::string::npos ? line : line.substr(lastTab + 1);
    const std::string scopes = lastTab == std::string::npos ? std::string() : line.substr(0, lastTab);
    const size_t innerTab = scopes.rfind('\t');
    // Only the scope just before the message is kept; outer scopes are dropped.
    parts.scope = innerTab == std::string::npos ? scopes : scopes.substr(innerTab + 1);
    // The first scope carries the module name in front of it.
    if (const size_t bracket = parts.scope.find('['); bracket != std::string::npos)
        parts.scope.erase(0, bracket);
    return parts;
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::vector<std::string> messagesIn(const common::testing::RecordingLog& log, std::string_view scope)
{
    std::vector<std::string> messages;
    for (const auto& line : log.lines) {
        const SplitLine parts = split(line.text);
        // A suffix match, so an empty scope matches every line.
        if (endsWith(parts.scope, scope))
            messages.push_back(parts.message);
    }
    return messages;
}

std::vector<std::string> scopesOpened(const common::testing::RecordingLog& log)
{
    std::vector<std::string> scopes;
    for (const auto& line : log.lines) {
        const SplitLine parts = split(line.text);
        if (parts.message == "begin")
            scopes.push_back(parts.scope);
    }
    return scopes;
}

}  // namespace sxtest
