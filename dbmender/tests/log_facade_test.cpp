// The logging facade against the real logger object writing a file.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "log_facade.h"
#include "program_error.h"
#include "program_values.h"

namespace {

using dbmender::InitLog;
using dbmender::IsLogActive;
using dbmender::LogArg;
using dbmender::LogError;
using dbmender::LogMessage;
using dbmender::LogProcEntry;
using dbmender_test::LogCapture;

// The version line that a new LogCapture's logger writes first. Tests compare lines[0] against it,
// and the first test compares the whole captured text list against it.
const std::string kVersionLine = "Dbmender verze 1.6.135 (/SP=SQL2KSP2 /Run=\"fullupgrade\" /DBVER=\"1521;1900\")";

TEST(LogFacade, WritersWithoutLoggerReturnFalseAndWriteNothing)
{
    // This asserts that no logger is left over from another test, so the three writers below meet
    // no active log and each returns false rather than writing.
    ASSERT_FALSE(IsLogActive());
    EXPECT_FALSE(LogMessage("[mdlMain](Main)", "text", 1));
    EXPECT_FALSE(LogProcEntry("[mdlMain](Main)", {"a"}));
    EXPECT_FALSE(LogError("[mdlMain](Main)", "text", "extra"));

    // Constructing the capture makes the log active, and its logger writes the version line before
    // any caller's line.
    LogCapture capture;
    ASSERT_TRUE(IsLogActive());
    // InitLog with a null logger returns false and still ends the active log, as the next two
    // checks show.
    EXPECT_FALSE(InitLog(nullptr, ""));
    EXPECT_FALSE(IsLogActive());
    EXPECT_FALSE(dbmender::GetLogObject());
    // Once the log has ended, all three writers refuse again, so the capture holds only the
    // version line written at construction.
    EXPECT_FALSE(LogMessage("[mdlMain](Main)", "after close", 1));
    EXPECT_FALSE(LogProcEntry("[mdlMain](Main)"));
    EXPECT_FALSE(LogError("[mdlMain](Main)"));
    EXPECT_EQ(capture.texts(), std::vector<std::string>{kVersionLine});
}

TEST(LogFacade, VersionLineOnlyOnTheFirstLoggerAndNewHandleOnTheSecond)
{
    LogCapture capture;
    // This line goes to the capture's first logger. InitLog then switches to a second logger from
    // the same capture and returns true.
    EXPECT_TRUE(LogMessage("[mdlMain](Main)", "one", 3));
    EXPECT_TRUE(InitLog(capture.newLogger(), "Dbmender"));
    EXPECT_TRUE(LogMessage("[mdlMain](Main)", "two", 3));

    const auto lines = capture.lines();
    // There are three lines and not four: the second logger adds no second version line, only
    // "two" after "one".
    ASSERT_EQ(lines.size(), 3u) << capture.all();
    EXPECT_EQ(lines[0].text, kVersionLine);
    EXPECT_EQ(lines[0].level, 1);
    // A message line is the module name "Dbmender" glued to the procedure tag, then a tab, then
    // the text.
    EXPECT_EQ(lines[1].text, "Dbmender[mdlMain](Main)\tone");
    EXPECT_EQ(lines[2].text, "Dbmender[mdlMain](Main)\ttwo");
    // The second logger registered the module anew: its lines carry that name.
    EXPECT_NE(capture.all().find("\tDbmender\tDbmender[mdlMain](Main)\ttwo"), std::string::npos) << capture.all();
}

TEST(LogFacade, MessageAndEntryLines)
{
    LogCapture capture;
    EXPECT_TRUE(LogMessage("[clsLogin](Login)", "Prihlaseni", 2));
    // Entry arguments are joined with ", ": strings in double quotes, numbers plain, and a bool as
    // True.
    EXPECT_TRUE(LogProcEntry("[mdlMain](MakeDir)", {"/tmp/a b/", 42, true}));
    // With no arguments the entry line still ends in its tab separator, as lines[3] shows.
    EXPECT_TRUE(LogProcEntry("[mdlMain](Main)"));

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u) << capture.all();
    EXPECT_EQ(lines[1].text, "Dbmender[clsLogin](Login)\tPrihlaseni");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[2].text, "Dbmender[mdlMain](MakeDir)\t\"/tmp/a b/\", 42, True");
    EXPECT_EQ(lines[3].text, "Dbmender[mdlMain](Main)\t");
}

