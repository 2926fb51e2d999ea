// BACKUP and CREATE DATABASE cut off part way: osql as a child process
// whose writes stop at a chosen byte, either killed there (as suddenly as
// kill -9: no handler, no clean-up runs) or failing there as on a full disk.
// What was in the files before stays readable, nothing that the statement
// made is left behind, and the next statement works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sqltest/sql_instance.h"
#include "testsupport/build_paths.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "winplat/sql_embedded.h"
#include "winplat/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using testsupport::OverLimit;

constexpr int kKilled = 128 + SIGXFSZ;

fs::path instanceFolder() { return winplat::embeddedInstanceFolder("(local)"); }
fs::path scratch() { return sqltest::sqlInstance().scratch(); }

// osql -b running `sql` as the instance's administrator (-E); with a limit,
// its writes stop at that many bytes of any file.
testsupport::ProcessResult osql(const std::string& sql, std::optional<std::uint64_t> limit = std::nullopt,
                                OverLimit over = OverLimit::kill)
{
    std::vector<std::string> argv{testsupport::toolPath("osql"), "-E", "-b", "-Q", sql};
    if (limit) argv = testsupport::withFileSizeLimit(argv, *limit, over);
    return testsupport::runProgram(argv);
}

std::string backupOf(const std::string& database, const fs::path& file)
{
    return "BACKUP DATABASE " + database + " TO DISK = '" + file.string() + "'";
}

// A database of about 200 KB whose one row says `marker`.
fs::path makeDatabase(const std::string& name, const std::string& marker)
{
    sqltest::sqlInstance().admin()->executeImmediate(
        "CREATE DATABASE " + name + "\nUSE " + name +
        "\nCREATE TABLE filler(x); CREATE TABLE marker(text);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO filler SELECT randomblob(1000) FROM n;"
        "INSERT INTO marker VALUES ('" +
        marker + "');");
    return instanceFolder() / "Data" / (name + ".mdf");
}

void setMarker(const std::string& database, const std::string& marker)
{
    sqltest::sqlInstance().admin(database)->executeImmediate("UPDATE marker SET text = '" + marker + "'");
}

// Whether `file` reads as the sets whose markers are `markers`, each restored whole.
void expectSets(const fs::path& file, const std::vector<std::string>& markers)
{
    const auto admin = sqltest::sqlInstance().admin();
    try {
        ASSERT_EQ(admin->readBackupHeader(file.string()).rowCount(), static_cast<LONG>(markers.size()));
        for (std::size_t set = 1; set <= markers.size(); ++set) {
            admin->restoreDatabase({"_check", file.string(), static_cast<LONG>(set), {}, true, 0}, {});
            EXPECT_EQ(sqltest::sqlInstance()
                          .admin("_check")
                          ->executeWithResults("select text from marker")
                          .columnString(1, 1),
                      markers[set - 1])
                << "set " << set;
        }
        admin->executeImmediate("DROP DATABASE _check");
    } catch (const winplat::SqlError& error) {
        ADD_FAILURE() << file << " cannot be read: " << error.what();
    }
}

// The scratch copies of databases anywhere in the instance's folders.
std::vector<fs::path> snapshots()
{
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(instanceFolder()))
        if (entry.path().filename().string().starts_with("backup-snapshot")) found.push_back(entry.path());
    return found;
}

