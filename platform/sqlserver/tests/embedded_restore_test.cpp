// Backup files of several sets and restoring one of them: relocation,
// progress, and files that are not what they claim.
#include <gtest/gtest.h>

#include <filesystem>

#include "sqltest/sql_instance.h"
#include "testsupport/files.h"
#include "winplat/sql_embedded.h"

namespace {

namespace fs = std::filesystem;
using winplat::SqlError;
using winplat::SqlErrorKind;
using winplat::SqlRestoreRequest;

std::string checkpointOf(const std::string& database)
{
    return sqltest::sqlInstance().admin(database)->executeWithResults("select chk_value from checkpoints").columnString(1, 1);
}

TEST(EmbeddedBackup, TheHeaderListsTheSetsInOrder)
{
    const auto header = sqltest::sqlInstance().admin()->readBackupHeader(sqltest::sqlInstance().backupFile());
    ASSERT_EQ(header.rowCount(), 3);
    EXPECT_EQ(header.columns()[2], "DatabaseName");
    EXPECT_EQ(header.columnString(3, 3), "cvd");
    EXPECT_EQ(header.columnString(3, 4), "3");
}

TEST(EmbeddedBackup, TheFileListGivesTheLogicalNamesInRowsOneAndTwo)
{
    const auto files = sqltest::sqlInstance().admin()->readFileList(sqltest::sqlInstance().backupFile(), 3);
    ASSERT_EQ(files.rowCount(), 2);
    EXPECT_EQ(files.columnString(1, 1), "cvd");
    EXPECT_EQ(files.columnString(1, 3), "D");
    EXPECT_EQ(files.columnString(2, 1), "cvd_log");
    EXPECT_EQ(files.columnString(2, 3), "L");
}

TEST(EmbeddedRestore, RestoresTheNamedSetWhereItIsToldWithProgressEveryFivePercent)
{
    const fs::path dataDb = fs::path(sqltest::sqlInstance().scratch()) / "DataDB";
    fs::create_directories(dataDb);
    const auto admin = sqltest::sqlInstance().admin();
    SqlRestoreRequest request{"_tmp", sqltest::sqlInstance().backupFile(), 3,
                              {{"cvd", (dataDb / "_tmp.mdf").string()}, {"cvd_log", (dataDb / "_tmp.ldf").string()}},
                              true, 5};
    std::vector<LONG> progress;
    admin->restoreDatabase(request, [&](LONG percent, const std::string& message) {
        progress.push_back(percent);
        EXPECT_EQ(message, std::to_string(percent) + " percent processed.");
    });
    std::vector<LONG> expected;
    for (LONG p = 5; p <= 100; p += 5)
        expected.push_back(p);
    EXPECT_EQ(progress, expected);
    EXPECT_TRUE(fs::exists(dataDb / "_tmp.mdf"));
    EXPECT_EQ(checkpointOf("_tmp"), "set 3");
    EXPECT_EQ(checkpointOf("cvd"), "7");

    // Replacing it with another set keeps its place.
    request.fileNumber = 1;
    request.relocateFiles.clear();
    request.percentCompleteNotification = 30;
    progress.clear();
    admin->restoreDatabase(request, [&](LONG percent, const std::string&) { progress.push_back(percent); });
    EXPECT_EQ(progress, (std::vector<LONG>{30, 60, 90, 100}));
    EXPECT_EQ(checkpointOf("_tmp"), "set 1");
    EXPECT_TRUE(fs::exists(dataDb / "_tmp.mdf"));
    admin->executeImmediate("DROP DATABASE _tmp");
    EXPECT_FALSE(fs::exists(dataDb / "_tmp.mdf"));
}

TEST(EmbeddedRestore, BareFileNamesLandInTheDataFolder)
{
    const auto admin = sqltest::sqlInstance().admin();
    admin->restoreDatabase({"bare", sqltest::sqlInstance().backupFile(), 2, {{"cvd", "bare.mdf"}, {"cvd_log", "bare.ldf"}}, false, 0},
                           {});
    EXPECT_TRUE(fs::exists(winplat::embeddedInstanceFolder("(local)") / "Data" / "bare.mdf"));
    EXPECT_EQ(checkpointOf("bare"), "set 2");
    admin->executeImmediate("DROP DATABASE bare");
}

struct BadRestore {
    const char* name;
    std::string backupContent;  // empty: the good backup file
    SqlRestoreRequest request;
    LONG number;
};

void PrintTo(const BadRestore& c, std::ostream* os) { *os << c.name; }

class EmbeddedRestoreRefuses : public testing::TestWithParam<BadRestore> {};

TEST_P(EmbeddedRestoreRefuses, WithTheRestoreErrorAndNothingChanged)
{
    const auto& c = GetParam();
    SqlRestoreRequest request = c.request;
    request.backupFile = sqltest::sqlInstance().backupFile();
    if (!c.backupContent.empty()) {
        request.backupFile = sqltest::sqlInstance().scratch() + "/bad-" + c.name + ".bak";
        testsupport::writeFile(request.backupFile, c.backupContent);
    }
    try {
        sqltest::sqlInstance().admin()->restoreDatabase(request, {});
        ADD_FAILURE() << "restored";
    } catch (const SqlError& error) {
        EXPECT_EQ(error.kind(), SqlErrorKind::restoreFailed) << error.what();
        EXPECT_EQ(error.dmoNumber(), winplat::SQLDMO_E_RESTORE);
        EXPECT_EQ(error.message().number, c.number) << error.what();
    }
    EXPECT_EQ(checkpointOf("cvd"), "7");
    EXPECT_FALSE(fs::exists(winplat::embeddedInstanceFolder("(local)") / "Data" / "victim.mdf"));
}

std::string goodBackup() { return testsupport::readFile(sqltest::sqlInstance().backupFile()); }

std::string withFlippedByte(std::size_t fromEnd)
{
    std::string content = goodBackup();
    content[content.size() - fromEnd] ^= 0x40;
    return content;
}

std::vector<BadRestore> badRestores()
{
    const std::string good = goodBackup();
    return {
        {"NotABackup", std::string(300, 'x'), {"victim", "", 1, {}, false, 5}, 3241},
        {"Truncated", good.substr(0, good.size() - 100), {"victim", "", 3, {}, false, 5}, 3241},
        {"DamagedData", withFlippedByte(100), {"victim", "", 3, {}, false, 5}, 3183},
        {"SetBeyondTheFile", "", {"victim", "", 4, {}, false, 5}, 4305},
        {"SetZero", "", {"victim", "", 0, {}, false, 5}, 4305},
        {"UnknownLogicalName", "", {"victim", "", 1, {{"nosuch", "victim.mdf"}}, false, 5}, 3234},
        {"ExistingWithoutReplace", "", {"cvd", "", 1, {}, false, 5}, 3154},
        {"AnotherDatabasesFile", "", {"victim", "", 1, {{"cvd", "cvd.mdf"}}, true, 5}, 1834},
        {"MissingFolder", "", {"victim", "", 1, {{"cvd", "/nonexistent/folder/v.mdf"}}, false, 5}, 5133},
        {"BadName", "", {"../victim", "", 1, {}, false, 5}, 15006},
        {"OntoTheCatalog", "", {"victim", "", 1, {{"cvd", "../master.db"}}, true, 5}, 1834},
        {"OntoAnExistingFileWithoutReplace", "", {"victim", "", 1, {{"cvd", "../service.state"}}, false, 5}, 1834},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, EmbeddedRestoreRefuses, testing::ValuesIn(badRestores()),
                         [](const testing::TestParamInfo<BadRestore>& info) { return info.param.name; });

TEST(EmbeddedRestoreRefuses, AMissingBackupFile)
{
    try {
        sqltest::sqlInstance().admin()->readBackupHeader(sqltest::sqlInstance().scratch() + "/none.bak");
        ADD_FAILURE() << "read";
    } catch (const SqlError& error) {
        EXPECT_EQ(error.dmoNumber(), winplat::SQLDMO_E_RESTORE);
        EXPECT_EQ(error.message().number, 3201);
    }
}

}  // namespace
