#pragma once
// Waits that keep a Qt test's own events flowing: timers, queued signals and
// paints run while the condition is polled. Bounds are generous limits that
// only a hang reaches; the caller checks the result.
#include <QCoreApplication>
#include <QElapsedTimer>

template <typename F>
bool WaitWithEvents(F done, int boundMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
