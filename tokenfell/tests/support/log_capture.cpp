/*
 * Records what the module's logging writes and gives the lines back without the module name and
 * the line suffix, either whole or as bare messages.
 */
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include "common/logging.h"
#include "common/log_module.h"

namespace tftest {

namespace {

// The line without the module name in front and the "\t(line:n)" suffix.
std::string bare(const std::string& text)
{
    // The prefix comes from the linked module's own identity, and a line without it is kept as it
    // is.
    std::string line = text;
    const std::string module = common::logModuleIdentity().name;
    if (line.compare(0, module.size(), module) == 0)
        line.erase(0, module.size());
    if (const size_t suffix = line.rfind("\t(line:"); suffix != std::string::npos)
        line.erase(suffix);
    return line;
}

// The message after the open scopes ("[cls:n](Method)\t" each).
std::string message(std::string line)
{
    // Strips one "[cls:n](Method)\t" at a time. It stops when the next "](" lies past the next
    // ")\t", so a message that itself starts with '[' stays whole.
    while (!line.empty() && line[0] == '[') {
        const size_t end = line.find(")\t");
        if (end == std::string::npos || line.find("](") > end)
            break;
        line.erase(0, end + 2);
    }
    return line;
}

}  // namespace

LogCapture::LogCapture()
{
    LogPop(0);
    EXPECT_TRUE(LogSetObject(&log_, SysAllocString(u"Tokenfell")));
    log_.lines.clear();  // the build line
}

LogCapture::~LogCapture()
{
    LogPop(0);
    LogReleaseObject();
}

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> result;
    for (const auto& line : log_.lines)
        result.push_back(bare(line.text));
    return result;
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> result;
    for (const auto& line : log_.lines)
        result.push_back(message(bare(line.text)));
    return result;
}

bool LogCapture::contains(std::string_view part) const
{
    for (const auto& line : log_.lines) {
        if (line.text.find(part) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace tftest
