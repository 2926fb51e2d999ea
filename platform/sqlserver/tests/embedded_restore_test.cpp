// Backup files of several sets and restoring one of them: relocation,
// progress, and files that are not what they claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "sqltest/sql_instance.h"
#include "testsupport/files.h"
#include "winplat/sql_embedded.h"

namespace {

namespace fs = std::filesystem;
using winplat::SqlError;
using winplat::SqlErrorKind;
using winplat::SqlRestoreRequest;

// Runs the query through an administrator connection to `database` and returns row 1, column 1
// (rows and columns count from one). The tests use it to tell which backup set a database came
// from, and that cvd still holds "7" after every restore or drop.
std::string checkpointOf(const std::string& database)
{
    return sqltest::sqlInstance().admin(database)->executeWithResults("select chk_value from checkpoints").columnString(1, 1);
}

// The shared backup file holds three sets. columns() is indexed from zero, while columnString
// counts from one, so columns()[2] names the same column that columnString reads as column 3.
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
    // The file list of set 3 gives one row per file. Column 1 holds the logical names that
    // relocateFiles keys on below, and column 3 holds "D" for the data file or "L" for the log
    // file.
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
    // Restores set 3 as "_tmp", moving both logical files into the scratch DataDB folder. The flag
    // is true, as the cases below that name an existing database need, and a progress message
    // comes every 5 percent.
    SqlRestoreRequest request{"_tmp", sqltest::sqlInstance().backupFile(), 3,
                              {{"cvd", (dataDb / "_tmp.mdf").string()}, {"cvd_log", (dataDb / "_tmp.ldf").string()}},
                              true, 5};
    // Collects every percent the restore reports, so the whole sequence can be compared
    // afterwards.
    std::vector<LONG> progress;
    admin->restoreDatabase(request, [&](LONG percent, const std::string& message) {
        progress.push_back(percent);
        EXPECT_EQ(message, std::to_string(percent) + " percent processed.");
    });
    // Builds 5, 10, …, 100, which is twenty entries, one for each step of 5.
    std::vector<LONG> expected;
    for (LONG p = 5; p <= 100; p += 5)
        expected.push_back(p);
    EXPECT_EQ(progress, expected);
    EXPECT_TRUE(fs::exists(dataDb / "_tmp.mdf"));
    // Only the restored copy holds set 3's checkpoint; the client database cvd keeps its own "7".
    EXPECT_EQ(checkpointOf("_tmp"), "set 3");
    EXPECT_EQ(checkpointOf("cvd"), "7");

    // Replacing it with another set keeps its place.
    request.fileNumber = 1;
    request.relocateFiles.clear();
    // With 30 percent steps the reports are 30, 60 and 90, and then 100 is still reported at the
    // end.
    request.percentCompleteNotification = 30;
    progress.clear();
    admin->restoreDatabase(request, [&](LONG percent, const std::string&) { progress.push_back(percent); });
    EXPECT_EQ(progress, (std::vector<LONG>{30, 60, 90, 100}));
    EXPECT_EQ(checkpointOf("_tmp"), "set 1");
    EXPECT_TRUE(fs::exists(dataDb / "_tmp.mdf"));
    // Dropping the database removes the file the restore made under DataDB.
    admin->executeImmediate("DROP DATABASE _tmp");
    EXPECT_FALSE(fs::exists(dataDb / "_tmp.mdf"));
}

TEST(EmbeddedRestore, BareFileNamesLandInTheDataFolder)
{
    const auto admin = sqltest::sqlInstance().admin();
    // Relocations given as bare file names resolve inside the instance's Data folder. A
    // notification step of 0 with an empty callback asks for no progress.
    admin->restoreDatabase({"bare", sqltest::sqlInstance().backupFile(), 2, {{"cvd", "bare.mdf"}, {"cvd_log", "bare.ldf"}}, false, 0},
                           {});
    EXPECT_TRUE(fs::exists(winplat::embeddedInstanceFolder("(local)") / "Data" / "bare.mdf"));
    EXPECT_EQ(checkpointOf("bare"), "set 2");
    admin->executeImmediate("DROP DATABASE bare");
}

