#pragma once
// Real input for tests on the private display: xdotool through the X server,
// and a bounded wait that keeps the event loop going.
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "EventWait.h"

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

// Moves the pointer onto the point p of w from the screen's far corner, so
// that w sees it enter. Qt drops a move to the very point it last saw the
// pointer at, and xdotool's --sync waits out its whole time-out for a move that
// does not move: the detour makes every move a real one.
inline std::string MoveTo(QWidget* w, QPoint p) {
    const qreal ratio = w->devicePixelRatioF();
    const QPoint g = w->mapToGlobal(p);
    const QRect screen = w->screen()->geometry();
    const int farX = qRound(screen.right() * ratio) - 2, farY = qRound(screen.bottom() * ratio) - 2;
    return "mousemove --sync " + std::to_string(farX) + " " + std::to_string(farY) +
           " sleep 0.1 mousemove --sync " + std::to_string(qRound(g.x() * ratio)) + " " +
           std::to_string(qRound(g.y() * ratio));
}

// Onto w's centre, or that far from it: coming back to where a click was needs
// an offset.
inline std::string MoveOnto(QWidget* w, QPoint offset = {}) {
    return MoveTo(w, w->rect().center() + offset);
}

inline std::string ClickAt(QWidget* w) {
    return MoveOnto(w) + " sleep 0.1 click 1";
}

// Handles events until the condition holds or the bound passes.
template <typename F>
bool WaitFor(F done, int boundMs) {
    return WaitWithEvents(done, boundMs);
}

inline void Pause(int ms) {
    WaitFor([] { return false; }, ms);
}
