// Machine facts checked against what the system's own tools report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"
#include "winplat/machine.h"

namespace {

// Keeps what comes before the first newline; with no newline, find gives npos and substr keeps the
// whole text.
std::string firstLine(std::string text)
{
    return text.substr(0, text.find('\n'));
}

std::string upper(std::string text)
{
    // Each byte goes through unsigned char so that bytes above 127 never reach toupper as negative
    // values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

TEST(MachineTest, ComputerNameIsTheHostNameInNetBiosForm)
{
    std::string host = firstLine(testsupport::runChecked({"hostname"}));
    // The expected name is the host cut at its first dot, upper-cased, then cut to 15 characters:
    // "build-server-long01.lan" becomes "BUILD-SERVER-LO".
    host = upper(host.substr(0, host.find('.'))).substr(0, 15);
    const std::string name = winplat::computerName();
    EXPECT_EQ(name, host);
    EXPECT_LE(name.size(), 15u);
}

TEST(MachineTest, SamUserNameIsComputerBackslashUser)
{
    const std::string user = firstLine(testsupport::runChecked({"id", "-un"}));
    EXPECT_EQ(winplat::samUserName(), winplat::computerName() + "\\" + user);
}

TEST(MachineTest, AdministratorIsRootOrAMemberOfAnAdminGroup)
{
    // Root is judged by the numeric user id 0, whatever the account is called.
    const bool root = firstLine(testsupport::runChecked({"id", "-u"})) == "0";
    std::istringstream groups(testsupport::runChecked({"id", "-Gn"}));
    bool member = false;
    for (std::string group; groups >> group;)
        member = member || group == "sudo" || group == "wheel" || group == "admin";
    EXPECT_EQ(winplat::isAdministrator(), root || member);
}

TEST(MachineTest, ShortPathOfAnExistingPathIsThePathItself)
{
    testsupport::TempFolder folder;
    const std::string file = folder.file("a file with blanks.txt");
    testsupport::writeFile(file, "x");
    EXPECT_EQ(winplat::shortPathName(file), file);
    EXPECT_EQ(winplat::shortPathName(folder.path().string()), folder.path().string());
    // A path that does not exist, an empty path and a three-byte path holding a NUL each give an
    // empty string, not an error.
    EXPECT_EQ(winplat::shortPathName(folder.file("missing.txt")), "");
    EXPECT_EQ(winplat::shortPathName(""), "");
    EXPECT_EQ(winplat::shortPathName(std::string_view("a\0b", 3)), "");
}

}  // namespace
