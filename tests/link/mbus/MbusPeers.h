#pragma once
// Slaves for the master to talk to: libmodbus's own server (TCP on loopback,
// RTU on a pseudo-terminal) and a scriptable fake that answers each request
// with whatever bytes a test hands it. Each runs on its own thread, listens on
// loopback only, and is stopped by its destructor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/mbus/MbusFrame.h"

namespace mbustest {

// A pseudo-terminal pair in raw mode; the slave's path is what the master opens.
struct PtyPair {
    int master = -1;
    std::string slavePath;

    PtyPair() {
        int slave = -1;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        close(slave);  // the master under test opens it by name
        slavePath = name;
    }
    ~PtyPair() {
        if (master >= 0) close(master);
    }
};

inline int ListenLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

// Waits up to ms for fd to become readable, or for stop.
inline bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// libmodbus serving 200 holding registers for unit 1.
class LibmodbusSlave {
public:
    enum class Kind { Tcp, Rtu };

    explicit LibmodbusSlave(Kind kind) : m_kind(kind) {
        m_map = modbus_mapping_new(0, 0, 200, 0);
        for (int i = 0; i < 200; ++i) m_map->tab_registers[i] = static_cast<uint16_t>(1000 + i);
        if (kind == Kind::Tcp) {
            m_ctx = modbus_new_tcp("127.0.0.1", 0);
            m_listen = ListenLoopback(m_port);
        } else {
            m_ctx = modbus_new_rtu("/dev/null", 19200, 'N', 8, 1);
            modbus_set_socket(m_ctx, m_pty.master);
        }
        modbus_set_slave(m_ctx, 1);
        modbus_set_indication_timeout(m_ctx, 0, 50000);
        m_thread = std::thread([this] { Run(); });
    }
    ~LibmodbusSlave() {
        m_stop = true;
        m_thread.join();
        if (m_listen >= 0) close(m_listen);
        modbus_free(m_ctx);
        modbus_mapping_free(m_map);
    }
    int Port() const { return m_port; }
    const std::string& Path() const { return m_pty.slavePath; }
    uint16_t* Registers() { return m_map->tab_registers; }
    std::mutex& Mutex() { return m_mutex; }

private:
    void Run() {
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        int client = -1;
        while (!m_stop) {
            if (m_kind == Kind::Tcp && client < 0) {
                if (!WaitReadable(m_listen, 50)) continue;
                client = accept(m_listen, nullptr, nullptr);
                if (client < 0) continue;
                modbus_set_socket(m_ctx, client);
            }
            int rc = modbus_receive(m_ctx, query);
            if (rc > 0) {
                std::lock_guard lock(m_mutex);
                modbus_reply(m_ctx, query, rc, m_map);
            } else if (rc < 0 && errno != ETIMEDOUT && m_kind == Kind::Tcp) {
                close(client);  // the client went away: wait for the next one
                client = -1;
            }
        }
        if (client >= 0) close(client);
    }

    Kind m_kind;
    PtyPair m_pty;
    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_map = nullptr;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::thread m_thread;
};

// What the fake sends back for one request: chunks, each after a pause.
struct Chunk {
    std::vector<uint8_t> bytes;
    int delayMs = 0;
};
struct Reply {
    std::vector<Chunk> chunks;
    bool hangUp = false;  // close the line after the chunks
    bool repeat = false;  // send the chunks over and over until the peer or the test stops
};

// Answers every request through a script.
class FakeSlave {
public:
    using Script = std::function<Reply(const mbus::Request& req, uint16_t tid, int index)>;