// A BACKUP killed while it appends its set, at each part of the set: the
// sets before it stay restorable, and the next BACKUP onto the file cuts the
// torn set off and adds one that reads back.
TEST(BackupKilled, WhileAppendingLeavesEveryEarlierSetRestorable)
{
    makeDatabase("killed", "first");
    const fs::path oneSet = scratch() / "one-set.bak";
    ASSERT_EQ(osql(backupOf("killed", oneSet)).exitCode, 0);
    const std::uint64_t setSize = fs::file_size(oneSet);
    const struct {
        const char* name;
        std::uint64_t written;  // bytes of the second set written when the kill comes
    } points[] = {
        {"InTheMark", 4},
        {"InTheSetsHeader", 40},
        {"InTheData", setSize / 2},
        {"InTheDigest", setSize - 10},
    };
    setMarker("killed", "second");
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        const fs::path file = scratch() / (std::string(point.name) + ".bak");
        fs::copy_file(oneSet, file);
        const auto killed = osql(backupOf("killed", file), setSize + point.written);
        ASSERT_EQ(killed.exitCode, kKilled) << killed.out << killed.err;
        EXPECT_EQ(fs::file_size(file), setSize + point.written);
        expectSets(file, {"first"});
        const auto next = osql(backupOf("killed", file));
        EXPECT_EQ(next.exitCode, 0) << next.out;
        expectSets(file, {"first", "second"});
    }
}

// The copy of the database that a BACKUP killed before its append left
// goes at the next BACKUP, or when the service starts.
TEST(BackupKilled, ItsCopyOfTheDatabaseGoesAtTheNextBackupOrAtTheStart)
{
    const std::uint64_t size = fs::file_size(makeDatabase("copied", "first"));
    for (const bool atTheStart : {false, true}) {
        SCOPED_TRACE(atTheStart ? "at the start" : "at the next backup");
        const auto killed = osql(backupOf("copied", "copied.bak"), size / 2);
        ASSERT_EQ(killed.exitCode, kKilled) << killed.out << killed.err;
        ASSERT_EQ(snapshots().size(), 1U) << "the kill left no copy behind";
        if (atTheStart) {
            const auto engine = sqltest::sqlInstance().engine();
            engine->stop();
            engine->start();
        } else {
            EXPECT_EQ(osql(backupOf("copied", "other.bak")).exitCode, 0);
        }
        EXPECT_EQ(snapshots(), std::vector<fs::path>{});
    }
}

