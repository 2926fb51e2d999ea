// More of the patch flow: the finisher's background picture, the connection
// test of a service that cannot start, and a failing grant on the
// service-pack path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "patch_flow.h"
#include "patch_flow_fixture.h"
#include "program_values.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using dbmender_test::UiEvent;

class PatchFlowPaths : public dbmender_test::PatchFlowFixture {};

TEST_F(PatchFlowPaths, TheFinisherShowsTheWindowWithItsBackgroundPicture)
{
    dbmender::SetProgramCommandLine("/Run=fullupgrade");
    EXPECT_TRUE(ends([] { dbmender::RunFullUpgrade(); }));
    const auto& events = ui.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, UiEvent::Kind::BackgroundPicture);
    EXPECT_EQ(events[1].kind, UiEvent::Kind::Busy);
    EXPECT_EQ(ui.eventsOf(UiEvent::Kind::BackgroundPicture).size(), 1u);
}

TEST_F(PatchFlowPaths, AServiceThatCannotStartStopsTheFlowWithItsText)
{
    // An instance that does not exist cannot be started (0x800706BA).
    dbmender::gstrDataSource = "(local)\\NOSUCH";
    EXPECT_EQ(dbmender::TryDatabaseConection(), "Nepodařilo se spostit databázová služba!");
    EXPECT_NE(log.all().find("\t-2147023174\t"), std::string::npos) << log.all();
}

class ServicePackGrant : public dbmender_test::PatchFlowFixture {
protected:
    void SetUp() override
    {
        PatchFlowFixture::SetUp();
        if (!dbmender::fnIsNTAdmin()) GTEST_SKIP() << "the service-pack path needs an administrator";
        dbmender::SetProgramCommandLine("/SP=SQL2KSP2");
    }

    testsupport::TempFolder folder_;
};

TEST_F(ServicePackGrant, AFailingGrantStopsThePathBeforeTheInstallerWithMessage7)
{
    const std::string ran = folder_.file("installer-ran");
    const std::string installer = folder_.file("setup.sh");
    std::ofstream(installer) << "#!/bin/sh\ntouch '" << ran << "'\n";
    fs::permissions(installer, fs::perms::owner_all);
    // A login without the right to grant logins: the first grant fails.
    dbmender::gstrUID = sqltest::SqlInstanceFixture::plainLogin;
    dbmender::gstrPWD = sqltest::SqlInstanceFixture::plainPassword;

    EXPECT_TRUE(ends([&] { dbmender::DoUpgrade(installer); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
    EXPECT_EQ(ui.messageBoxes().back().number, dbmender::vbCritical);
    EXPECT_FALSE(fs::exists(ran));
    const auto cursor = ui.eventsOf(UiEvent::Kind::WaitCursor);
    ASSERT_FALSE(cursor.empty());
    EXPECT_EQ(cursor.back().number, 0);
    // The first error line is for the grant to the running account, shown in brackets.
    const std::string errorLine = "Dbmender[mdlMain](DoUpgrade)\tRunMDOScript(SQL) ";
    std::string firstError;
    for (const std::string& line : log.texts()) {
        if (line.starts_with(errorLine)) {
            firstError = line;
            break;
        }
    }
    EXPECT_NE(firstError.find("grantlogin"), std::string::npos) << log.all();
    EXPECT_NE(firstError.find("[" + dbmender::fnGetUserName() + "]"), std::string::npos) << log.all();
}

}  // namespace
