#pragma once
// A private X server for tests that need a real display: Xvfb on a display
// number it picks itself (-displayfd), no TCP, stopped by its own pid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class PrivateXvfb {
public:
    // Starts the server with one screen of the given size ("WxHxD"); false
    // when Xvfb is missing or does not come up within the bound.
    bool Start(int boundMs = 15000, const std::string& screen = "1280x1024x24") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        m_pid = fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            // -displayfd writes the display number to descriptor 3.
            if (fds[1] == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(fds[1], 3);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            // -noreset: what a setup client (xprop) leaves on the root window
            // stays when it disconnects.
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
                   screen.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, boundMs) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1) break;
            if (c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            return false;
        }
        m_display = ":" + number;
        return true;
    }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    ~PrivateXvfb() { Stop(); }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};
