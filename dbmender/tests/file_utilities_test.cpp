// The file and folder services on trees made at test time: deleting with
// retries (a file held undeletable for a while, and for longer than the
// limit on a test clock), counting, emptying and moving trees with progress
// through the recording user interface, text files, the process search.
#include "file_utilities.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "log_capture.h"
#include "program_error.h"
#include "recording_ui.h"
#include "testsupport/build_paths.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"
#include "testsupport/write_failures.h"
#include "winplat/unique_fd.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dbmender_test::LogCapture;
using dbmender_test::RecordingUserInterface;
using dbmender_test::UiEvent;
using testsupport::entryNames;
using testsupport::readFile;
using testsupport::writeFile;

bool setImmutable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Keeps a file from being deleted until release(): for an ordinary user its
// folder is made read-only; root ignores that, so the file is made immutable
// instead (where the file system and the process's rights allow it).
class UndeletableHold {
public:
    explicit UndeletableHold(const fs::path& file) : file_(file.string()), folder_(file.parent_path().string())
    {
        if (::geteuid() != 0) {
            held_ = ::chmod(folder_.c_str(), 0555) == 0;
            byFolder_ = held_;
        } else {
            held_ = setImmutable(file_, true);
        }
    }
    ~UndeletableHold() { release(); }
    UndeletableHold(const UndeletableHold&) = delete;
    UndeletableHold& operator=(const UndeletableHold&) = delete;

    bool held() const { return held_; }
    void release()
    {
        if (!held_) return;
        held_ = false;
        if (byFolder_) {
            ::chmod(folder_.c_str(), 0755);
        } else {
            setImmutable(file_, false);
        }
    }

private:
    std::string file_;
    std::string folder_;
    bool held_ = false;
    bool byFolder_ = false;
};

// A clock that only moves when the code under test sleeps.
class TestClock final : public dbmender::RetryClock {
public:
    std::chrono::steady_clock::time_point now() override { return now_; }
    void sleep(std::chrono::milliseconds duration) override
    {
        now_ += duration;
        ++sleeps;
    }
    std::chrono::steady_clock::duration elapsed() const { return now_ - start_; }
    int sleeps = 0;

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point now_ = start_;
};

bool hasErrorLine(const LogCapture& capture, const std::string& tag)
{
    for (const auto& line : capture.lines()) {
        if (line.level == 2 && line.text.starts_with("Dbmender" + tag)) return true;
    }
    return false;
}

class FileUtilitiesTest : public ::testing::Test {
protected:
    fs::path make(const std::string& relative, const std::string& content = "x")
    {
        const fs::path path = folder_ / relative;
        fs::create_directories(path.parent_path());
        writeFile(path, content);
        return path;
    }
    std::string dir(const std::string& relative) const { return (folder_ / relative).string() + "/"; }
    std::vector<int> progressWidths() const
    {
        std::vector<int> widths;
        for (const UiEvent& e : ui_.eventsOf(UiEvent::Kind::ProgressBarWidth)) widths.push_back(e.number);
        return widths;
    }

    testsupport::TempFolder folder_;
    RecordingUserInterface ui_;
    LogCapture capture_;
};

TEST_F(FileUtilitiesTest, KillFileCacheDeletesOrLeavesAtOnce)
{
    const fs::path file = make("plain.txt");
    ::chmod(file.c_str(), 0444);
    TestClock clock;
    dbmender::KillFileCache(file.string(), clock);
    EXPECT_FALSE(fs::exists(file));
    dbmender::KillFileCache(folder_.file("missing.txt"), clock);
    dbmender::KillFileCache("", clock);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_FALSE(hasErrorLine(capture_, "[mdlMain](KillFileCache)")) << capture_.all();
}

// A folder is no file that someone holds: there is nothing to wait for.
TEST_F(FileUtilitiesTest, KillFileCacheOnAFolderGivesTheErrorLineAtOnce)
{
    fs::create_directories(folder_ / "a folder/inside");
    TestClock clock;
    dbmender::KillFileCache(dir("a folder"), clock);
    dbmender::KillFileCache(folder_.file("a folder"), clock);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(fs::is_directory(folder_ / "a folder/inside"));
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](KillFileCache)")) << capture_.all();
}

TEST_F(FileUtilitiesTest, KillFileCacheWaitsForAFileHeldForThreeSeconds)
{
    const fs::path file = make("held/patch.log");
    UndeletableHold hold(file);
    if (!hold.held()) GTEST_SKIP() << "this file system cannot hold a file undeletable";
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        hold.release();
    });
    const auto start = std::chrono::steady_clock::now();
    dbmender::KillFileCache(file.string());
    const auto took = std::chrono::steady_clock::now() - start;
    releaser.join();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::seconds(9));
    EXPECT_FALSE(hasErrorLine(capture_, "[mdlMain](KillFileCache)")) << capture_.all();
    EXPECT_GT(ui_.eventsOf(UiEvent::Kind::ProcessMessages).size(), 10u);
}

