// GetFileCRC against python3's zlib.crc32 of the same files, and every kind of
// bad path and buffer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sumwarden/sumwarden.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"

namespace {

// zlib.crc32 of each file as 8 upper-case hexadecimal digits, one python3 run.
std::vector<std::string> zlibCrcsOf(const std::vector<std::string>& paths)
{
    // One python3 run handles all the paths and prints one CRC per line in path order, so its
    // output lines up with ours entry by entry.
    std::vector<std::string> argv{
        "python3", "-c",
        "import sys,zlib\nfor p in sys.argv[1:]: print(format(zlib.crc32(open(p,'rb').read()), '08X'))"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    std::istringstream out(testsupport::runChecked(argv));
    std::vector<std::string> crcs;
    for (std::string line; std::getline(out, line);) crcs.push_back(line);
    return crcs;
}

TEST(GetFileCRC, MatchesZlibOnFilesOfEveryShape)
{
    testsupport::TempFolder folder;
    // With 3 * 65536 + 17 bytes, crcOfFile reads three full 64 KiB chunks and a 17-byte tail, so
    // carrying the running CRC across chunks is checked.
    std::string large(3 * 65536 + 17, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
    struct Case {
        const char* name;
        std::string content;
    };
    std::vector<std::string> paths;
    std::vector<std::string> ours;
    // The empty file must give 00000000, and the names with a space and quotes check that the path
    // is used as it stands. The 9-byte string keeps its NUL and high bytes.
    for (const Case& c : {Case{"empty.sql", ""}, Case{"one line.sql", "select 1\r\n"},
                          Case{"with \"quotes\".bin", std::string("\0\xFF\x80 patch", 9)}, Case{"large.bin", large}}) {
        paths.push_back(folder.file(c.name));
        testsupport::writeFile(paths.back(), c.content);
        char buffer[9] = {};
        ASSERT_EQ(GetFileCRC(paths.back().c_str(), buffer, sizeof buffer), SUMWARDEN_OK) << c.name;
        // Exactly eight digits are expected, also for a CRC with leading zeros such as the empty
        // file's.
        EXPECT_EQ(std::strlen(buffer), 8u);
        ours.emplace_back(buffer);
    }
    EXPECT_EQ(ours, zlibCrcsOf(paths));
}

TEST(GetFileCRC, BadPathsAndBuffersGiveNonZeroCodes)
{
    testsupport::TempFolder folder;
    const std::string file = folder.file("patch.sql");
    testsupport::writeFile(file, "select 1");
    const std::string fifo = folder.file("pipe");
    // The FIFO has no writer: O_NONBLOCK lets the open return at once, and the regular-file check
    // then refuses it, as it does the folder.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* path;
        LONG length;
        LONG expected;
    };
    const std::string missing = folder.file("missing.sql");
    const std::string folderPath = folder.path().string();
    // Length 8 is one short of the 8 digits plus the NUL, and the buffer is checked before the
    // path, so these cases report the buffer even for a good file.
    for (const Case& c :
         {Case{missing.c_str(), 9, SUMWARDEN_CANNOT_OPEN}, Case{nullptr, 9, SUMWARDEN_CANNOT_OPEN},
          Case{"", 9, SUMWARDEN_CANNOT_OPEN}, Case{folderPath.c_str(), 9, SUMWARDEN_CANNOT_OPEN},
          Case{fifo.c_str(), 9, SUMWARDEN_CANNOT_OPEN}, Case{file.c_str(), 8, SUMWARDEN_BUFFER_TOO_SMALL},
          Case{file.c_str(), -1, SUMWARDEN_BUFFER_TOO_SMALL}}) {
        // The buffer is prefilled so the check after the call shows that no failing case writes
        // into it.
        char buffer[9] = "unsetxx";
        EXPECT_EQ(GetFileCRC(c.path, buffer, c.length), c.expected) << (c.path ? c.path : "NULL") << " " << c.length;
        EXPECT_STREQ(buffer, "unsetxx");
    }
    EXPECT_EQ(GetFileCRC(file.c_str(), nullptr, 9), SUMWARDEN_BUFFER_TOO_SMALL);

    if (::geteuid() != 0) {  // root reads whatever the mode says
        ::chmod(file.c_str(), 0);
        char buffer[9] = {};
        EXPECT_EQ(GetFileCRC(file.c_str(), buffer, sizeof buffer), SUMWARDEN_CANNOT_OPEN);
    }
}

}  // namespace
