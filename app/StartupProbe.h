#pragma once
// Compiled into the benchmark's copy of the panel only. Watches for the main
// window's first show and first paint, prints both times measured from the
// moment the benchmark started the process, and ends the process.
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

class StartupProbe : public QObject {
public:
    explicit StartupProbe(QApplication& app) {
        const char* t0 = std::getenv("ATS_BENCH_T0_NS");
        m_t0 = t0 ? std::strtoll(t0, nullptr, 10) : NowNs();
        app.installEventFilter(this);
    }

    static long long NowNs() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType() || !watched->inherits("CCPLZELNORDlg")) return false;
        if (event->type() == QEvent::Show && m_showNs == 0) m_showNs = NowNs();
        if (event->type() == QEvent::Paint && m_showNs != 0) {
            const long long paintNs = NowNs();
            std::printf("show_ms=%.2f paint_ms=%.2f\n", (m_showNs - m_t0) / 1e6, (paintNs - m_t0) / 1e6);
            std::fflush(stdout);
            ::_exit(0);
        }
        return false;
    }

private:
    long long m_t0 = 0;
    long long m_showNs = 0;
};