TEST_F(FileUtilitiesTest, KillFileCacheGivesUpAfterTenSecondsWithAnErrorLine)
{
    const fs::path file = make("held/patch.log");
    UndeletableHold hold(file);
    if (!hold.held()) GTEST_SKIP() << "this file system cannot hold a file undeletable";
    TestClock clock;
    dbmender::KillFileCache(file.string(), clock);
    hold.release();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_GE(clock.elapsed(), dbmender::kKillFileCacheLimit);
    EXPECT_LT(clock.elapsed(), dbmender::kKillFileCacheLimit + std::chrono::seconds(1));
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](KillFileCache)")) << capture_.all();
}

TEST_F(FileUtilitiesTest, CheckDirCountsEveryFolderBelow)
{
    make("tree/a/one.txt");
    make("tree/a/b/c/two.txt");
    make("tree/d/three.txt");
    fs::create_directories(folder_ / "tree/e");
    fs::create_directory_symlink(folder_ / "tree/a", folder_ / "tree/link-to-a");  // not a folder of the tree
    dbmender::gFolderCounter = 0;
    dbmender::CheckDir(dir("tree"));
    EXPECT_EQ(dbmender::gFolderCounter, 5);  // a, a/b, a/b/c, d, e
    dbmender::CheckDir(dir("tree/a"));
    EXPECT_EQ(dbmender::gFolderCounter, 7);
    dbmender::CheckDir(dir("missing"));
    EXPECT_EQ(dbmender::gFolderCounter, 7);
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](CheckDir)"));
}

