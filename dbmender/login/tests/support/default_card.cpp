/*
 * Puts this build's default-card folder first on LD_LIBRARY_PATH and starts the running program
 * again from /proc/self/exe with the same arguments. When the folder is already on the path it
 * returns at once, so the second start goes on into the tests.
 */
#include "support/default_card.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testsupport/build_paths.h"

namespace dbmender_test {

void useDefaultCardLibrary(char* argv[])
{
    const std::string cardFolder = testsupport::buildDir() + "/lib/default-card";
    const char* current = std::getenv("LD_LIBRARY_PATH");
    if (current && std::string(current).find(cardFolder) != std::string::npos) return;
    const std::string path = current && *current ? cardFolder + ":" + current : cardFolder;
    ::setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    ::execv("/proc/self/exe", argv);
}

}  // namespace dbmender_test
