// Whole-file reading and file status by UTF-8 path, and narrow text to UTF-16.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "cryptoqm/helpers.h"
#include "support/fixtures.h"

using namespace CryptoQM;

namespace {

// Frees the UTF-16 strings that multiByteToWide and utf8ToWide return; wrapping each one in
// WideText releases it even when an ASSERT leaves the test early.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using WideText = std::unique_ptr<char16_t, FreeDeleter>;

// gtest builds a new fixture for every test, so each test gets its own dir_, and files written by
// one test are not seen by another.
class FileReading : public testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // readFile with what it printed.
    bool read(const std::string& file, CryptoPP::SecByteBlock& out, std::string& printed)
    {
        // Capturing around the single readFile call puts anything it prints into printed, so tests
        // can require an exact message or no output at all.
        testing::internal::CaptureStdout();
        const bool ok = readFile(file, out);
        printed = testing::internal::GetCapturedStdout();
        return ok;
    }

    cqmtest::TempFolder dir_;
};

}  // namespace

TEST_F(FileReading, ReadsWholeFilesUnderUtf8Names)
{
    // 70000 bytes of i * 7 truncated to char, so the data runs past 65536 bytes and contains zero
    // bytes (for example at i = 0), which must not end the read early.
    std::string content(70000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain.bin", "abc"},
        {"\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88.p12", content},  // "žluťoučký kůň.p12"
        {"empty.bin", ""},
    };
    for (const auto& c : cases) {
        cqmtest::writeFile(dir_ / c.name, c.bytes);
        // The block starts with 5 bytes so the checks show readFile replaces its contents; for
        // empty.bin it must end with no bytes at all.
        CryptoPP::SecByteBlock out(5);
        std::string printed;
        EXPECT_TRUE(read(path(c.name), out, printed)) << c.name;
        EXPECT_EQ(blockToString(out), c.bytes) << c.name;
        EXPECT_EQ(printed, "");

        struct stat info {};
        // statFile returns 0 on success and fills info; st_size must equal the byte count written,
        // which is 0 for the empty file.
        EXPECT_EQ(statFile(path(c.name).c_str(), info), 0);
        EXPECT_EQ(static_cast<size_t>(info.st_size), c.bytes.size());
    }
}

TEST_F(FileReading, MissingFileIsReportedAndFails)
{
    const std::string missing = path("missing.p12");
    CryptoPP::SecByteBlock out(3);
    std::string printed;
    // A missing file makes readFile print the not-existing message, with no trailing line feed,
    // and return false.
    EXPECT_FALSE(read(missing, out, printed));
    EXPECT_EQ(printed, "error stat " + missing + ": not existing");
    EXPECT_EQ(out.size(), 3u) << "nothing written before the failure";

    struct stat info {};
    testing::internal::CaptureStdout();
    // On failure statFile returns the errno value, here ENOENT, and prints the same message
    // readFile printed.
    EXPECT_EQ(statFile(missing.c_str(), info), ENOENT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error stat " + missing + ": not existing");
}

TEST_F(FileReading, OtherStatFailuresAndNullPath)
{
    cqmtest::writeFile(dir_ / "file", "x");
    // A path under a regular file makes stat fail with ENOTDIR; errors other than ENOENT get the
    // general verification message.
    const std::string underFile = path("file") + "/inner";
    struct stat info {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(statFile(underFile.c_str(), info), ENOTDIR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "internal error during " + underFile + " verification");

    testing::internal::CaptureStdout();
    // A null path returns 1, not an errno value, and prints its own message.
    EXPECT_EQ(statFile(nullptr, info), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Stat on NULL file ...");
}

TEST_F(FileReading, OnlyRegularFilesAreRead)
{
    // A FIFO would block the open until a writer came.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // A directory, a FIFO and the /dev/null device each make readFile return false without
    // printing anything, unlike a missing file.
    for (const std::string& file : {dir_.path().string(), path("fifo"), std::string("/dev/null")}) {
        CryptoPP::SecByteBlock out;
        std::string printed;
        EXPECT_FALSE(read(file, out, printed)) << file;
        EXPECT_EQ(printed, "") << file;
    }
}

// The 4-byte UTF-8 sequence must come back as two UTF-16 code units, a surrogate pair; the numeric
// code page 1252 is accepted as well as the named constants.
TEST(WideText, ConvertsFromCodePagesToUtf16)
{
    const struct {
        int codePage;
        const char* text;
        std::u16string expected;
    } cases[] = {
        {kCodePageUtf8, "A\xC5\xA1", u"A\u0161"},
        {kCodePageUtf8, "\xF0\x9F\x98\x80", u"\U0001F600"},
        {kCodePageUtf8, "", u""},
        {kCodePageAnsi, "\x9A\x8A", u"\u0161\u0160"},
        {1252, "\x80", u"\u20AC"},
    };
    for (const auto& c : cases) {
        WideText wide(multiByteToWide(c.codePage, c.text));
        ASSERT_NE(wide, nullptr) << c.text;
        EXPECT_EQ(std::u16string(wide.get()), c.expected) << c.text;
    }
    // utf8ToWide gives the same result as multiByteToWide with kCodePageUtf8.
    WideText viaUtf8(utf8ToWide("\xC5\xA1"));
    ASSERT_NE(viaUtf8, nullptr);
    EXPECT_EQ(std::u16string(viaUtf8.get()), u"\u0161");
}

TEST(WideText, NullAndInvalidInputGiveNull)
{
    // A null input yields nullptr from both functions; output is not captured here, so no message
    // is required.
    EXPECT_EQ(multiByteToWide(kCodePageUtf8, nullptr), nullptr);
    EXPECT_EQ(utf8ToWide(nullptr), nullptr);

    // None of these is valid UTF-8: a byte that never occurs in UTF-8, a lead byte with its
    // continuation missing, and the three-byte form of a surrogate; each yields nullptr and prints
    // the conversion error.
    for (const char* bad : {"\xFF", "a\xC5", "\xED\xA0\x80"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(utf8ToWide(bad), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error converting native str -> wchar_t, see windows error before");
    }
}