// A file outside the instance that a link or a stray file may lead to.
struct OutsideFile {
    fs::path path;
    std::string content = "not to be touched";
};

// Creates the file under scratch/outside and leaves it readable by its owner only. A write through
// a link then fails, and the later content checks catch any replacement.
OutsideFile outsideFile(const std::string& name)
{
    OutsideFile file{fs::path(sqltest::sqlInstance().scratch()) / "outside" / name};
    fs::create_directories(file.path.parent_path());
    testsupport::writeFile(file.path, file.content);
    fs::permissions(file.path, fs::perms::owner_read);
    return file;
}

fs::path clientDatabaseFile() { return winplat::embeddedInstanceFolder("(local)") / "Data" / "cvd.mdf"; }

// Builds the request of the first restore test: set 3 as "_tmp" into dataDb, flag true, progress
// every 5 percent.
SqlRestoreRequest trialInto(const fs::path& dataDb)
{
    return {"_tmp", sqltest::sqlInstance().backupFile(), 3,
            {{"cvd", (dataDb / "_tmp.mdf").string()}, {"cvd_log", (dataDb / "_tmp.ldf").string()}}, true, 5};
}

struct LinkedTarget {
    const char* name;
    // Puts the link (or other entry) into the trial's data folder; false
    // when this file system cannot make it.
    std::function<bool(const fs::path& dataDb, const fs::path& outside)> arrange;
    // The message number the restore must fail with.
    LONG number;  // 0: the restore succeeds
};

void PrintTo(const LinkedTarget& c, std::ostream* os) { *os << c.name; }

class EmbeddedRestoreTarget : public testing::TestWithParam<LinkedTarget> {};

// A restore writes and a drop deletes only regular files that it makes
// itself: never through a link, never another database's file, whatever
// the spelling of its path.
TEST_P(EmbeddedRestoreTarget, NeverWritesOrDeletesThroughALink)
{
    // Each case gets its own DataDB-<name> folder and outside file, so entries left behind by one
    // case never meet another.
    const auto& c = GetParam();
    const fs::path dataDb = fs::path(sqltest::sqlInstance().scratch()) / (std::string("DataDB-") + c.name);
    fs::create_directories(dataDb);
    const OutsideFile outside = outsideFile(c.name);
    // A case whose entry this file system cannot make is skipped rather than passed.
    if (!c.arrange(dataDb, outside.path))
        GTEST_SKIP() << "this file system cannot make the entry";
    const auto admin = sqltest::sqlInstance().admin();
    // Either outcome is checked. Success is allowed only when the case expects 0, and a failure
    // must carry the case's number and the restoreFailed kind.
    try {
        admin->restoreDatabase(trialInto(dataDb), {});
        EXPECT_EQ(c.number, 0) << "restored";
        EXPECT_EQ(checkpointOf("_tmp"), "set 3");
        admin->executeImmediate("DROP DATABASE _tmp");
        EXPECT_FALSE(fs::exists(dataDb / "_tmp.mdf"));
    } catch (const SqlError& error) {
        EXPECT_EQ(error.message().number, c.number) << error.what();
        EXPECT_EQ(error.kind(), SqlErrorKind::restoreFailed) << error.what();
    }
    // The outside file and cvd are checked again after DROP DATABASE IF EXISTS, because a drop
    // could also delete or write through the link.
    EXPECT_EQ(testsupport::readFile(outside.path), outside.content);
    EXPECT_EQ(checkpointOf("cvd"), "7");
    admin->executeImmediate("DROP DATABASE IF EXISTS _tmp");
    EXPECT_EQ(testsupport::readFile(outside.path), outside.content);
    EXPECT_EQ(checkpointOf("cvd"), "7");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbeddedRestoreTarget,
    testing::Values(
        LinkedTarget{"TargetLinksOutside",
                     [](const fs::path& dataDb, const fs::path& outside) {
                         fs::create_symlink(outside, dataDb / "_tmp.mdf");
                         return true;
                     },
                     1834},
        LinkedTarget{"TargetLinksToTheClientDatabaseThroughDoubledSlashes",
                     [](const fs::path& dataDb, const fs::path&) {
                         // Spells cvd.mdf's path with a doubled slash, so the link's text does not
                         // match the catalog's spelling of that file, yet it still names the same
                         // file.
                         const std::string spelled = clientDatabaseFile().parent_path().string() + "//" +
                                                     clientDatabaseFile().filename().string();
                         fs::create_symlink(spelled, dataDb / "_tmp.mdf");
                         return true;
                     },
                     1834},
        LinkedTarget{"TargetIsAHardLinkOfTheClientDatabase",
                     [](const fs::path& dataDb, const fs::path&) {
                         std::error_code ec;
                         // A hard link can fail, for example across file systems; arrange then
                         // returns false and the case is skipped.
                         fs::create_hard_link(clientDatabaseFile(), dataDb / "_tmp.mdf", ec);
                         return !ec;
                     },
                     1834},
        LinkedTarget{"LeftoverRestoringFileLinksOutside",
                     [](const fs::path& dataDb, const fs::path& outside) {
                         // A link at "<target>.restoring" does not stop the restore: the expected
                         // number is 0, and the outside file must still be unchanged.
                         fs::create_symlink(outside, dataDb / "_tmp.mdf.restoring");
                         return true;
                     },
                     0}),
    [](const testing::TestParamInfo<LinkedTarget>& info) { return std::string(info.param.name); });