TEST_F(FileUtilitiesTest, DeleteFilesEmptiesTheTreeButNotWhatLinksPointAt)
{
    make("tree/top.txt");
    const fs::path readOnly = make("tree/a/read only.txt");
    ::chmod(readOnly.c_str(), 0444);
    make("tree/a/b/deep.txt");
    const fs::path outside = make("outside/keep.txt");
    fs::create_directory_symlink(folder_ / "outside", folder_ / "tree/a/link");
    dbmender::gFolderCounter = 0;
    dbmender::CheckDir(dir("tree"));
    ASSERT_EQ(dbmender::gFolderCounter, 2);

    std::int32_t done = 0;
    dbmender::DeleteFiles(dir("tree"), done);
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(fs::is_directory(folder_ / "tree"));
    EXPECT_TRUE(fs::is_empty(folder_ / "tree"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(progressWidths(), (std::vector<int>{1805, 3610}));
    EXPECT_FALSE(hasErrorLine(capture_, "[mdlMain](MoveFiles)")) << capture_.all();
}

// A read-only folder does not keep its files from being deleted: the walk
// makes a folder writable before it deletes inside it. Root ignores the
// folder's mode, so as root the walk runs as nobody on a tree of nobody's.
TEST_F(FileUtilitiesTest, DeleteFilesEmptiesReadOnlyFolders)
{
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    make("tree/top.txt");
    make("tree/ro/file.txt");
    make("tree/ro/inner/deep.txt");
    for (const char* folder : {"tree/ro/inner", "tree/ro"})
        ASSERT_EQ(::chmod((folder_ / folder).c_str(), 0555), 0);
    if (root) {
        for (const auto& entry : fs::recursive_directory_iterator(folder_.path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(folder_.path().c_str(), kNobody, kNobody), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(3);
        std::int32_t done = 0;
        dbmender::DeleteFiles(dir("tree"), done);
        ::_exit(done == 2 ? 0 : 4);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_directory(folder_ / "tree"));
    EXPECT_TRUE(fs::is_empty(folder_ / "tree"));
}

TEST_F(FileUtilitiesTest, FolderWalksWithoutACountKeepTheBarStill)
{
    make("tree/a/b/file.txt");
    dbmender::gFolderCounter = 0;
    std::int32_t done = 0;
    dbmender::DeleteFiles(dir("tree"), done);
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(progressWidths().empty());
    EXPECT_TRUE(fs::is_empty(folder_ / "tree"));
}

TEST_F(FileUtilitiesTest, MoveFilesReplacesReadOnlyTargetsAndMakesMissingLevels)
{
    make("src/patch.sql", "new patch");
    make("src/sub/inner.txt", "inner");
    make("src/sub/deeper/x.dll", "dll");
    const fs::path oldTarget = make("client/patch.sql", "old patch");
    ::chmod(oldTarget.c_str(), 0444);
    dbmender::gFolderCounter = 0;
    dbmender::CheckDir(dir("src"));
    ASSERT_EQ(dbmender::gFolderCounter, 2);

    std::int32_t done = 0;
    // The last two levels of the target ("new level/and another") do not exist.
    dbmender::MoveFiles(dir("src"), dir("client/new level/and another"), done);
    dbmender::MoveFiles(dir("src"), dir("client"), done);  // nothing left to move
    make("src2/patch.sql", "newest");
    dbmender::MoveFiles(dir("src2"), dir("client"), done);

    EXPECT_EQ(readFile(folder_ / "client/new level/and another/patch.sql"), "new patch");
    EXPECT_EQ(readFile(folder_ / "client/new level/and another/sub/inner.txt"), "inner");
    EXPECT_EQ(readFile(folder_ / "client/new level/and another/sub/deeper/x.dll"), "dll");
    EXPECT_EQ(readFile(oldTarget), "newest");
    EXPECT_TRUE(fs::is_empty(folder_ / "src"));
    EXPECT_TRUE(fs::is_empty(folder_ / "src2"));
    EXPECT_EQ(done, 2);
    EXPECT_EQ(progressWidths(), (std::vector<int>{1805, 3610}));
    EXPECT_FALSE(hasErrorLine(capture_, "[mdlMain](MoveFiles)")) << capture_.all();
}

// The client's names were made where case does not count: a patch's file
// whose name differs from a client file's only in case replaces that file
// (in a folder matched the same way) instead of standing beside it.
TEST_F(FileUtilitiesTest, MoveFilesReplacesAClientFileWhoseNameDiffersOnlyInCase)
{
    make("client/bin/tool.dll", "old tool");
    make("client/patch.sql", "old patch");
    make("client/Both.txt", "old upper");
    make("src/BIN/Tool.DLL", "new tool");
    make("src/PATCH.SQL", "new patch");
    make("src/New.txt", "new");
    make("src/BIN/Straße.txt", "no letter beyond ASCII is folded");
    make("client/bin/STRASSE.TXT", "kept");
    EXPECT_EQ(dbmender::FindNameCollision(dir("src"), dir("client")), "");
    std::int32_t done = 0;
    dbmender::MoveFiles(dir("src"), dir("client"), done);

    struct Expected {
        const char* name;  // in client/
        const char* content;
    };
    const Expected expected[] = {
        {"bin/tool.dll", "new tool"}, {"patch.sql", "new patch"},
        {"Both.txt", "old upper"},    {"New.txt", "new"},
        {"bin/STRASSE.TXT", "kept"},  {"bin/Straße.txt", "no letter beyond ASCII is folded"},
    };
    for (const Expected& e : expected) EXPECT_EQ(readFile(folder_ / "client" / e.name), e.content) << e.name;
    for (const char* gone : {"BIN", "PATCH.SQL", "bin/Tool.DLL"})
        EXPECT_FALSE(fs::exists(folder_ / "client" / gone)) << gone;
    EXPECT_TRUE(fs::is_empty(folder_ / "src"));
    EXPECT_FALSE(hasErrorLine(capture_, "[mdlMain](MoveFiles)")) << capture_.all();
}

// Names that collide where case does not count: two of one patch folder
// would leave one file with the other's content, and a name that several
// client entries have would land in whichever is listed first. Such an
// entry stays in the patch with an error line, and FindNameCollision names
// the collision before anything moves.
TEST_F(FileUtilitiesTest, CollidingNamesStayInThePatchWithAnErrorLine)
{
    struct Case {
        const char* name;
        std::vector<const char*> patch;   // files under src/, each holding its own name
        std::vector<const char*> client;  // files under client/, each holding "old"
        std::vector<const char*> stays;   // of the patch; the rest moves
        std::vector<const char*> named;   // paths the collision names, under the case's folder
    };
    const Case cases[] = {
        {"two names in one patch folder", {"a.txt", "A.TXT", "free.txt"}, {}, {"a.txt", "A.TXT"},
         {"src/a.txt", "src/A.TXT"}},
        {"two names in a patch folder below", {"sub/Dup.txt", "sub/DUP.TXT"}, {"sub/dup.txt"},
         {"sub/Dup.txt", "sub/DUP.TXT"}, {"src/sub/Dup.txt", "src/sub/DUP.TXT"}},
        {"a client folder under two names", {"Bin/x.dll"}, {"bin/a.dll", "BIN/b.dll"}, {"Bin/x.dll"},
         {"client/bin", "client/BIN"}},
        {"a client file under two names, one of them the patch's", {"both.txt"}, {"Both.txt", "both.txt"},
         {"both.txt"}, {"client/Both.txt", "client/both.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = std::string(c.name) + "/";
        for (const char* file : c.patch) make(root + "src/" + file, file);
        for (const char* file : c.client) make(root + "client/" + file, "old");
        const std::string collision = dbmender::FindNameCollision(dir(root + "src"), dir(root + "client"));
        for (const char* path : c.named) EXPECT_NE(collision.find(dir(c.name) + path), std::string::npos) << collision;

        const std::size_t linesBefore = capture_.lines().size();
        std::int32_t done = 0;
        dbmender::MoveFiles(dir(root + "src"), dir(root + "client"), done);
        const std::vector<dbmender_test::LogLine> lines = capture_.lines();
        EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end(),
                                [](const dbmender_test::LogLine& line) {
                                    return line.level == 2 &&
                                           line.text.find("58File already exists") != std::string::npos;
                                }))
            << capture_.all();
        for (const char* file : c.patch) {
            const bool stays = std::find_if(c.stays.begin(), c.stays.end(), [&](const char* s) {
                                   return std::string_view(s) == file;
                               }) != c.stays.end();
            EXPECT_EQ(fs::exists(folder_ / root / "src" / file), stays) << file;
            if (stays) {
                EXPECT_EQ(readFile(folder_ / root / "src" / file), file);
            }
        }
        for (const char* file : c.client) EXPECT_EQ(readFile(folder_ / root / "client" / file), "old") << file;
    }
}

TEST_F(FileUtilitiesTest, FindEntryIgnoringCaseFindsTheOneEntryOfAName)
{
    make("one/PATCH.SQL");
    make("two/patch.sql");
    make("two/Patch.Sql");
    fs::create_directories(folder_ / "none");
    EXPECT_EQ(dbmender::FindEntryIgnoringCase((folder_ / "one").string(), "patch.sql"), dir("one") + "PATCH.SQL");
    EXPECT_EQ(dbmender::FindEntryIgnoringCase(dir("none"), "patch.sql"), dir("none") + "patch.sql");
    EXPECT_EQ(dbmender::FindEntryIgnoringCase(dir("missing"), "patch.sql"), dir("missing") + "patch.sql");
    EXPECT_EQ(dbmender::FindEntryIgnoringCase(dir("two"), "patch.sql"), std::nullopt);
}

// A moved file keeps its read, write and run rights and nothing more: a
// patch's set-user-ID file must not become one owned by this program's user.
TEST_F(FileUtilitiesTest, MoveFilesCarriesNoSetIdOrStickyBits)
{
    struct Case {
        const char* name;
        mode_t source;
        mode_t moved;
    };
    const Case cases[] = {
        {"setuid.bin", 04755, 0755}, {"setgid.bin", 02750, 0750}, {"sticky.txt", 01644, 0644},
        {"plain.sh", 0750, 0750},    {"read only.txt", 0444, 0644},  // attributes to normal: writable
    };
    for (const Case& c : cases) {
        make("src/" + std::string(c.name), c.name);
        ASSERT_EQ(::chmod((folder_ / "src" / c.name).c_str(), c.source), 0);
    }
    std::int32_t done = 0;
    dbmender::MoveFiles(dir("src"), dir("client"), done);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat info {};
        ASSERT_EQ(::lstat((folder_ / "client" / c.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.moved);
        EXPECT_EQ(readFile(folder_ / "client" / c.name), c.name);
    }
    EXPECT_TRUE(fs::is_empty(folder_ / "src"));
}

// A copy that fails part way (a full disk, a quota, an I/O error) leaves
// the file it was to replace whole: the new file is written beside it and
// renamed into place only once complete. The file stays in the patch, the
// other files move, and MoveFiles says that not everything moved.
TEST_F(FileUtilitiesTest, AFileThatCannotBeWrittenWholeLeavesTheFileItWouldReplace)
{
    constexpr std::uintmax_t kSmall = 512 * 1024;
    const std::string oldTool(200 * 1024, 'o');
    const std::string newTool(1024 * 1024, 'n');
    for (const bool smallDisk : {false, true}) {  // the small file system last: it may skip
        SCOPED_TRACE(smallDisk ? "a file system of 512 KB" : "a file-size limit of 512 KB");
        const std::string root = smallDisk ? "disk/" : "limit/";
        std::optional<testsupport::SmallFileSystem> disk;
        if (smallDisk) {
            disk.emplace(folder_ / root / "client/bin", kSmall);
            if (!disk->mounted()) GTEST_SKIP() << "no small file system can be mounted here";
        }
        make(root + "client/bin/tool.dll", oldTool);
        make(root + "src/bin/tool.dll", newTool);
        make(root + "src/readme.txt", "read me");
        const std::size_t linesBefore = capture_.lines().size();
        std::int32_t done = 0;
        bool moved = true;
        {
            std::optional<testsupport::FileSizeLimit> limit;
            if (!smallDisk) limit.emplace(kSmall);
            moved = dbmender::MoveFiles(dir(root + "src"), dir(root + "client"), done);
        }
        EXPECT_FALSE(moved);
        EXPECT_TRUE(readFile(folder_ / root / "client/bin/tool.dll") == oldTool) << "not the old tool";
        EXPECT_TRUE(readFile(folder_ / root / "src/bin/tool.dll") == newTool) << "not the new tool";
        EXPECT_EQ(readFile(folder_ / root / "client/readme.txt"), "read me");
        EXPECT_FALSE(fs::exists(folder_ / root / "src/readme.txt"));
        std::vector<std::string> beside;  // nothing of the failed copy is left
        for (const auto& entry : fs::directory_iterator(folder_ / root / "client/bin"))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"tool.dll"});
        const std::vector<dbmender_test::LogLine> lines = capture_.lines();
        EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end(),
                                [](const dbmender_test::LogLine& line) {
                                    return line.level == 2 && line.text.find("(MoveFiles)") != std::string::npos &&
                                           line.text.find("src/bin/tool.dll") != std::string::npos;
                                }))
            << capture_.all();
    }
}

// A file whose name takes all the room a name has (up to 255 bytes) is put
// in place like any other, over a file of that name or where none stood.
TEST_F(FileUtilitiesTest, MoveFilesPutsInPlaceAFileWhoseNameTakesAllTheRoomOfAName)
{
    const std::string twoBytes = "\xC3\xA9";  // é
    const std::string names[] = {
        std::string(250, 'a'),
        std::string(254, 'b'),
        std::string(255, 'c'),
        std::string(245, 'd') + twoBytes + twoBytes + twoBytes + twoBytes + twoBytes,
    };
    for (const std::string& name : names) make("src/bin/" + name, "new " + name.substr(0, 1));
    make("client/bin/" + names[1], "old");
    std::int32_t done = 0;
    EXPECT_TRUE(dbmender::MoveFiles(dir("src"), dir("client"), done)) << capture_.all();
    EXPECT_EQ(entryNames(folder_ / "client/bin"), std::vector<std::string>(std::begin(names), std::end(names)));
    for (const std::string& name : names)
        EXPECT_EQ(readFile(folder_ / "client/bin" / name), "new " + name.substr(0, 1));
    EXPECT_FALSE(hasErrorLine(capture_, "[mdlMain](MoveFiles)")) << capture_.all();
}

// A file of the patch where the target has a folder of its name (or a link
// to one), or a folder where it has anything else, cannot be put in place:
// FindKindConflict names it before anything moves, and MoveFiles leaves it.
TEST_F(FileUtilitiesTest, AFileAndAFolderOfOneNameAreAConflictOfKinds)
{
    struct Case {
        const char* name;
        std::vector<const char*> patch;   // files under src/
        std::vector<const char*> client;  // files under client/
        const char* linkedFolder;         // a link in client/ to a folder outside, or ""
        const char* named;                // "src path, client path" under the case's folder; "" for none
    };
    const Case cases[] = {
        {"a file where the client has a folder", {"reports"}, {"reports/r1.txt"}, "", "src/reports, client/reports"},
        {"a folder where the client has a file",
         {"config/app.ini/x.txt"},
         {"config/app.ini"},
         "",
         "src/config/app.ini, client/config/app.ini"},
        {"names that differ in case", {"REPORTS"}, {"reports/r1.txt"}, "", "src/REPORTS, client/reports"},
        {"a file where the client links a folder", {"data"}, {}, "data", "src/data, client/data"},
        {"a folder where the client links a folder", {"data/x.txt"}, {}, "data", ""},
        {"files and folders as they are", {"bin/x.dll", "a.txt"}, {"bin/old.dll", "a.txt"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = std::string(c.name) + "/";
        for (const char* file : c.patch) make(root + "src/" + file, file);
        for (const char* file : c.client) make(root + "client/" + file, "old");
        if (*c.linkedFolder != '\0') {
            fs::create_directories(folder_ / root / "elsewhere");
            fs::create_directories(folder_ / root / "client");
            fs::create_directory_symlink(folder_ / root / "elsewhere", folder_ / root / "client" / c.linkedFolder);
        }
        const std::string conflict = dbmender::FindKindConflict(dir(root + "src"), dir(root + "client"));
        if (*c.named == '\0') {
            EXPECT_EQ(conflict, "");
            continue;
        }
        const std::string named(c.named);
        const std::string base = (folder_ / c.name).string() + "/";
        const std::size_t comma = named.find(", ");
        EXPECT_EQ(conflict, base + named.substr(0, comma + 2) + base + named.substr(comma + 2));
        std::int32_t done = 0;
        EXPECT_FALSE(dbmender::MoveFiles(dir(root + "src"), dir(root + "client"), done));
        for (const char* file : c.patch) EXPECT_EQ(readFile(folder_ / root / "src" / file), file) << file;
        for (const char* file : c.client) EXPECT_EQ(readFile(folder_ / root / "client" / file), "old") << file;
        if (*c.linkedFolder != '\0') {
            EXPECT_TRUE(fs::is_symlink(folder_ / root / "client" / c.linkedFolder));
        }
    }
}

// The kept file is put in place as a copy and stays where it was; the rest
// moves.
TEST_F(FileUtilitiesTest, MoveFilesKeepsTheFileItIsToldToKeep)
{
    make("client/PATCH.SQL", "old script");
    make("src/patch.sql", "new script");
    make("src/sub/patch.sql", "a file of that name below");
    make("src/other.txt", "other");
    std::int32_t done = 0;
    EXPECT_TRUE(dbmender::MoveFiles(dir("src"), dir("client"), done, "Patch.Sql"));
    EXPECT_EQ(readFile(folder_ / "client/PATCH.SQL"), "new script");
    EXPECT_EQ(readFile(folder_ / "src/patch.sql"), "new script");
    EXPECT_EQ(readFile(folder_ / "client/sub/patch.sql"), "a file of that name below");
    EXPECT_EQ(readFile(folder_ / "client/other.txt"), "other");
    EXPECT_FALSE(fs::exists(folder_ / "src/sub"));
    EXPECT_FALSE(fs::exists(folder_ / "src/other.txt"));
}

TEST_F(FileUtilitiesTest, MoveFilesLeavesAFileWhoseTargetCannotBeMade)
{
    make("src/a file.txt", "stays");
    make("blocker", "a file where a folder should be");
    std::int32_t done = 0;
    dbmender::MoveFiles(dir("src"), dir("blocker/target"), done);
    EXPECT_EQ(readFile(folder_ / "src/a file.txt"), "stays");
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](MoveFiles)")) << capture_.all();
    EXPECT_NE(capture_.all().find("76Path not found"), std::string::npos) << capture_.all();
}

TEST_F(FileUtilitiesTest, MoveFilesLeavesAFileWhoseNameIsAFolderInTheTarget)
{
    make("src/patch.sql", "stays");
    make("client/patch.sql/kept.txt", "kept");
    std::int32_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    dbmender::MoveFiles(dir("src"), dir("client"), done);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(readFile(folder_ / "src/patch.sql"), "stays");
    EXPECT_EQ(readFile(folder_ / "client/patch.sql/kept.txt"), "kept");
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](MoveFiles)")) << capture_.all();
}

std::string scratchCopyName(const std::string& random)
{
    return std::string(dbmender::kScratchCopyStem) + "." + random;
}

// A move ended part way through a copy (killed, as a file-size limit ends
// it) leaves its scratch copy; the next start removes it, and every other
// copy that a run of this program left anywhere in the client's tree, but
// nothing it cannot tell for its own: not the scratch names of earlier
// builds ("<name>.<random>"), nor names that only look like its own, nor
// another name of a client file, another account's file, a copy a living
// run is writing, a link, or what lies behind a link, in the patch or
// deeper than the walk goes.
TEST_F(FileUtilitiesTest, TheLeftoversOfAKilledMoveGoAndNothingElse)
{
    make("client/bin/big.bin", "old");
    make("src/bin/big.bin", std::string(256 * 1024, 'n'));
    ASSERT_TRUE(testsupport::EndedPartWayThroughAWrite(64 * 1024, [this] {
        std::int32_t done = 0;
        dbmender::MoveFiles(dir("src"), dir("client"), done);
    }));
    ASSERT_EQ(entryNames(folder_ / "client/bin").size(), 2U) << "the kill left no scratch copy";

    const std::vector<fs::path> leftovers = {
        make("client/" + scratchCopyName("Ab3dE9xZ"), "left"),
        make("client/a/b/c/" + scratchCopyName("00000000"), "left"),
    };
    ::chmod(leftovers[1].c_str(), 0400);  // ended after its rights were given
    std::string deep = "client";
    for (int level = 0; level <= dbmender::kLeftoverWalkDepth; ++level) deep += "/d";
    const std::vector<fs::path> kept = {
        make("client/bin/big.bin.Ab3dE9xZ", "an earlier build's form, or the client's"),
        make("client/" + scratchCopyName("Ab3dE9x"), "seven"),
        make("client/" + scratchCopyName("Ab3dE9xZ1"), "nine"),
        make("client/" + scratchCopyName("Ab3dE9x_"), "not a letter"),
        make("client/~DBMENDER-COPY.Ab3dE9xZ", "another case"),
        make("client/x" + scratchCopyName("Ab3dE9xZ"), "a longer name"),
        make("client/" + scratchCopyName("Ab3dE9xZ") + ".txt", "a longer name"),
        make("client/" + scratchCopyName("Fold0001") + "/inner.txt", "a folder of that name"),
        make("client/" + scratchCopyName("Hard0001"), "another name of a client file"),
        make("client/" + scratchCopyName("Held0001"), "a living run's copy"),
        make("client/#patch#/" + scratchCopyName("Ptch0001"), "in the patch"),
        make("outside/" + scratchCopyName("Outs0001"), "behind a link"),
        make(deep + "/" + scratchCopyName("Deep0001"), "too deep"),
    };
    fs::create_hard_link(kept[8], folder_ / "client/hard link.txt");
    const winplat::UniqueFd held(::open(kept[9].c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    fs::create_directory_symlink(folder_ / "outside", folder_ / "client/linked");
    fs::create_symlink(folder_ / "client/hard link.txt", folder_ / "client" / scratchCopyName("Link0001"));
    std::optional<fs::path> othersCopy;
    if (::geteuid() == 0) {
        othersCopy = make("client/" + scratchCopyName("Othr0001"), "another account's");
        ASSERT_EQ(::chown(othersCopy->c_str(), 65534, 65534), 0);
    }

    dbmender::RemoveLeftoverCopies(dir("client"), dir("client/#patch#"));

    EXPECT_EQ(entryNames(folder_ / "client/bin"), (std::vector<std::string>{"big.bin", "big.bin.Ab3dE9xZ"}));
    EXPECT_EQ(readFile(folder_ / "client/bin/big.bin"), "old");
    for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
    for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_symlink(folder_ / "client" / scratchCopyName("Link0001")));
    if (othersCopy) {
        EXPECT_TRUE(fs::exists(*othersCopy));
    }
    EXPECT_TRUE(fs::exists(folder_ / "client/a/b/c"));  // only files go
    EXPECT_FALSE(hasErrorLine(capture_, "[mdlMain](MoveFiles)")) << capture_.all();
    const std::string log = capture_.all();
    EXPECT_NE(log.find("Odstranena kopie, kterou zanechal preruseny beh: " + leftovers[1].string()), std::string::npos)
        << log;
}

// A leftover that cannot be removed gets an error line, and the walk goes
// on to the others; a client folder that does not exist holds none.
TEST_F(FileUtilitiesTest, ALeftoverThatCannotBeRemovedIsLoggedAndTheOthersGo)
{
    const fs::path stuck = make("client/held/" + scratchCopyName("Stck0001"), "stuck");
    const fs::path other = make("client/other/" + scratchCopyName("Gone0001"), "gone");
    UndeletableHold hold(stuck);
    if (!hold.held()) GTEST_SKIP() << "no file can be held undeletable here";
    dbmender::RemoveLeftoverCopies(dir("client"));
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](MoveFiles)")) << capture_.all();
    hold.release();
    dbmender::RemoveLeftoverCopies(dir("missing"));
    dbmender::RemoveLeftoverCopies(dir("client"));
    EXPECT_FALSE(fs::exists(stuck));
}

// What a link in a tree pointed at, with its content and mode before a walk.
struct LinkedFile {
    fs::path path;
    std::string content;
    fs::perms perms;
};

LinkedFile outsideFile(const fs::path& path, const std::string& content, fs::perms perms)
{
    fs::create_directories(path.parent_path());
    writeFile(path, content);
    fs::permissions(path, perms);
    return {path, content, perms};
}

void expectUntouched(const LinkedFile& file)
{
    EXPECT_EQ(readFile(file.path), file.content) << file.path;
    EXPECT_EQ(fs::status(file.path).permissions(), file.perms) << file.path;
}

TEST_F(FileUtilitiesTest, MoveFilesRefusesLinksAndLeavesWhatTheyPointAt)
{
    const LinkedFile readOnly = outsideFile(folder_ / "outside/read only.db", "database", fs::perms::owner_read);
    const LinkedFile writable =
        outsideFile(folder_ / "outside/data.txt", "data", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* name;  // inside src/
        fs::path pointsAt;
    };
    const Case cases[] = {
        {"#patch.sql", readOnly.path},
        {"sub/patch.sql", writable.path},
        {"folder link", folder_ / "outside"},
        {"dangling", folder_ / "outside/none"},
    };
    for (const Case& c : cases) {
        fs::create_directories((folder_ / "src" / c.name).parent_path());
        fs::create_symlink(c.pointsAt, folder_ / "src" / c.name);
    }
    make("src/sub/plain.txt", "plain");
    std::int32_t done = 0;
    dbmender::MoveFiles(dir("src"), dir("client"), done);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "client" / c.name)));
        EXPECT_TRUE(fs::is_symlink(folder_ / "src" / c.name));  // refused, left where it was
    }
    EXPECT_EQ(readFile(folder_ / "client/sub/plain.txt"), "plain");
    expectUntouched(readOnly);
    expectUntouched(writable);
    EXPECT_FALSE(fs::exists(folder_ / "outside/none"));
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](MoveFiles)")) << capture_.all();
}