TEST(LogFacade, ErrorLinesReadThePendingError)
{
    LogCapture capture;
    try {
        throw dbmender::ProgramError(53, "File not found");
    } catch (...) {
        // With no text, the error line holds, after the tag, an empty text field, the error
        // number, the source, which is "Dbmender" here because the error gave none, and the
        // description.
        EXPECT_TRUE(LogError("[mdlMain](ReadFromFile)"));
        // The text fills the field after the tag, and the extra value is added as a last
        // tab-separated field.
        EXPECT_TRUE(LogError("[mdlMain](ReadFromFile)", "text", "extra"));
    }
    try {
        throw dbmender::ProgramError(dbmender::vbObjectError, "Unsupported ValueType", "Source");
    } catch (const dbmender::ProgramError&) {
        // vbObjectError is logged as -2147221504, and the error's own source "Source" replaces the
        // module name.
        LogError("[mdlRegistry](GetRegValue)");
    }
    // Outside any catch there is no pending error: number 0 and empty source and description, yet
    // LogError still returns true.
    EXPECT_TRUE(LogError("[mdlLibrary](GetComputerName)", "##HOST##:84"));

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u) << capture.all();
    EXPECT_EQ(lines[1].text, "Dbmender[mdlMain](ReadFromFile)\t\t53\tDbmender\tFile not found");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[2].text, "Dbmender[mdlMain](ReadFromFile)\ttext\t53\tDbmender\tFile not found\textra");
    EXPECT_EQ(lines[3].text, "Dbmender[mdlRegistry](GetRegValue)\t\t-2147221504\tSource\tUnsupported ValueType");
    EXPECT_EQ(lines[4].text, "Dbmender[mdlLibrary](GetComputerName)\t##HOST##:84\t0\t\t");
}

TEST(LogFacade, DatabasePasswordNeverReachesTheLog)
{
    LogCapture capture;
    // The global password set here is what the facade masks as #hash#.
    dbmender::gstrPWD = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
    const std::string connection = "User ID=sa;Password=" + dbmender::gstrPWD + ";Data Source=(local)";
    // The password is masked both as a whole argument and inside the connection string.
    // LogArg::secret() is also shown as #hash#.
    LogProcEntry("[frmMain](RunMDOScript)", {"sa", dbmender::gstrPWD, connection, LogArg::secret()});
    LogMessage("[mdlMain](OSQL_Exec)", "osql -P " + dbmender::gstrPWD, 3);
    try {
        throw dbmender::ProgramError(1, "login failed for " + dbmender::gstrPWD);
    } catch (...) {
        LogError("[clsLogin](Login)", connection);
    }
    const std::string password = dbmender::gstrPWD;
    // The copy is kept for the search below, and the global is cleared so later tests run with no
    // password set.
    dbmender::gstrPWD.clear();

    const std::string all = capture.all();
    // The password must appear nowhere in the full capture, which includes the error line written
    // from the catch.
    EXPECT_EQ(all.find(password), std::string::npos) << all;
    const auto lines = capture.texts();
    ASSERT_EQ(lines.size(), 4u) << all;
    EXPECT_EQ(lines[1],
              "Dbmender[frmMain](RunMDOScript)\t\"sa\", \"#hash#\", \"User ID=sa;Password=#hash#;Data "
              "Source=(local)\", \"#hash#\"");
    EXPECT_EQ(lines[2], "Dbmender[mdlMain](OSQL_Exec)\tosql -P #hash#");
}

}  // namespace
