// The crypto servers' logging module writing through the real logger object:
// the build line, the lines as they land in the file, and the logger's
// reference count after the module lets go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log_module.h"
#include "common/log_object.h"
#include "common/logging.h"
#include "common/method_frame.h"
#include "logger_fixture.h"

// Drives the module through both ways of taking a logger: putLogObject, and LogSetObject with
// LogReleaseObject. Each test then reads the fixture's log file back, split into module, level and
// text, and compares the lines in order. Reference counts are sampled around each step, showing
// that the module holds one reference while a logger is set and none afterwards. The module name
// declared here is "Cryptalon", so every expected text begins with it, and the build line carries
// this file's build stamp.
COMMON_LOG_MODULE("Cryptalon");

namespace qxlog_test {
namespace {

// The logger's reference count, read through AddRef and Release.
ULONG referencesOf(IUnknown* object)
{
    // Release gives the count left after it, which is the count from before AddRef, so taking the
    // reading leaves the count as it was.
    object->AddRef();
    return object->Release();
}

TEST_F(LoggerTest, LoggingModuleWritesBuildLineAndFramedLinesIntoTheFile)
{
    const ULONG before = referencesOf(logger.get());
    ASSERT_EQ(common::putLogObject(logger.get()), S_OK);
    EXPECT_EQ(referencesOf(logger.get()), before + 1);

    LONG status = -1;
    // The frame's begin and end lines are expected to end with the line number of the runStMethod
    // call on the next line, so these two lines must stay together.
    const LONG frameLine = __LINE__ + 1;
    common::runStMethod({"clsBaltimore", 3}, "ConvertNumber", &status, {{"pVal", &status}}, [](auto&) { return S_OK; });
    // No scope is open here, so the message follows the module name directly, and the LF in the
    // detail becomes the TAB seen in "first\tsecond".
    LogWriteError("catch error - ", "first\nsecond", 77);

    EXPECT_EQ(common::putLogObject(nullptr), S_OK);
    EXPECT_EQ(referencesOf(logger.get()), before) << "the module gave its reference back";
    // With no logger set the line is dropped and false is returned, which is why the file holds
    // exactly four lines.
    EXPECT_FALSE(LogWrite("dropped", kLogLevelDetail, 1));

    std::vector<std::string> texts;
    std::vector<std::string> levels;
    for (const auto& line : readLines(logFile())) {
        const LineFields fields = splitLine(line);
        EXPECT_EQ(fields.module, "Cryptalon");
        levels.push_back(fields.level);
        texts.push_back(fields.text);
    }
    const auto& identity = common::logModuleIdentity();
    const std::string suffix = "\t(line:" + std::to_string(frameLine) + ")";
    EXPECT_THAT(levels, ::testing::ElementsAre("1", "3", "3", "3"));
    EXPECT_THAT(texts, ::testing::ElementsAre(
                           std::string("Cryptalon (Build:") + identity.buildDate + " " + identity.buildTime + ")",
                           "Cryptalon[clsBaltimore:3](ConvertNumber)\tbegin" + suffix,
                           "Cryptalon[clsBaltimore:3](ConvertNumber)\tend" + suffix,
                           "Cryptaloncatch error - first\tsecond\t(line:77)"));
}

TEST_F(LoggerTest, BuildLineOnlyFromNoLoggerToALoggerAndReferencesComeBack)
{
    const ULONG before = referencesOf(logger.get());
    EXPECT_TRUE(LogSetObject(logger.get(), SysAllocString(u"Cryptalon")));
    // The module already had a logger, so no build line is written, and the count stays one above
    // its starting value rather than two.
    EXPECT_TRUE(LogSetObject(logger.get(), SysAllocString(u"Cryptalon"))) << "the same logger again: no build line";
    EXPECT_EQ(referencesOf(logger.get()), before + 1) << "the module holds one reference";
    EXPECT_FALSE(LogSetObject(nullptr, SysAllocString(u"Cryptalon")));
    EXPECT_EQ(referencesOf(logger.get()), before);
    EXPECT_TRUE(LogSetObject(logger.get(), SysAllocString(u"Cryptalon"))) << "after NULL: a second build line";
    // A negative line number leaves out the "\t(line:n)" suffix, as the third expected line shows.
    LogWrite("bez cisla radku", kLogLevelDetail, -1);
    // A NULL detail adds nothing after the message, and only the line suffix follows.
    LogWriteError(SysAllocString(u"parametr pVal je NULL"), nullptr, 5);
    EXPECT_TRUE(LogReleaseObject());
    EXPECT_EQ(referencesOf(logger.get()), before);

    std::vector<std::string> lines;
    for (const auto& line : readLines(logFile())) {
        const LineFields fields = splitLine(line);
        lines.push_back(fields.level + " " + fields.text);
    }
    const auto& identity = common::logModuleIdentity();
    const std::string buildLine = std::string("1 Cryptalon (Build:") + identity.buildDate + " " + identity.buildTime + ")";
    // There are two build lines, from the first set and from the set after NULL, and none from the
    // repeated set.
    EXPECT_THAT(lines, ::testing::ElementsAre(buildLine, buildLine, "3 Cryptalonbez cisla radku",
                                              "3 Cryptalonparametr pVal je NULL\t(line:5)"));
}

}  // namespace
}  // namespace qxlog_test