// A hard link is a regular file, so a walk moves or deletes it; the mode is
// the file's, not the name's, so the walk leaves it to the other names.
TEST_F(FileUtilitiesTest, WalksLeaveTheModeOfAFileWithOtherNames)
{
    const LinkedFile readOnly = outsideFile(folder_ / "outside/read only.db", "database", fs::perms::owner_read);
    const LinkedFile writable = outsideFile(folder_ / "outside/data.txt", "data", fs::perms::owner_all);
    struct Case {
        const char* walk;
        bool moves;
    };
    for (const Case& c : {Case{"MoveFiles", true}, Case{"DeleteFiles", false}}) {
        SCOPED_TRACE(c.walk);
        fs::create_directories(folder_ / "src/sub");
        fs::create_hard_link(readOnly.path, folder_ / "src/patch.sql");
        fs::create_hard_link(writable.path, folder_ / "src/sub/tool.dll");
        std::int32_t done = 0;
        if (c.moves)
            dbmender::MoveFiles(dir("src"), dir("client"), done);
        else
            dbmender::DeleteFiles(dir("src"), done);
        EXPECT_FALSE(fs::exists(folder_ / "src/patch.sql"));
        EXPECT_FALSE(fs::exists(folder_ / "src/sub/tool.dll"));
        expectUntouched(readOnly);
        expectUntouched(writable);
        EXPECT_EQ(fs::hard_link_count(readOnly.path), 1u);
    }
    EXPECT_EQ(readFile(folder_ / "client/patch.sql"), "database");
    EXPECT_EQ(readFile(folder_ / "client/sub/tool.dll"), "data");
}

