// The process list finds a running test process by its image file name.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "testsupport/build_paths.h"
#include "testsupport/temp_folder.h"
#include "winplat/process_list.h"

// The parent's environment, handed to posix_spawn unchanged for the child.
extern char** environ;

namespace {

TEST(ProcessListTest, FindsARunningProcessByItsImageName)
{
    testsupport::TempFolder folder;
    // argv_echo is copied under a .exe name, so that this exact name can be looked for in the
    // list.
    const std::string image = folder.file("xcorvdesk.exe");
    std::filesystem::copy_file(testsupport::toolPath("argv_echo"), image);

    char* argv[] = {const_cast<char*>(image.c_str()), const_cast<char*>("sleep"), const_cast<char*>("30000"),
                    nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, image.c_str(), nullptr, nullptr, argv, environ), 0);
    // The list is taken while the child runs. Only then is it killed and reaped, so it is not left
    // as a zombie.
    const std::vector<std::string> names = winplat::processImageNames();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    EXPECT_NE(std::find(names.begin(), names.end(), "xcorvdesk.exe"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "system_tests"), names.end());  // this program
    // No entry in the list may be an empty name.
    EXPECT_EQ(std::find(names.begin(), names.end(), ""), names.end());
}

}  // namespace
