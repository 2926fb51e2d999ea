// The one way files are written: never through a link at the name, never
// into a pipe or device, a whole-file write never leaves half a file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/temp_folder.h"
#include "winplat/file_output.h"

namespace fs = std::filesystem;

namespace {

struct OutputCase {
    const char* name;
    void (*make)(const testsupport::TempFolder& folder);  // what stands at "out" before
    std::errc refusal;                                   // {} when the write goes through
};

void nothing(const testsupport::TempFolder&) {}
void regularFile(const testsupport::TempFolder& folder) { testsupport::writeFile(folder / "out", "old text\n"); }
void linkToFile(const testsupport::TempFolder& folder)
{
    testsupport::writeFile(folder / "outside", "outside\n");
    fs::create_symlink(folder / "outside", folder / "out");
}
void danglingLink(const testsupport::TempFolder& folder) { fs::create_symlink(folder / "made-through-link", folder / "out"); }
void pipe(const testsupport::TempFolder& folder) { ASSERT_EQ(::mkfifo((folder / "out").c_str(), 0600), 0); }
void subfolder(const testsupport::TempFolder& folder) { fs::create_directory(folder / "out"); }

const OutputCase kCases[] = {
    {"new file", nothing, {}},
    {"regular file", regularFile, {}},
    {"link to a file", linkToFile, std::errc::too_many_symbolic_link_levels},
    {"dangling link", danglingLink, std::errc::too_many_symbolic_link_levels},
    {"pipe", pipe, std::errc::permission_denied},
    {"folder", subfolder, std::errc::permission_denied},
};

void expectUntouched(const testsupport::TempFolder& folder)
{
    if (fs::exists(folder / "outside")) {
        EXPECT_EQ(testsupport::readFile(folder / "outside"), "outside\n");
    }
    EXPECT_FALSE(fs::exists(folder / "made-through-link"));
}

TEST(FileOutput, OpensOnlyARegularFileOrNothingAtTheName)
{
    for (const winplat::OutputStart start : {winplat::OutputStart::truncate, winplat::OutputStart::append}) {
        for (const OutputCase& c : kCases) {
            SCOPED_TRACE(c.name);
            testsupport::TempFolder folder;
            c.make(folder);
            std::error_code error;
            winplat::UniqueFd fd = winplat::OpenFileForOutput(folder / "out", start, 0600, error);
            if (c.refusal == std::errc{}) {
                ASSERT_TRUE(fd) << error.message();
                ASSERT_EQ(::write(fd.get(), "new\n", 4), 4);
                fd.reset();
                const std::string expected =
                    (start == winplat::OutputStart::append && c.make == regularFile) ? "old text\nnew\n" : "new\n";
                EXPECT_EQ(testsupport::readFile(folder / "out"), expected);
            } else {
                EXPECT_FALSE(fd);
                EXPECT_EQ(error, std::make_error_code(c.refusal));
            }
            expectUntouched(folder);
        }
    }
}

TEST(FileOutput, ReplacesWholeFilesOnlyAtARegularFileOrNothing)
{
    for (const OutputCase& c : kCases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFolder folder;
        c.make(folder);
        const std::error_code error = winplat::ReplaceFileContents(folder / "out", "whole\n", 0640);
        if (c.refusal == std::errc{}) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(testsupport::readFile(folder / "out"), "whole\n");
        } else {
            EXPECT_EQ(error, std::make_error_code(c.refusal));
        }
        expectUntouched(folder);
        // Nothing is left beside it.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
        EXPECT_EQ(entries, fs::exists(folder / "outside") ? 2U : 1U);
    }
}

TEST(FileOutput, AReplacementKeepsTheModeAndOtherHardLinks)
{
    testsupport::TempFolder folder;
    testsupport::writeFile(folder / "out", "old\n");
    fs::permissions(folder / "out", fs::perms(0750));
    fs::create_hard_link(folder / "out", folder / "other-name");
    ASSERT_FALSE(winplat::ReplaceFileContents(folder / "out", "new\n", 0600));
    EXPECT_EQ(testsupport::readFile(folder / "out"), "new\n");
    EXPECT_EQ(testsupport::readFile(folder / "other-name"), "old\n");
    EXPECT_EQ(static_cast<unsigned>(fs::status(folder / "out").permissions()), 0750U);
}

TEST(FileOutput, AFailedReplacementLeavesTheEarlierFileWhole)
{
    testsupport::TempFolder folder;
    const std::string earlier(3060, 'e');
    testsupport::writeFile(folder / "out", earlier);
    // The write fails part way through: the file-size limit is 1024 bytes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::error_code error = winplat::ReplaceFileContents(folder / "out", std::string(4096, 'n'), 0600);
        ::_exit(error ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write reported success";
    EXPECT_EQ(testsupport::readFile(folder / "out"), earlier);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 1U);
}

