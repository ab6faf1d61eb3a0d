// Window tests on a real display server: a private Xvfb with Qt's xcb
// platform, driven by real input (xdotool). Listing the tests needs no server.
// ATS_XVFB_SCREEN sets the screen (WxHxDEPTH, 1280x1024x24 by default), so
// the same tests run on a small screen too; ATS_XVFB_WORKAREA ("x,y,w,h")
// leaves part of it to a panel, as a desktop's task bar does (the available
// geometry); QT_SCALE_FACTOR scales as it does for a user.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "PrivateXvfb.h"
#include "base/qt/DialogUnits.h"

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
    const QByteArray screen = qgetenv("ATS_XVFB_SCREEN");  // a ctest entry may ask for another
    if (!listing && xvfb.Start(15000, screen.isEmpty() ? XVFB_SCREEN : screen.toStdString())) {
        qputenv("DISPLAY", QByteArray::fromStdString(xvfb.Display()));
        const QByteArray workArea = qgetenv("ATS_XVFB_WORKAREA");
        if (!workArea.isEmpty() && std::system(("xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '" +
                                                workArea.toStdString() + "'")
                                                   .c_str()) != 0)
            return 1;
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
