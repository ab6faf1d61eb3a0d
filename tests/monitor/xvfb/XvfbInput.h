#pragma once
// Real input for tests on the private display: xdotool through the X server,
// and a bounded wait that keeps the event loop going.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdlib>
#include <string>

extern bool g_displayUp;  // main started the private Xvfb

// Why a test on the private display cannot run here, or null when it can.
inline const char* DisplayUnavailable() {
    if (!g_displayUp) return "no Xvfb";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) return "no xdotool";
    return nullptr;
}

// Runs xdotool on the test's display; real input reaches the window through
// the X server as a user's would.
inline bool Xdo(const std::string& args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string ClickAt(QWidget* w) {
    const QPoint p = w->mapToGlobal(w->rect().center());
    return "mousemove --sync 1000 900 sleep 0.1 mousemove --sync " + std::to_string(p.x()) + " " +
           std::to_string(p.y()) + " sleep 0.1 click 1";
}

// Handles events until the condition holds or the bound passes.
template <typename F>
bool WaitFor(F done, int boundMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void Pause(int ms) {
    WaitFor([] { return false; }, ms);
}
