#pragma once
// A window manager on a private display: openbox, started and stopped by its
// own pid, ready once it has claimed the display.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildEnv.h"
#include "ChildProcess.h"

class WindowManager {
public:
    // False when openbox is missing or does not take the display in time.
    bool Start(const std::string& display, int boundMs = 15000) {
        if (std::system("command -v openbox >/dev/null 2>&1") != 0) return false;
        ChildEnv env;
        m_wm =
            std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, "/dev/null",
                                           "/dev/null", "/dev/null", env.Set("DISPLAY", display).Envp());
        // A manager that follows the EWMH names itself on the root window.
        const std::string probe = "xprop -display " + display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
        for (int waited = 0; waited < boundMs && m_wm->Running(); waited += 100) {
            std::string out;
            if (FILE* p = ::popen(probe.c_str(), "r")) {
                char buf[256];
                while (std::fgets(buf, sizeof buf, p)) out += buf;
                ::pclose(p);
            }
            if (out.find("window id") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Stop();
        return false;
    }
    void Stop() {
        if (m_wm) m_wm->Stop();
        m_wm.reset();
    }
    ~WindowManager() { Stop(); }

private:
    std::unique_ptr<ChildProcess> m_wm;
};