// A walk given a link as its folder would take or delete the files of the
// folder it points at; it refuses the link instead.
TEST_F(FileUtilitiesTest, WalksGivenALinkAsTheirFolderLeaveWhatItPointsAt)
{
    const LinkedFile outside = outsideFile(folder_ / "outside/sub/data.txt", "data", fs::perms::owner_read);
    fs::create_directory_symlink(folder_ / "outside", folder_ / "linked");
    EXPECT_EQ(dbmender::FindEntryNotAFileOrFolder(dir("linked")), dir("linked"));
    EXPECT_EQ(dbmender::FindEntryNotAFileOrFolder((folder_ / "linked").string()), (folder_ / "linked").string());
    for (const bool moves : {true, false}) {
        SCOPED_TRACE(moves ? "MoveFiles" : "DeleteFiles");
        std::int32_t done = 0;
        if (moves)
            dbmender::MoveFiles(dir("linked"), dir("client"), done);
        else
            dbmender::DeleteFiles(dir("linked"), done);
        expectUntouched(outside);
        EXPECT_TRUE(fs::is_symlink(folder_ / "linked"));
        EXPECT_FALSE(fs::exists(folder_ / "client/sub/data.txt"));
        EXPECT_EQ(done, 0);
    }
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](MoveFiles)")) << capture_.all();
}

