// The viewer on real display servers of a small laptop's sizes. Each case
// starts its own private Xvfb (and a window manager when it asks for one) and
// runs this program again on it as a child, so that every child's Qt talks to
// one display of the size under test; the child runs the Child.* tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

bool g_displayUp = false;

int main(int argc, char** argv) {
    const bool child = std::getenv("QMPLOT_XVFB_CHILD") != nullptr;
    std::unique_ptr<QCoreApplication> app;
    if (child) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        g_displayUp = true;
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
