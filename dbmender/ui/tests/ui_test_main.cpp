// The main function of the window tests: Qt without a display (offscreen),
// and the card library that the card device loads by its default name
// ("MOPKCS11.DLL") found in this build's default-card folder, which holds the
// vendor stand-in under that name (support/default_card.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/default_card.h"

int main(int argc, char* argv[])
{
    dbmender_test::useDefaultCardLibrary(argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
