#pragma once
// A private X server for tests that need a real display: Xvfb on a display
// number it picks itself (-displayfd), no TCP, stopped by its own pid.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

class PrivateXvfb {
public:
    // Starts the server with one screen of the given size ("WxHxD"); false
    // when Xvfb is missing or does not come up within the bound.
    bool Start(int boundMs = 15000, const std::string& screen = "1280x1024x24") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        // -displayfd writes the display number to descriptor 3. -noreset:
        // what a setup client (xprop) leaves on the root window stays when it
        // disconnects.
        m_server = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen",
                                     "0", screen},
            "/dev/null", "/dev/null", "/dev/null", environ, fds[1]);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (m_server->Started() && poll(&p, 1, boundMs) > 0) {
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
        if (m_server) m_server->Stop();
        m_server.reset();
    }
    ~PrivateXvfb() { Stop(); }
    const std::string& Display() const { return m_display; }

private:
    std::unique_ptr<ChildProcess> m_server;
    std::string m_display;
};