TEST_F(FileUtilitiesTest, FindEntryNotAFileOrFolderFindsLinksAndPipesAtAnyDepth)
{
    make("plain/a/b.txt");
    EXPECT_EQ(dbmender::FindEntryNotAFileOrFolder(dir("plain")), "");
    EXPECT_EQ(dbmender::FindEntryNotAFileOrFolder(dir("missing")), "");
    make("linked/a/b.txt");
    fs::create_symlink(folder_ / "plain/a/b.txt", folder_ / "linked/a/link");
    EXPECT_EQ(dbmender::FindEntryNotAFileOrFolder(dir("linked")), (folder_ / "linked/a/link").string());
    fs::create_directories(folder_ / "piped/deep");
    ASSERT_EQ(::mkfifo((folder_ / "piped/deep/fifo").c_str(), 0600), 0);
    EXPECT_EQ(dbmender::FindEntryNotAFileOrFolder(dir("piped")), (folder_ / "piped/deep/fifo").string());
}

TEST_F(FileUtilitiesTest, FilesAreWrittenOnlyAsRegularFilesNeverThroughALink)
{
    const LinkedFile readOnly = outsideFile(folder_ / "outside/read only.db", "database", fs::perms::owner_read);
    const LinkedFile writable =
        outsideFile(folder_ / "outside/data.txt", "data", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* name;
        fs::path pointsAt;
        bool append;
    };
    const Case cases[] = {
        {"append to read-only", readOnly.path, true},
        {"replace read-only", readOnly.path, false},
        {"append to writable", writable.path, true},
        {"replace writable", writable.path, false},
        {"dangling", folder_ / "outside/made", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path link = folder_ / "client" / c.name;
        fs::create_directories(link.parent_path());
        fs::create_symlink(c.pointsAt, link);
        EXPECT_FALSE(dbmender::SaveToDisk(link.string(), "block text", c.append));
        EXPECT_THROW(dbmender::OpenFileForWriting(link.string(), dbmender::WriteStart::keep), dbmender::ProgramError);
        EXPECT_TRUE(fs::is_symlink(link));
    }
    expectUntouched(readOnly);
    expectUntouched(writable);
    EXPECT_FALSE(fs::exists(folder_ / "outside/made"));
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](SaveToDisk)"));

    // A regular file that is read-only is made writable and written, as before.
    const fs::path own = make("client/own.log", "old");
    fs::permissions(own, fs::perms::owner_read);
    {
        const winplat::UniqueFd fd =
            dbmender::OpenFileForWriting(own.string(), dbmender::WriteStart::append, dbmender::ReadOnly::makeWritable);
        ASSERT_EQ(::write(fd.get(), "+new", 4), 4);
    }
    EXPECT_EQ(readFile(own), "old+new");
    EXPECT_TRUE((fs::status(own).permissions() & fs::perms::owner_write) != fs::perms::none);
}