// Only the copies that the engine made go: named as it names them, in the
// instance's own folder, regular files of this account that no living
// BACKUP holds locked.
TEST(BackupKilled, OnlyTheEnginesOwnLeftoversGo)
{
    const fs::path instance = instanceFolder();
    const fs::path outside = scratch() / "outside-file";
    testsupport::writeFile(outside, "not the engine's");
    struct Planted {
        fs::path path;
        enum { file, link, folder, othersFile, locked } kind;
    };
    const std::vector<Planted> kept{
        {instance / "Backup" / "backup-snapshot.AbCd1234", Planted::file},  // a backup a user named so
        {instance / "backup-snapshot.Ab-d1234", Planted::file},             // not a name the engine gives
        {instance / "backup-snapshot.", Planted::file},
        {instance / "backup-snapshotXAbCd1234", Planted::file},
        {instance / "backup-snapshot.Link1234", Planted::link},
        {instance / "backup-snapshot.Fold1234", Planted::folder},
        {instance / "backup-snapshot.Othr1234", Planted::othersFile},
        {instance / "backup-snapshot.Busy1234", Planted::locked},  // a living BACKUP's
    };
    const fs::path leftover = instance / "backup-snapshot.Left1234";
    std::vector<winplat::UniqueFd> locks;
    for (const Planted& p : kept) {
        if (p.kind == Planted::othersFile && ::geteuid() != 0)
            continue;  // only root can give a file to another account
        if (p.kind == Planted::link) {
            fs::create_symlink(outside, p.path);
        } else if (p.kind == Planted::folder) {
            fs::create_directory(p.path);
        } else {
            testsupport::writeFile(p.path, "SQLite format 3");
            if (p.kind == Planted::othersFile) {
                ASSERT_EQ(::chown(p.path.c_str(), 65534, 65534), 0);
            }
            if (p.kind == Planted::locked) {
                locks.emplace_back(::open(p.path.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(::flock(locks.back().get(), LOCK_EX), 0);
            }
        }
    }
    makeDatabase("planted", "first");
    for (const bool atTheStart : {false, true}) {
        SCOPED_TRACE(atTheStart ? "at the start" : "at the next backup");
        testsupport::writeFile(leftover, "SQLite format 3");
        if (atTheStart) {
            const auto engine = sqltest::sqlInstance().engine();
            engine->stop();
            engine->start();
        } else {
            EXPECT_EQ(osql(backupOf("planted", "planted.bak")).exitCode, 0);
        }
        EXPECT_FALSE(fs::exists(leftover));
        for (const Planted& p : kept)
            EXPECT_TRUE(fs::exists(fs::symlink_status(p.path)) || (p.kind == Planted::othersFile && ::geteuid() != 0))
                << p.path;
    }
    EXPECT_EQ(testsupport::readFile(outside), "not the engine's");
    for (const Planted& p : kept) fs::remove(p.path);
}

// A statement that fails on a full disk leaves no file that it made, and
// the same statement works once there is room; files that stood there
// before stay as they were.
TEST(FullDisk, AFailedStatementLeavesNoFileItMade)
{
    const std::uint64_t size = fs::file_size(makeDatabase("full", "first"));
    const fs::path oneSet = scratch() / "full-one-set.bak";
    ASSERT_EQ(osql(backupOf("full", oneSet)).exitCode, 0);
    const fs::path empty = scratch() / "full-empty.bak";
    testsupport::writeFile(empty, "");
    const struct {
        const char* name;
        std::string sql;
        std::uint64_t room;                 // bytes any file may hold
        fs::path file;                      // the file the statement writes
        std::optional<std::string> before;  // its content before, if it was there
    } cases[] = {
        // The catalog's journal cannot be written.
        {"CreateDatabase", "CREATE DATABASE fresh", 0, instanceFolder() / "Data" / "fresh.mdf", std::nullopt},
        // The database's copy fits, the set does not.
        {"BackupToANewFile", backupOf("full", scratch() / "full-new.bak"), size + 100, scratch() / "full-new.bak",
         std::nullopt},
        {"BackupOntoABackup", backupOf("full", oneSet), fs::file_size(oneSet) + 100, oneSet,
         testsupport::readFile(oneSet)},
        {"BackupOntoAnEmptyFile", backupOf("full", empty), size + 100, empty, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failed = osql(c.sql, c.room, OverLimit::fail);
        EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
        EXPECT_EQ(fs::exists(fs::symlink_status(c.file)), c.before.has_value());
        if (c.before) {
            EXPECT_EQ(testsupport::readFile(c.file), *c.before);
        }
        EXPECT_EQ(snapshots(), std::vector<fs::path>{});
        const auto again = osql(c.sql);
        EXPECT_EQ(again.exitCode, 0) << again.out;
    }
    expectSets(oneSet, {"first", "first"});
}

// BACKUP never reports success onto a file that it cannot read back: one
// that is no backup, or a backup damaged or cut short (as a copy cut off, or
// a kill of an earlier build, leaves it). The file stays as it was.
TEST(BackupOntoAnUnreadableFile, FailsAndLeavesTheFileAsItWas)
{
    makeDatabase("unread", "first");
    const fs::path oneSet = scratch() / "unread-one-set.bak";
    ASSERT_EQ(osql(backupOf("unread", oneSet)).exitCode, 0);
    const std::string good = testsupport::readFile(oneSet);
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"NotABackup", "a report, not a backup\n"},
        {"DamagedAfterTheFirstSet", good + std::string(100, 'x')},
        {"CutShort", good.substr(0, good.size() - 10)},
        {"ASecondSetCutShort", good + good.substr(0, good.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch() / (std::string(c.name) + ".bak");
        testsupport::writeFile(file, c.content);
        const auto result = osql(backupOf("unread", file));
        EXPECT_EQ(result.exitCode, 1) << result.out;
        EXPECT_NE(result.out.find("Msg 3266"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(file.string()), std::string::npos) << result.out;
        EXPECT_EQ(testsupport::readFile(file), c.content);
        // WITH INIT writes it anew.
        EXPECT_EQ(osql(backupOf("unread", file) + " WITH INIT").exitCode, 0);
        expectSets(file, {"first"});
    }
}

}  // namespace
