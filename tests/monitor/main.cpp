// Widget tests need one QApplication for the whole run, on the offscreen platform.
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
