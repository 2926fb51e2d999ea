// The main function of the window tests: Qt without a display (offscreen),
// and the card library that the card device loads by its default name
// ("MOPKCS11.DLL") found in this build's default-card folder, which holds the
// vendor stand-in under that name. The loader reads its search path only
// when a program starts, so the program starts itself once more with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "testsupport/build_paths.h"

int main(int argc, char* argv[])
{
    const std::string cardFolder = testsupport::buildDir() + "/lib/default-card";
    const char* current = std::getenv("LD_LIBRARY_PATH");
    if (!current || std::string(current).find(cardFolder) == std::string::npos) {
        const std::string path = current && *current ? cardFolder + ":" + current : cardFolder;
        setenv("LD_LIBRARY_PATH", path.c_str(), 1);
        execv("/proc/self/exe", argv);
        return 127;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