// A file whose name takes (nearly) all of a file name's 255 bytes is
// replaced like any other: its scratch file's name fits too, cut from the
// file's name where needed, and is still known for one by that name.
TEST(FileOutput, ReplacesAFileWhoseNameTakesAllTheRoomOfAName)
{
    const std::string twoBytes = "\xC3\xA9";  // é: a cut must not split it
    const std::string names[] = {
        std::string(250, 'n'),
        std::string(254, 'n'),
        std::string(255, 'n'),
        std::string(245, 'n') + twoBytes + twoBytes + twoBytes + twoBytes + twoBytes,
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        testsupport::TempFolder folder;
        testsupport::writeFile(folder / name, "old\n");
        const std::error_code error = winplat::ReplaceFileContents(folder / name, "whole\n", 0644);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(testsupport::readFile(folder / name), "whole\n");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
        EXPECT_EQ(entries, 1U);

        const winplat::ScratchFile scratch(folder.path(), name);
        ASSERT_TRUE(scratch) << scratch.error().message();
        const std::string made = scratch.path().filename().string();
        EXPECT_LE(made.size(), 255U);
        EXPECT_TRUE(winplat::ScratchFile::isNameOf(made, name)) << made;
        EXPECT_FALSE(winplat::ScratchFile::isNameOf(name, name));
    }
}

// What another account may open of a replacement while its data is being
// written: its rights at its first byte. The writer is stopped right there
// (a file-size limit of 0 ends it with SIGXFSZ at the first byte), and the
// file it leaves beside the name shows them.
TEST(FileOutput, AReplacementHasItsFinalRightsBeforeItsFirstByte)
{
    constexpr id_t kNobody = 65534;  // user nobody, group nogroup
    struct Case {
        const char* name;
        std::optional<mode_t> existing;  // the rights of the file replaced
        std::optional<gid_t> group;      // its group, when not the writer's
        bool byNobody;                   // written by user nobody (whose file it is)
        mode_t requested;
        mode_t expected;  // at the first byte, with a umask of 022
        std::optional<gid_t> expectedGroup;  // when not the writer's
    };
    const Case cases[] = {
        {"over a file only its owner may read", 0600, std::nullopt, false, 0666, 0600, std::nullopt},
        {"over a file its group may read", 0640, std::nullopt, false, 0600, 0640, std::nullopt},
        {"over a file another group may read", 0640, kNobody, false, 0600, 0640, kNobody},
        // Nobody is no member of root's group: its rights go to no group.
        {"over a file of a group the writer may not give", 0640, 0, true, 0600, 0600, std::nullopt},
        {"over a file nobody may write", 0400, std::nullopt, false, 0666, 0400, std::nullopt},
        {"a new file", std::nullopt, std::nullopt, false, 0666, 0644, std::nullopt},
        {"a new private file", std::nullopt, std::nullopt, false, 0600, 0600, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFolder folder;
        if (c.existing) {
            testsupport::writeFile(folder / "out", "old\n");
            fs::permissions(folder / "out", fs::perms(*c.existing));
        }
        const uid_t owner = c.byNobody ? kNobody : static_cast<uid_t>(-1);
        if ((c.group || c.byNobody) &&
            (::chown((folder / "out").c_str(), owner, c.group.value_or(static_cast<gid_t>(-1))) != 0 ||
             ::chown(folder.path().c_str(), owner, static_cast<gid_t>(-1)) != 0)) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs root to give files to others\n";
            continue;
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.byNobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(1);
            ::umask(022);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            const rlimit noBytes{0, 0};
            ::setrlimit(RLIMIT_FSIZE, &noBytes);
            winplat::ReplaceFileContents(folder / "out", "plain text", c.requested);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
        std::vector<fs::path> scratch;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename() != "out") scratch.push_back(entry.path());
        ASSERT_EQ(scratch.size(), 1U);
        EXPECT_EQ(fs::file_size(scratch[0]), 0U);
        struct stat made {};
        ASSERT_EQ(::stat(scratch[0].c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, c.expected);
        EXPECT_EQ(made.st_gid, c.expectedGroup.value_or(c.byNobody ? kNobody : ::getegid()));
    }
}

}  // namespace

// A file made new at a name, by a step that may still fail: removed again
// unless kept, never anything that stood at the name or was put there since.
TEST(NewFileAtAName, GoesAgainUnlessKeptAndTakesNothingElseWithIt)
{
    const struct {
        const char* name;
        void (*make)(const testsupport::TempFolder& folder);  // what stands at "out" before
        bool keep;
        bool replaced;   // another file is put at the name while the object lives
        bool madeThere;  // whether a file is made
        std::string after;  // "out" at the end: its content, or empty when nothing stands there
    } cases[] = {
        {"not kept", nothing, false, false, true, ""},
        {"kept", nothing, true, false, true, "new"},
        {"replaced meanwhile", nothing, false, true, true, "someone's"},
        {"a file stands there", regularFile, false, false, false, "old text\n"},
        {"a link stands there", danglingLink, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFolder folder;
        c.make(folder);
        {
            winplat::NewFile file(folder / "out", 0600);
            ASSERT_EQ(static_cast<bool>(file), c.madeThere);
            if (!file) {
                EXPECT_EQ(file.error(), std::errc::file_exists);
            } else {
                ASSERT_EQ(::write(file.fd(), "new", 3), 3);
                if (c.replaced) {
                    testsupport::writeFile(folder / "other", "someone's");
                    fs::rename(folder / "other", folder / "out");
                }
                if (c.keep) file.keep();
            }
        }
        EXPECT_EQ(fs::exists(folder / "out"), !c.after.empty());
        EXPECT_EQ(fs::is_symlink(folder / "out"), c.make == danglingLink);
        EXPECT_EQ(testsupport::readFile(folder / "out"), c.after);
    }
}