TEST_F(FileUtilitiesTest, SaveToDiskAndReadFromFile)
{
    const std::string file = folder_.file("new folder/with \"quotes\"/out.log");
    EXPECT_TRUE(dbmender::SaveToDisk(file, "first line", false));
    EXPECT_TRUE(dbmender::SaveToDisk(file, "second", true));
    EXPECT_EQ(readFile(file), "first line\r\nsecond\r\n");
    ::chmod(file.c_str(), 0444);
    EXPECT_TRUE(dbmender::SaveToDisk(file, "replaced", false));
    EXPECT_EQ(readFile(file), "replaced\r\n");
    EXPECT_EQ(dbmender::ReadFromFile(file), "replaced\r\n");

    const fs::path mixed = make("mixed.txt", std::string("a\r\nb\nc\rd\0e", 10));
    EXPECT_EQ(dbmender::ReadFromFile(mixed.string()), std::string("a\r\nb\r\nc\r\nd\0e\r\n", 14));
    EXPECT_EQ(dbmender::ReadFromFile(make("empty.txt", "").string()), "");
    EXPECT_FALSE(hasErrorLine(capture_, "[mdlMain](ReadFromFile)")) << capture_.all();

    EXPECT_EQ(dbmender::ReadFromFile(folder_.file("missing.txt")), "");
    EXPECT_EQ(dbmender::ReadFromFile(folder_.path().string()), "");
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](ReadFromFile)"));
    EXPECT_FALSE(dbmender::SaveToDisk(folder_.path().string(), "into a folder", false));
    EXPECT_TRUE(hasErrorLine(capture_, "[mdlMain](SaveToDisk)"));
    // The entry line shows no more than the first 20 characters of the text.
    EXPECT_NE(capture_.all().find("\"first line\""), std::string::npos);
    EXPECT_TRUE(
        dbmender::SaveToDisk(folder_.file("long.txt"), "\u010Dtyřicet znaků dlouhý text, který se nevejde", false));
    EXPECT_NE(capture_.all().find("\"\u010Dtyřicet znaků dlouh\""), std::string::npos) << capture_.all();
}

TEST_F(FileUtilitiesTest, IsProcessRunningFindsAProcessWhoseNameEndsWithTheSearchedOne)
{
    // A name of this test's own: the patch flow's tests run a stand-in of the
    // client at the same time, and no other process is called like this.
    const std::string own = "corvdesk" + std::to_string(::getpid()) + ".exe";
    std::string image = folder_.file("x" + own);
    fs::copy_file(testsupport::toolPath("argv_echo"), image);
    char* argv[] = {image.data(), const_cast<char*>("sleep"), const_cast<char*>("30000"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, image.c_str(), nullptr, nullptr, argv, environ), 0);
    std::string searched = own;
    searched[0] = 'C';  // without regard to case
    const bool found = dbmender::IsProcessRunning(searched);
    const bool foundLonger = dbmender::IsProcessRunning("ax" + own);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(found);
    EXPECT_FALSE(foundLonger);
    EXPECT_FALSE(dbmender::IsProcessRunning(searched));
}

}  // namespace