// The restore writes the database into a scratch file beside its target
// first: one it makes new, so that whatever stands at a name like
// "<target>.restoring" is neither used nor removed.
TEST(EmbeddedRestore, LeavesWhateverStandsBesideTheTargetAlone)
{
    const fs::path dataDb = fs::path(sqltest::sqlInstance().scratch()) / "DataDB-beside";
    fs::create_directories(dataDb);
    testsupport::writeFile(dataDb / "_tmp.mdf.restoring", "someone's file");
    const auto admin = sqltest::sqlInstance().admin();
    admin->restoreDatabase(trialInto(dataDb), {});
    EXPECT_EQ(checkpointOf("_tmp"), "set 3");
    EXPECT_EQ(testsupport::readFile(dataDb / "_tmp.mdf.restoring"), "someone's file");
    // After success the folder holds exactly the target and the pre-existing file, so the restore
    // leaves no scratch file of its own behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dataDb))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"_tmp.mdf", "_tmp.mdf.restoring"}));
    admin->executeImmediate("DROP DATABASE _tmp");
}

// A WINPLAT_ROOT spelled with "//" keeps that spelling in the paths the
// catalog stores; a link to such a database's file is still refused.
TEST(EmbeddedRestoreIdentity, ALinkToADatabaseWhosePathIsSpelledOtherwiseIsRefused)
{
    std::string doubled = sqltest::sqlInstance().root();
    // Inserts a second slash before the last one in the root; for example "/a/root" becomes
    // "/a//root". The root must contain a '/' for rfind to find one.
    doubled.insert(doubled.rfind('/'), "/");
    {
        // The environment variable applies only inside this block. The database created here
        // records paths spelled with the doubled slash.
        const testsupport::ScopedEnv root("WINPLAT_ROOT", doubled);
        const auto engine = winplat::openSqlEngine("(local)", winplat::SqlEngineKind::embedded);
        const auto admin = engine->connect({sqltest::SqlInstanceFixture::adminLogin, sqltest::SqlInstanceFixture::adminPassword}, "");
        admin->executeImmediate("CREATE DATABASE spelled");
    }
    const auto admin = sqltest::sqlInstance().admin();
    // The marker row lets the test show afterwards that spelled.mdf was not overwritten by the
    // refused restore.
    admin->executeImmediate("USE spelled; CREATE TABLE marker(x TEXT); INSERT INTO marker VALUES ('mine');");
    const fs::path dataDb = fs::path(sqltest::sqlInstance().scratch()) / "DataDB-spelled";
    fs::create_directories(dataDb);
    fs::create_symlink(winplat::embeddedInstanceFolder("(local)") / "Data" / "spelled.mdf", dataDb / "_tmp.mdf");
    try {
        admin->restoreDatabase(trialInto(dataDb), {});
        ADD_FAILURE() << "restored";
    } catch (const SqlError& error) {
        EXPECT_EQ(error.message().number, 1834) << error.what();
    }
    admin->executeImmediate("DROP DATABASE IF EXISTS _tmp");
    EXPECT_EQ(sqltest::sqlInstance().admin("spelled")->executeWithResults("select x from marker").columnString(1, 1),
              "mine");
    // The earlier USE left this session in spelled, so the session switches to master before
    // dropping it.
    admin->executeImmediate("USE master; DROP DATABASE spelled");
}

