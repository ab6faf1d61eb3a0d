// Prints transactions per second of Mbus_Read03 (15 registers) and of
// libmodbus's modbus_read_registers against the same libmodbus server, over TCP
// loopback and RTU on a pseudo-terminal, the allocations per transaction of
// our master, and the time of one poll cycle (8 blocks) against ats-sim.
// On RTU our master keeps the line's 3.5-character silence before each
// request (1750 us at 19200 baud) and libmodbus does not: libmodbus is given
// the same silence as a sleep before each call, so that the ratio compares
// the masters, not the line discipline.
#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "link/AtsRegisters.h"
#include "link/mbus/mbus.h"
#include "sim/SimController.h"

namespace {
// Counted per thread, so that the servers' own allocations do not count.
thread_local long g_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRun = std::chrono::seconds(2);

// libmodbus serving 200 registers, on a TCP socket or a pty master.
class Server {
public:
    explicit Server(bool tcp) : m_tcp(tcp) {
        m_map = modbus_mapping_new(0, 0, 200, 0);
        if (tcp) {
            m_ctx = modbus_new_tcp("127.0.0.1", 0);
            m_listen = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof sa;
            bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            listen(m_listen, 4);
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
            m_port = ntohs(sa.sin_port);
        } else {
            int slave = -1;
            char name[128];
            openpty(&m_master, &slave, name, nullptr, nullptr);
            termios tio{};
            tcgetattr(slave, &tio);
            cfmakeraw(&tio);
            tcsetattr(slave, TCSANOW, &tio);
            close(slave);
            m_path = name;
            m_ctx = modbus_new_rtu("/dev/null", 19200, 'N', 8, 1);
            modbus_set_socket(m_ctx, m_master);
        }
        modbus_set_slave(m_ctx, 1);
        modbus_set_indication_timeout(m_ctx, 0, 50000);
        m_thread = std::thread([this] { Run(); });
    }
    ~Server() {
        m_stop = true;
        m_thread.join();
        if (m_listen >= 0) close(m_listen);
        if (m_master >= 0) close(m_master);
        modbus_free(m_ctx);
        modbus_mapping_free(m_map);
    }
    int port() const { return m_port; }
    const std::string& path() const { return m_path; }

private:
    void Run() {
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        if (!m_tcp) {
            while (!m_stop) {
                int rc = modbus_receive(m_ctx, query);
                if (rc > 0) modbus_reply(m_ctx, query, rc, m_map);
            }
            return;
        }
        // Both masters stay connected; each request is served as it comes.
        std::vector<int> clients;
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents) clients.push_back(accept(m_listen, nullptr, nullptr));
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                modbus_set_socket(m_ctx, fds[i].fd);
                int rc = modbus_receive(m_ctx, query);
                if (rc > 0) {
                    modbus_reply(m_ctx, query, rc, m_map);
                } else if (rc < 0 && errno != ETIMEDOUT) {
                    close(fds[i].fd);
                    std::erase(clients, fds[i].fd);
                }
            }
        }
        for (int c : clients) close(c);
    }

    bool m_tcp;
    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_map = nullptr;
    int m_listen = -1, m_port = 0, m_master = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs transactions for a fifth of a second; returns the seconds taken.