    // Over a socket for Modbus TCP, or for RTU when overTcp is set (a serial
    // device server); else on a pseudo-terminal.
    FakeSlave(mbus::Framing framing, Script script, bool overTcp = false)
        : m_framing(framing),
          m_overTcp(overTcp || framing == mbus::Framing::Tcp),
          m_script(std::move(script)) {
        if (m_overTcp)
            m_listen = ListenLoopback(m_port);
        else
            fcntl(m_pty.master, F_SETFL, fcntl(m_pty.master, F_GETFL) | O_NONBLOCK);
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeSlave() {
        m_stop = true;
        m_thread.join();
        if (m_listen >= 0) close(m_listen);
    }
    int Port() const { return m_port; }
    const std::string& Path() const { return m_pty.slavePath; }
    int Requests() const { return m_requests; }
    // The requests as the fake read them, in order.
    std::vector<mbus::Request> Seen() {
        std::lock_guard lock(m_seenMutex);
        return m_seen;
    }
    // A device that ignores whatever arrives while it is busy answering,
    // instead of answering it afterwards.
    void SetDropWhileBusy(bool drop) { m_dropWhileBusy = drop; }

    // Frame builders for scripts.
    static std::vector<uint8_t> Frame(mbus::Framing f, uint8_t unit, uint16_t tid, std::vector<uint8_t> pdu) {
        uint8_t out[mbus::kMaxAdu];
        size_t n = mbus::BackendFor(f).buildResponse(unit, tid, pdu.data(), pdu.size(), out);
        return {out, out + n};
    }
    static std::vector<uint8_t> ReadAnswer(const mbus::Request& req, uint16_t first = 0) {
        std::vector<uint8_t> pdu{3, static_cast<uint8_t>(2 * req.value)};
        for (int i = 0; i < req.value; ++i) {
            uint16_t v = static_cast<uint16_t>(first + i);
            pdu.push_back(static_cast<uint8_t>(v >> 8));
            pdu.push_back(static_cast<uint8_t>(v));
        }
        return pdu;
    }

private:
    // The next request in buf, read as the simulator reads it; what it took
    // (and any noise before it) leaves buf.
    bool Parse(std::vector<uint8_t>& buf, mbus::Request& req, uint16_t& tid) {
        const mbus::Backend& backend = mbus::BackendFor(m_framing);
        for (;;) {
            uint8_t pdu[mbus::kMaxPdu];
            const mbus::RequestScan scan = backend.scanRequest(buf.data(), buf.size(), false, pdu);
            if (scan.status == mbus::RequestStatus::NeedMore) return false;
            if (scan.status == mbus::RequestStatus::OutOfStep) {
                buf.clear();
                return false;
            }
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(scan.consumed));
            // The master sends only FC03 and FC06: function, address, value.
            if (scan.status != mbus::RequestStatus::Frame || scan.pduLength < 5) continue;
            req = {scan.unit, pdu[0], static_cast<uint16_t>(pdu[1] << 8 | pdu[2]),
                   static_cast<uint16_t>(pdu[3] << 8 | pdu[4])};
            tid = scan.transactionId;
            return true;
        }
    }

    // Sleeps, but not past a stop.
    void Pause(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_stop && std::chrono::steady_clock::now() < until) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                until - std::chrono::steady_clock::now());
            usleep(static_cast<useconds_t>(std::clamp<long>(left.count(), 0, 10000)));
        }
    }
    // Writes without blocking past a stop or raising SIGPIPE on a closed peer.
    // False when the peer is gone.
    bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size() && !m_stop) {
            ssize_t w = m_overTcp
                            ? send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                            : write(fd, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
            } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 10);
            } else {
                return false;
            }
        }
        return true;
    }

    void Run() {
        int fd = m_overTcp ? -1 : m_pty.master;
        std::vector<uint8_t> buf;
        bool hungUp = false;
        while (!m_stop && !hungUp) {
            if (fd < 0) {
                if (!WaitReadable(m_listen, 50)) continue;
                fd = accept(m_listen, nullptr, nullptr);
                continue;
            }
            if (!WaitReadable(fd, 50)) continue;
            uint8_t tmp[512];
            ssize_t r = read(fd, tmp, sizeof tmp);
            if (r <= 0) {
                if (m_overTcp) {
                    close(fd);
                    fd = -1;
                } else {
                    usleep(20000);
                }
                continue;
            }
            buf.insert(buf.end(), tmp, tmp + r);
            mbus::Request req{};
            uint16_t tid = 0;
            while (!hungUp && !m_stop && Parse(buf, req, tid)) {
                {
                    std::lock_guard lock(m_seenMutex);
                    m_seen.push_back(req);
                }
                Reply reply = m_script(req, tid, m_requests++);
                bool peerThere = true;
                do {
                    for (const Chunk& c : reply.chunks) {
                        if (m_stop || !peerThere) break;
                        if (c.delayMs > 0) Pause(c.delayMs);
                        if (!c.bytes.empty()) peerThere = WriteAll(fd, c.bytes);
                    }
                } while (reply.repeat && peerThere && !m_stop);
                if (reply.hangUp) hungUp = true;
                if (m_dropWhileBusy) {
                    buf.clear();
                    while (WaitReadable(fd, 0) && read(fd, tmp, sizeof tmp) > 0) {
                    }
                }
            }
        }
        if (m_overTcp) {
            if (fd >= 0) close(fd);
        } else if (hungUp) {
            close(m_pty.master);  // the device vanishes
            m_pty.master = -1;
        }
    }

    mbus::Framing m_framing;
    bool m_overTcp;
    Script m_script;
    PtyPair m_pty;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_dropWhileBusy{false};
    std::mutex m_seenMutex;
    std::vector<mbus::Request> m_seen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace mbustest
