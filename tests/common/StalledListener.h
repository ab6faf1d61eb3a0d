#pragma once
// A loopback TCP port where a connect hangs in the handshake: the listener's
// queue (listen backlog 0) is filled by connects nobody accepts, so the
// kernel drops further SYNs and a new connect waits for its own time-out.
// Everything is closed by the destructor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "WaitFor.h"

class StalledListener {
public:
    StalledListener() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 0) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        // One connect completes into the queue; the next one hangs, and so
        // does every connect after it.
        for (int i = 0; i < 2; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c < 0) continue;
            m_fill.push_back(c);
            if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
                m_port = 0;
        }
        if (m_port != 0 && !WaitFor([this] { return HandshakesWaiting() >= 1; }, 5000)) m_port = 0;
    }
    ~StalledListener() {
        for (int c : m_fill) ::close(c);
        if (m_listen >= 0) ::close(m_listen);
    }
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    // 0 when the port could not be set up.
    int Port() const { return m_port; }

    // Connects to the port from this machine still waiting for the handshake
    // (SYN-SENT in /proc/net/tcp); the listener's own fill counts one.
    int HandshakesWaiting() const {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        std::getline(in, line);  // header
        char remote[16];
        std::snprintf(remote, sizeof remote, "0100007F:%04X", m_port);
        int n = 0;
        while (std::getline(in, line)) {
            // sl local remote st ...
            char local[64] = {}, rem[64] = {}, st[8] = {};
            if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, rem, st) == 3 &&
                remote == std::string(rem) && std::string(st) == "02")
                ++n;
        }
        return n;
    }

private:
    int m_listen = -1;
    int m_port = 0;
    std::vector<int> m_fill;
};
