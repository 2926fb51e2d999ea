/*
 * Exercises writeFile and readFile: round trips that replace rather than append, failures that
 * must carry kFileError and the path, a read refused for lack of permission, and a 100 MiB read.
 * Each test works in its own temporary folder. The permission test runs in a child process because
 * it may give up root.
 */
#include "certkit/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "certkit/error_codes.h"
#include "support/test_support.h"

namespace {

using namespace certkit;

TEST(FileIo, WritesAndReadsBack)
{
    kittest::TempFolder temp;
    Bytes data(70000);
    // Each byte is i*7 cut to eight bits; 7 is odd, so the content cycles through all 256 values
    // every 256 bytes.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    writeFile(temp / "data.bin", data);
    EXPECT_EQ(readFile(temp / "data.bin"), data);
    writeFile(temp / "data.bin", asBytes("short"));  // replaced, not appended
    EXPECT_EQ(readFile(temp / "data.bin"), Bytes({'s', 'h', 'o', 'r', 't'}));
    writeFile(temp / "empty.bin", Bytes{});
    EXPECT_TRUE(readFile(temp / "empty.bin").empty());
}

TEST(FileIo, FailuresNameThePathAndTheReason)
{
    kittest::TempFolder temp;
    // The fifo has neither reader nor writer, and both the read and the write cases expect an
    // error rather than a hang.
    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
    kittest::writeText(temp / "big", std::string(1000, 'x'));
    const struct {
        const char* what;
        std::filesystem::path path;
        std::size_t limit;
    } reads[] = {{"empty path", "", kMaxReadSize},      {"missing", temp / "missing", kMaxReadSize},
                 {"folder", temp.path(), kMaxReadSize}, {"fifo without writer", temp / "fifo", kMaxReadSize},
                 {"device", "/dev/zero", kMaxReadSize}, {"over the limit", temp / "big", 999}};
    // Each failure must be kFileError with the path in its description; the 999-byte limit on the
    // 1000-byte file is one of them.
    for (const auto& c : reads) {
        const auto error = kittest::expectKitError([&] { readFile(c.path, c.limit); });
        EXPECT_EQ(error.firstCode(), error::kFileError) << c.what;
        EXPECT_NE(error.description().find(c.path.string()), std::string::npos) << error.description();
    }
    // A limit equal to the file size passes, so the limit is inclusive.
    EXPECT_EQ(readFile(temp / "big", 1000).size(), 1000u);

    const struct {
        const char* what;
        std::filesystem::path path;
    } writes[] = {{"empty path", ""},
                  {"missing folder", temp / "no-such-folder" / "out.bin"},
                  {"a folder", temp.path()},
                  {"fifo without reader", temp / "fifo"}};
    for (const auto& c : writes)
        EXPECT_EQ(kittest::expectKitError([&] { writeFile(c.path, asBytes("data")); }).firstCode(), error::kFileError)
            << c.what;
}

// Exits with 0 when reading the file fails with a permission error.
[[noreturn]] void expectPermissionDenied(const std::filesystem::path& file, bool dropRoot)
{
    // Root ignores mode 0, so as root the child drops all three user IDs to 65534 before reading;
    // exit codes 2, 3 and 4 tell a failed drop, the wrong error and no error apart.
    if (dropRoot && setresuid(65534, 65534, 65534) != 0)  // "nobody": root reads every file
        std::exit(2);
    try {
        readFile(file);
    } catch (const common::KitException& error) {
        const bool clear = error.firstCode() == error::kFileError &&
                           error.description().find("Permission denied") != std::string::npos;
        std::exit(clear ? 0 : 3);
    }
    std::exit(4);
}

TEST(FileIoDeathTest, UnreadableFile)
{
    kittest::TempFolder temp;
    kittest::writeText(temp / "secret", "x");
    ASSERT_EQ(chmod((temp / "secret").c_str(), 0), 0);
    // EXPECT_EXIT runs the check in a child process, so dropping privileges there leaves the rest
    // of the test run untouched.
    EXPECT_EXIT(expectPermissionDenied(temp / "secret", geteuid() == 0), ::testing::ExitedWithCode(0), "");
}

TEST(FileIo, HundredMegabytesReadWhole)
{
    kittest::TempFolder temp;
    constexpr std::size_t kSize = 100 * 1024 * 1024;
    {
        // Sparse: no disk space needed.
        std::filesystem::path path = temp / "large";
        kittest::writeText(path, "start");
        // Extending the file fills it with zeros after "start", so the first byte is 's' and the
        // last is 0; the default limit must allow 100 MiB.
        std::filesystem::resize_file(path, kSize);
    }
    const Bytes data = readFile(temp / "large");
    ASSERT_EQ(data.size(), kSize);
    EXPECT_EQ(data[0], 's');
    EXPECT_EQ(data[kSize - 1], 0);
}

}  // namespace