TEST(EmbeddedDrop, DeletesOnlyTheFileTheInstanceMadeForTheDatabase)
{
    struct Case {
        const char* name;
        bool link;  // the database's file replaced by a link to a file outside, else by that file itself
    };
    const auto admin = sqltest::sqlInstance().admin();
    // Runs once with a link and once with a plain copy of the outside file.
    for (const Case& c : {Case{"ReplacedByALink", true}, Case{"ReplacedByAnotherFile", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path dataDb = fs::path(sqltest::sqlInstance().scratch()) / (std::string("DropDB-") + c.name);
        fs::create_directories(dataDb);
        admin->restoreDatabase(trialInto(dataDb), {});
        const OutsideFile outside = outsideFile(std::string("drop-") + c.name);
        // Made beside it first and renamed over it, as a user would put a file in its place.
        if (c.link)
            fs::create_symlink(outside.path, dataDb / "replacement");
        else
            fs::copy_file(outside.path, dataDb / "replacement");
        // The rename replaces _tmp.mdf in one step, so the database's own file is gone before the
        // drop runs.
        fs::rename(dataDb / "replacement", dataDb / "_tmp.mdf");
        admin->executeImmediate("DROP DATABASE _tmp");
        EXPECT_EQ(testsupport::readFile(outside.path), outside.content);
        // Read through the link or from the copy, the entry left at _tmp.mdf still yields the
        // outside content, so the drop deleted neither of them.
        EXPECT_EQ(testsupport::readFile(dataDb / "_tmp.mdf"), outside.content);
        EXPECT_EQ(checkpointOf("cvd"), "7");
    }
}

struct BadRestore {
    const char* name;
    // Any other content is written to a bad-<name>.bak file and used as the backup file instead.
    std::string backupContent;  // empty: the good backup file
    SqlRestoreRequest request;
    LONG number;
};

void PrintTo(const BadRestore& c, std::ostream* os) { *os << c.name; }

class EmbeddedRestoreRefuses : public testing::TestWithParam<BadRestore> {};

fs::path dataFolder() { return winplat::embeddedInstanceFolder("(local)") / "Data"; }

TEST_P(EmbeddedRestoreRefuses, WithTheRestoreErrorAndNothingChanged)
{
    const auto& c = GetParam();
    SqlRestoreRequest request = c.request;
    // Every request is pointed at the shared good file unless the case supplies its own content.
    request.backupFile = sqltest::sqlInstance().backupFile();
    if (!c.backupContent.empty()) {
        request.backupFile = sqltest::sqlInstance().scratch() + "/bad-" + c.name + ".bak";
        testsupport::writeFile(request.backupFile, c.backupContent);
    }
    // The files the request names stay as they were, and names where nothing
    // stands stay free.
    std::vector<std::pair<fs::path, std::optional<std::string>>> named;
    for (const auto& [logical, physical] : request.relocateFiles) {
        // Relative physical names resolve under the Data folder, as in the bare-name restore
        // above. Each named path keeps a snapshot of its content if a regular file stood there,
        // and nullopt otherwise.
        const fs::path path = fs::path(physical).is_absolute() ? fs::path(physical) : dataFolder() / physical;
        named.emplace_back(path, fs::is_regular_file(path) ? std::optional(testsupport::readFile(path)) : std::nullopt);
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
    // The database every refused case names, "victim", must leave no file at its default name.
    EXPECT_FALSE(fs::exists(dataFolder() / "victim.mdf"));
    for (const auto& [path, content] : named) {
        // symlink_status counts a link itself, even a dangling one, as existing. A name that held
        // no regular file before must still be free afterwards.
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), content.has_value()) << path;
        if (content) {
            EXPECT_EQ(testsupport::readFile(path), *content) << path;
        }
    }
}

std::string goodBackup() { return testsupport::readFile(sqltest::sqlInstance().backupFile()); }

// XORs the byte `fromEnd` places from the end with 0x40, keeping the length the same; fromEnd must
// lie between 1 and the file size. withFlippedByte(100) changes the 100th byte from the end.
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
        // The mark of a set whose append never finished, before other sets.
        {"AnUnfinishedSetBeforeOthers", "WPSQLTMP" + good.substr(8), {"victim", "", 2, {}, false, 5}, 3241},
        {"SetBeyondTheFile", "", {"victim", "", 4, {}, false, 5}, 4305},
        {"SetZero", "", {"victim", "", 0, {}, false, 5}, 4305},
        {"UnknownLogicalName", "", {"victim", "", 1, {{"nosuch", "victim.mdf"}}, false, 5}, 3234},
        {"ExistingWithoutReplace", "", {"cvd", "", 1, {}, false, 5}, 3154},
        {"AnotherDatabasesFile", "", {"victim", "", 1, {{"cvd", "cvd.mdf"}}, true, 5}, 1834},
        {"MissingFolder", "", {"victim", "", 1, {{"cvd", "/nonexistent/folder/v.mdf"}}, false, 5}, 5133},
        {"BadName", "", {"../victim", "", 1, {}, false, 5}, 15006},
        {"OntoTheCatalog", "", {"victim", "", 1, {{"cvd", "../master.db"}}, true, 5}, 1834},
        {"OntoAnExistingFileWithoutReplace", "", {"victim", "", 1, {{"cvd", "../service.state"}}, false, 5}, 1834},
        // SQLite would take a file at these names for a journal: play it back
        // into the catalog or the database and delete it.
        {"OntoTheCatalogsJournal", "", {"victim", "", 1, {{"cvd", "../master.db-journal"}}, true, 5}, 1834},
        {"OntoTheClientDatabasesJournal", "", {"victim", "", 1, {{"cvd", "cvd.mdf-journal"}}, true, 5}, 1834},
        {"OntoTheClientDatabasesLog", "", {"victim", "", 1, {{"cvd", "./cvd.mdf-wal"}}, true, 5}, 1834},
        {"TheReplacedDatabaseOntoItsOwnJournal", "", {"cvd", "", 1, {{"cvd", "cvd.mdf-journal"}}, true, 5}, 1834},
        {"OntoTheMachineHive", "", {"victim", "", 1, {{"cvd", "../../../machine.hive"}}, true, 5}, 1834},
        {"OntoTheUserHivesJournal", "", {"victim", "", 1, {{"cvd", "../../../user.hive-journal"}}, true, 5}, 1834},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, EmbeddedRestoreRefuses, testing::ValuesIn(badRestores()),
                         [](const testing::TestParamInfo<BadRestore>& info) { return info.param.name; });

TEST(EmbeddedRestoreRefuses, AMissingBackupFile)
{
    try {
        // Reading the header of a file that does not exist fails with message 3201 under the
        // restore DMO error, not with a generic error.
        sqltest::sqlInstance().admin()->readBackupHeader(sqltest::sqlInstance().scratch() + "/none.bak");
        ADD_FAILURE() << "read";
    } catch (const SqlError& error) {
        EXPECT_EQ(error.dmoNumber(), winplat::SQLDMO_E_RESTORE);
        EXPECT_EQ(error.message().number, 3201);
    }
}

}  // namespace
