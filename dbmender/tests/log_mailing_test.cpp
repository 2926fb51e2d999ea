// Log mailing: the shrinking of a log to its elements, and the mail through a
// recording xdg-email put first on PATH, with the archive the client's
// archive component writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "log_capture.h"
#include "log_mailing.h"
#include "patch_instance.h"
#include "program_error.h"
#include "program_values.h"
#include "recording_ui.h"
#include "script_runner.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using dbmender_test::LogCapture;
using dbmender_test::patchInstance;
using dbmender_test::RecordingUserInterface;

class LogMailing : public testing::Test {
protected:
    void SetUp() override { patchInstance().use(); }

    std::string logFile(const std::string& name) const
    {
        return patchInstance().clientFolder() + "/log/" + name;
    }
    // xdg-email replaced by a script that records its arguments and ends with `exitCode`.
    std::string recordingMailer(int exitCode)
    {
        fs::create_directories(tools_.path() / "bin");
        const std::string program = (tools_.path() / "bin" / "xdg-email").string();
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record() << "'\nexit " << exitCode
                               << "\n";
        fs::permissions(program, fs::perms::owner_all);
        return (tools_.path() / "bin").string();
    }
    std::string record() const { return (tools_.path() / "record").string(); }

    RecordingUserInterface ui;
    LogCapture log;
    testsupport::TempFolder tools_;
};

TEST_F(LogMailing, ShrinkKeepsOnlyCompleteElements)
{
    struct Case {
        const char* name;
        std::string log;
        std::string shrunk;
    };
    const Case cases[] = {
        {"no element", "plain line\r\nanother\r\n", "<ROOT>\r\n</ROOT>\r\n"},
        {"element over three lines", "<a\r\n b='1'\r\n/>\r\n", "<ROOT>\r\n<a b='1'/>\r\n</ROOT>\r\n"},
        {"one-line element then lines", "  <x v='2'/>\r\nafter\r\n<y/>\r\n",
         "<ROOT>\r\n  <x v='2'/>\r\n<y/>\r\n</ROOT>\r\n"},
        {"tabs removed", "<t\tx='1'\t/>\r\n", "<ROOT>\r\n<tx='1'/>\r\n</ROOT>\r\n"},
        {"element cut off by the end", "<a/>\r\n<b\r\nc='1'", "<ROOT>\r\n<a/>\r\n</ROOT>\r\n"},
    };
    for (const Case& c : cases) {
        const std::string path = logFile("shrink.log");
        std::ofstream(path, std::ios::binary) << c.log;
        dbmender::ShrinkLogFile(path);
        EXPECT_EQ(testsupport::readFile(path), c.shrunk) << c.name;
        EXPECT_FALSE(fs::exists(path + "_tmp"));
    }
    EXPECT_EQ(ui.eventsOf(dbmender_test::UiEvent::Kind::ProgressText).back().text,
              "Probiha zmensovani velikosti souboru --> 11");  // 15 bytes less the 4 of "<a/>"
}

TEST_F(LogMailing, ShrinkNeverWritesThroughALinkBesideTheLog)
{
    const std::string path = logFile("shrink.log");
    std::ofstream(path, std::ios::binary) << "<a/>\r\n";
    const fs::path outside = tools_.path() / "outside.txt";
    testsupport::writeFile(outside, "outside");
    fs::create_symlink(outside, path + "_tmp");
    EXPECT_THROW(dbmender::ShrinkLogFile(path), dbmender::ProgramError);
    EXPECT_EQ(testsupport::readFile(outside), "outside");
    EXPECT_EQ(testsupport::readFile(path), "<a/>\r\n");
}

// The shrunk log is mailed: a link at the log's name is not read through (it
// may point at another user's file), and the file it points at is left alone.
TEST_F(LogMailing, ShrinkNeverReadsThroughALinkAtTheLog)
{
    const std::string path = logFile("shrink.log");
    fs::remove(path);
    const fs::path outside = tools_.path() / "outside.txt";
    testsupport::writeFile(outside, "<secret/>\r\n");
    fs::create_symlink(outside, path);
    EXPECT_THROW(dbmender::ShrinkLogFile(path), dbmender::ProgramError);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(testsupport::readFile(outside), "<secret/>\r\n");
    EXPECT_FALSE(fs::exists(path + "_tmp"));
    fs::remove(path);
}

