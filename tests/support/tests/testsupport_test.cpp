// The shared test support's own promises where a fault would mislead every
// other test: what a child process got and gave back, and WINPLAT_ROOT coming
// back after nested scopes, and a cached fixture never served stale or
// half made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/fixture_cache.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"

namespace {

// nullopt tells an unset variable apart from one set to an empty string.
std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(RunProgram, ReportsWhatTheChildGotAndGaveBack)
{
    const struct {
        const char* label;
        std::vector<std::string> argv;
        std::string input;
        testsupport::EnvList env;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {"arguments reach it unsplit, no shell", {"printf", "%s|", "a b", "$HOME;"}, "", {}, 0, "a b|$HOME;|", ""},
        {"standard input", {"cat"}, std::string("line\0bytes\n", 11), {}, 0, std::string("line\0bytes\n", 11), ""},
        {"exit code and standard error", {"sh", "-c", "echo oops >&2; exit 3"}, "", {}, 3, "", "oops\n"},
        {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, "", {}, 128 + 15, "", ""},
        {"extra environment", {"sh", "-c", "printf %s \"$TESTSUPPORT_X\""}, "", {{"TESTSUPPORT_X", "1 2"}}, 0, "1 2", ""},
    };
    for (const auto& c : cases) {
        const testsupport::ProcessResult result = testsupport::runProgram(c.argv, c.input, c.env);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.label;
        EXPECT_EQ(result.out, c.out) << c.label;
        EXPECT_EQ(result.err, c.err) << c.label;
    }
}

TEST(RunProgram, AProgramThatCannotStartGivesMinusOneAndWhy)
{
    const testsupport::ProcessResult result = testsupport::runProgram({"/nonexistent/program"});
    // -1 is kept for a program that never started, not for any exit code.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_NE(result.err.find("cannot start /nonexistent/program"), std::string::npos) << result.err;
    // runChecked throws on a nonzero exit and otherwise returns the standard output.
    EXPECT_THROW(testsupport::runChecked({"false"}), std::runtime_error);
    EXPECT_EQ(testsupport::runChecked({"printf", "ok"}), "ok");
}

TEST(WinplatRootScope, NestedRootsComeBackInTurnAndTheirFoldersGo)
{
    const std::optional<std::string> before = variable("WINPLAT_ROOT");
    std::filesystem::path innerFolder;
    {
        const testsupport::WinplatRootScope outer;
        EXPECT_EQ(variable("WINPLAT_ROOT"), outer.path().string());
        {
            const testsupport::WinplatRootScope inner;
            innerFolder = inner.path();
            EXPECT_EQ(variable("WINPLAT_ROOT"), inner.path().string());
            // Activating the outer scope while the inner one lives must switch the variable, and
            // the inner scope's end must not overwrite it.
            outer.activate();
            EXPECT_EQ(variable("WINPLAT_ROOT"), outer.path().string());
        }
        EXPECT_EQ(variable("WINPLAT_ROOT"), outer.path().string());
    }
    // Also covers a variable that was unset before: it must be unset again.
    EXPECT_EQ(variable("WINPLAT_ROOT"), before);
    EXPECT_FALSE(std::filesystem::exists(innerFolder));
}

TEST(TempFolder, GoesEvenWithFoldersWithoutPermissions)
{
    std::filesystem::path kept;
    {
        const testsupport::TempFolder folder;
        kept = folder.path();
        std::filesystem::create_directories(folder / "locked" / "inner");
        testsupport::writeFile(folder / "locked" / "inner" / "file", "x");
        // The scope's end must still remove a tree it has no permission to enter.
        std::filesystem::permissions(folder / "locked", std::filesystem::perms::none);
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(CachedFolder, IsMadeOnceAndAgainWhenAnInputChangesButNeverKeptHalfMade)
{
    const testsupport::TempFolder build;
    // Points the cache at this temporary build folder so the test does not touch the real one.
    const testsupport::ScopedEnv buildDir("WINPLAT_BUILD_DIR", build.path().string());
    const std::filesystem::path input = build / "library.so";
    testsupport::writeFile(input, "1");
    int makes = 0;
    // Each build writes the running count, so the file shows which build the folder holds.
    const auto make = [&makes](const std::filesystem::path& folder) {
        testsupport::writeFile(folder / "made", std::to_string(++makes));
        return true;
    };

    const std::filesystem::path first = testsupport::cachedFolder("fixture", make, {input});
    EXPECT_EQ(testsupport::cachedFolder("fixture", make, {input}), first);
    EXPECT_EQ(makes, 1);
    // The same path is rebuilt when the input's content changes; "22" also differs in size from
    // "1".
    testsupport::writeFile(input, "22");
    EXPECT_EQ(testsupport::cachedFolder("fixture", make, {input}), first);
    EXPECT_EQ(makes, 2);
    EXPECT_EQ(testsupport::readFile(first / "made"), "2");

    const auto failing = [](const std::filesystem::path& folder) {
        testsupport::writeFile(folder / "half", "x");
        return false;
    };
    // A build that returns false gives an empty path instead of its folder.
    EXPECT_EQ(testsupport::cachedFolder("broken", failing), std::filesystem::path());
    EXPECT_EQ(testsupport::cachedFolder("broken", make), first.parent_path() / "broken");
    // The next successful build under the same name starts from an empty folder, so nothing the
    // failed build left is kept.
    EXPECT_FALSE(std::filesystem::exists(first.parent_path() / "broken" / "half"));
}

}  // namespace