template <class F>
double Round(F&& transaction, long& count, long& failures, Clock::time_point start) {
    auto end = start + std::chrono::milliseconds(200);
    while (Clock::now() < end) {
        if (!transaction()) failures++;
        count++;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Short rounds taken in turn, so that the load of a shared machine falls on
// both masters alike.
template <class OpenOurs, class OpenTheirs>
void Compare(const char* name, OpenOurs openOurs, OpenTheirs openTheirs,
             std::chrono::microseconds silence = std::chrono::microseconds(0)) {
    uint16_t buf[64];
    MBUS_HANDLE ours = openOurs();
    modbus_t* theirs = openTheirs();
    modbus_set_slave(theirs, 1);
    if (!ours || modbus_connect(theirs) != 0) {
        std::printf("%s: cannot open the link\n", name);
        return;
    }
    Mbus_Read03(ours, 1, 11, 15, buf, 64, 1000, 2);  // warm up
    modbus_read_registers(theirs, 11, 15, buf);
    long oursN = 0, oursBad = 0, theirN = 0, theirBad = 0, allocs = 0;
    double oursS = 0, theirS = 0;
    for (int round = 0; round < 10; ++round) {
        long before = g_allocations;
        auto t0 = Clock::now();
        oursS +=
            Round([&] { return Mbus_Read03(ours, 1, 11, 15, buf, 64, 1000, 2) == 15; }, oursN, oursBad, t0);
        allocs += g_allocations - before;
        auto t1 = Clock::now();
        theirS += Round(
            [&] {
                if (silence.count() > 0) std::this_thread::sleep_for(silence);
                return modbus_read_registers(theirs, 11, 15, buf) == 15;
            },
            theirN, theirBad, t1);
    }
    double oursTps = oursN / oursS, theirTps = theirN / theirS;
    std::printf(
        "%-4s mbus       Mbus_Read03(15)          : %8.0f transactions/s (%ld done, %ld failed, %.3f "
        "allocations each)\n",
        name, oursTps, oursN, oursBad, static_cast<double>(allocs) / oursN);
    std::printf("%-4s libmodbus  modbus_read_registers(15): %8.0f transactions/s (%ld done, %ld failed)%s\n",
                name, theirTps, theirN, theirBad,
                silence.count() > 0 ? ", after the same silence before each request" : "");
    std::printf("%-4s ratio mbus/libmodbus: %.2f\n", name, oursTps / theirTps);
    Mbus_TcpClose(ours);
    modbus_close(theirs);
    modbus_free(theirs);
}

// What a watcher such as the panel's traffic monitor does with each frame: a
// copy into a ring under a lock.
struct FrameCopy {
    std::mutex mutex;
    uint8_t ring[64][520];
    size_t next = 0;
    static void Observe(const MbusTrafficEvent& event, void* self) {
        auto* copy = static_cast<FrameCopy*>(self);
        std::lock_guard lock(copy->mutex);
        std::memcpy(copy->ring[copy->next++ % 64], event.bytes, std::min<size_t>(event.length, 520));
    }
};

// The master's own cost of a watched link: rounds with and without the
// observer taken in turn.
void CompareWatched(MBUS_HANDLE link) {
    uint16_t buf[64];
    FrameCopy copy;
    long plainN = 0, watchedN = 0, bad = 0;
    double plainS = 0, watchedS = 0;
    for (int round = 0; round < 10; ++round) {
        plainS += Round([&] { return Mbus_Read03(link, 1, 11, 15, buf, 64, 1000, 2) == 15; }, plainN, bad,
                        Clock::now());
        Mbus_SetTrafficObserver(&FrameCopy::Observe, &copy);
        watchedS += Round([&] { return Mbus_Read03(link, 1, 11, 15, buf, 64, 1000, 2) == 15; }, watchedN, bad,
                          Clock::now());
        Mbus_SetTrafficObserver(nullptr, nullptr);
    }
    std::printf(
        "tcp  mbus with a traffic observer copying each frame: %8.0f transactions/s, without: %8.0f "
        "(ratio %.2f, %ld failed)\n",
        watchedN / watchedS, plainN / plainS, (watchedN / watchedS) / (plainN / plainS), bad);
}

}  // namespace

int main() {
    {
        Server server(true);
        Compare(
            "tcp", [&] { return Mbus_TcpOpen("127.0.0.1", server.port(), 2000); },
            [&] { return modbus_new_tcp("127.0.0.1", server.port()); });
        MBUS_HANDLE link = Mbus_TcpOpen("127.0.0.1", server.port(), 2000);
        if (link) CompareWatched(link);
        Mbus_TcpClose(link);
    }
    {
        Server server(false);  // a pty ignores the baud rate: both run at its speed
        Compare(
            "rtu",
            [&] {
                Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
                MBUS_HANDLE h = Mbus_ComOpen(server.path().c_str());
                Mbus_ComSetup(h, MBUS_COM_SPEED_19200, MBUS_COM_BITS_8, MBUS_COM_PARITY_NONE,
                              MBUS_COM_STOP_1);
                return h;
            },
            [&] { return modbus_new_rtu(server.path().c_str(), 19200, 'N', 8, 1); },
            std::chrono::microseconds(1750));
    }
    {
        atssim::SimController sim;
        sim.SetSteady(true);
        int port = sim.StartTcp();
        MBUS_HANDLE h = Mbus_TcpOpen("127.0.0.1", port, 2000);
        uint16_t buf[64];
        long cycles = 0, failures = 0;
        auto start = Clock::now();
        while (Clock::now() - start < kRun) {
            for (const auto& b : AtsRegisters::kPollBlocks)
                if (Mbus_Read03(h, 1, b.start, b.count, buf, 64, 1000, 2) != b.count) failures++;
            cycles++;
        }
        double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / cycles;
        std::printf("ats-sim tcp poll cycle (8 blocks): %.0f us per cycle (%ld cycles, %ld failed reads)\n",
                    us, cycles, failures);
        Mbus_TcpClose(h);
        sim.Stop();
    }
    return 0;
}
