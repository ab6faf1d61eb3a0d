// Widget tests run on Qt's offscreen platform: no display needed.
#include <gtest/gtest.h>

#include <QApplication>

#include "DialogUnits.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(DialogUnits::DialogFont());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
