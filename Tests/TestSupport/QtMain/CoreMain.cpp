// Models are tested the way the program runs them: with a Qt event loop
// present (queued signals, timers), but no Gui.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "CrashStack.h"

int main(int argc, char** argv) {
    tessary::testing::printStackOnCrash();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
