#pragma once
// A window manager on a private display: openbox, started and stopped by its
// own pid, ready once it has claimed the display.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ChildEnv.h"

class WindowManager {
public:
    // False when openbox is missing or does not take the display in time.
    bool Start(const std::string& display, int boundMs = 15000) {
        if (std::system("command -v openbox >/dev/null 2>&1") != 0) return false;
        ChildEnv env;
        char* const* envp = env.Set("DISPLAY", display).Envp();
        m_pid = fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            char* const argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
            execvpe("openbox", argv, envp);
            _exit(127);
        }
        // A manager that follows the EWMH names itself on the root window.
        const std::string probe = "xprop -display " + display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
        for (int waited = 0; waited < boundMs; waited += 100) {
            std::string out;
            if (FILE* p = ::popen(probe.c_str(), "r")) {
                char buf[256];
                while (std::fgets(buf, sizeof buf, p)) out += buf;
                ::pclose(p);
            }
            if (out.find("window id") != std::string::npos) return true;
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Stop();
        return false;
    }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    ~WindowManager() { Stop(); }

private:
    pid_t m_pid = -1;
};
