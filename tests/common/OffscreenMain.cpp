// Widget tests need one application object for the whole run, on Qt's
// offscreen platform: no display needed. With TEST_DIALOG_FONT the windows'
// own dialog font is the application's, as in the program.
#include <gtest/gtest.h>

#include <QApplication>

#ifdef TEST_DIALOG_FONT
#include "base/qt/DialogUnits.h"
#endif

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#ifdef TEST_DIALOG_FONT
    QApplication::setFont(DialogUnits::DialogFont());
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