TEST_F(LogMailing, SendLogZipsTheLogAndOpensAMailToParameter120)
{
    std::ofstream(logFile("patch_991231.log")) << "output of the run\r\n";
    const testsupport::ScopedEnv path("PATH", recordingMailer(0) + ":" + std::getenv("PATH"));
    EXPECT_EQ(dbmender::SendLog("patch_991231"), std::optional<bool>(true));
    EXPECT_TRUE(fs::exists(logFile("patch_991231.zip")));
    EXPECT_EQ(testsupport::readFile(record()),
              std::string("--subject\n") + dbmender::kLogMailSubject + "\n--attach\n" + logFile("patch_991231.zip") +
                  "\n" + dbmender_test::PatchInstance::mailRecipient + "\n");
    EXPECT_TRUE(ui.messageBoxes().empty());
}

// The recipient comes from the database: one that xdg-email would read as an
// option, or as a mailto URI (whose attach, cc and bcc fields it passes on to
// the mail program), is left out.
TEST_F(LogMailing, ARecipientThatLooksLikeAnOptionOrAUriIsLeftOut)
{
    std::ofstream(logFile("patch_991231.log")) << "output\r\n";
    const testsupport::ScopedEnv path("PATH", recordingMailer(0) + ":" + std::getenv("PATH"));
    for (const char* recipient : {"--attach=/etc/passwd", "mailto:help@example.com?attach=/etc/passwd",
                                  "MailTo:help@example.com?attach=/etc/passwd"}) {
        patchInstance().queryClient(std::string("UPDATE parameters SET par_value = '") + recipient +
                                    "' WHERE param_id = 120");
        const auto sent = dbmender::SendLog("patch_991231");
        EXPECT_EQ(sent, std::optional<bool>(true)) << recipient;
        EXPECT_EQ(testsupport::readFile(record()).find("/etc/passwd"), std::string::npos) << recipient;
    }
    patchInstance().queryClient(std::string("UPDATE parameters SET par_value = '") +
                                dbmender_test::PatchInstance::mailRecipient + "' WHERE param_id = 120");
}

TEST_F(LogMailing, AMissingOrFailingMailProgramTellsTheUserAndGivesNoValue)
{
    std::ofstream(logFile("patch_991231.log")) << "output\r\n";
    testsupport::TempFolder empty;
    for (const std::string& searchPath : {empty.path().string(), recordingMailer(3)}) {
        ui.clear();
        const testsupport::ScopedEnv path("PATH", searchPath);
        EXPECT_EQ(dbmender::SendLog("patch_991231"), std::nullopt);
        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "chyba připojení k mailu");
    }
}

TEST_F(LogMailing, APatchRunWithZAndRShrinksMailsAndRemovesItsLog)
{
    std::ofstream(patchInstance().clientFolder() + "/patch.sql") << "SELECT 1;\r\n";
    dbmender::SetProgramCommandLine("-z -r");
    const testsupport::ScopedEnv path("PATH", recordingMailer(0) + ":" + std::getenv("PATH"));
    EXPECT_TRUE(dbmender::RunPatch("cvd"));
    const std::string log = dbmender::TodayOutputLogPath();
    EXPECT_FALSE(fs::exists(log));
    const std::string archive = log.substr(0, log.size() - 4) + ".zip";
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_NE(testsupport::readFile(record()).find(archive), std::string::npos);
}

// A run that passes midnight mails the log it wrote: the log's name is fixed
// once, at the start, and the mail's name is taken from it.
TEST_F(LogMailing, ARunThatPassesMidnightMailsTheLogItWrote)
{
    std::ofstream(patchInstance().clientFolder() + "/patch.sql")
        << "SELECT 1;\r\n" << dbmender_test::kGo << "\r\nSELECT 2;\r\n" << dbmender_test::kGo << "\r\n";
    dbmender::SetProgramCommandLine("-z");
    const testsupport::ScopedEnv path("PATH", recordingMailer(0) + ":" + std::getenv("PATH"));
    std::string log;
    {
        // Fourteen hours ahead of UTC at the start, twelve behind once the
        // blocks run: the local date is another one whatever the hour.
        const testsupport::ScopedEnv zone("TZ", std::string("XXX-14"));
        ::tzset();
        log = dbmender::TodayOutputLogPath();
        ui.onEvent([](const dbmender_test::UiEvent& event) {
            if (event.kind == dbmender_test::UiEvent::Kind::ProgressBarWidth) {
                ::setenv("TZ", "YYY+12", 1);
                ::tzset();
            }
        });
        EXPECT_TRUE(dbmender::RunPatch("cvd"));
        ui.onEvent({});
        EXPECT_NE(dbmender::TodayOutputLogPath(), log);
    }
    ::tzset();  // the time zone as it was
    const std::string archive = log.substr(0, log.size() - 4) + ".zip";
    EXPECT_TRUE(fs::exists(archive)) << archive;
    EXPECT_FALSE(fs::exists(log));
    EXPECT_NE(testsupport::readFile(record()).find(archive), std::string::npos);
}

}  // namespace
