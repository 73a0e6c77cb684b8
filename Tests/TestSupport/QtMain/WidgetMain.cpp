// Widgets are tested without a display: the offscreen platform paints into
// memory, so grabs and events work the same on a headless machine.
#include <QApplication>
#include <gtest/gtest.h>

#include "CrashStack.h"

int main(int argc, char** argv) {
    tessary::testing::printStackOnCrash();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
