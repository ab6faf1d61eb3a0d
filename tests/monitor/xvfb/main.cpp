// Window tests on a real display server: a private Xvfb with Qt's xcb
// platform, driven by real input (xdotool). Listing the tests needs no server.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>

#include "DialogUnits.h"
#include "PrivateXvfb.h"

// The screen of the private server; a test binary may ask for another.
#ifndef XVFB_SCREEN
#define XVFB_SCREEN "1280x1024x24"
#endif

bool g_displayUp = false;

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    PrivateXvfb xvfb;
    if (!listing && xvfb.Start(15000, XVFB_SCREEN)) {
        qputenv("DISPLAY", QByteArray::fromStdString(xvfb.Display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        g_displayUp = true;
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setFont(DialogUnits::DialogFont());
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    xvfb.Stop();
    return rc;
}
