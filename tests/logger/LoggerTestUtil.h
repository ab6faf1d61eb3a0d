#pragma once
// Helpers of the logger tests: child processes (the program, the broker and
// its clients) started and stopped by their own pid, bounded waits, and the
// day files and broker messages the logger leaves.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FreePort.h"
#include "WaitFor.h"
#include "logger/Messages.h"
#include "sim/SimController.h"

extern char** environ;

namespace loggertest {

using Clock = std::chrono::steady_clock;

using ::ChildProcess;

inline size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The whole reply to a raw request sent to 127.0.0.1:port, read to its end
// ("" when the connection failed).
inline std::string RawHttp(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // The server may answer and close before an oversized head is all sent.
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, size_t(n));
    }
    ::close(fd);
    return reply;
}

// The body of GET path on 127.0.0.1:port ("" on any failure); a plain
// HTTP/1.0 request, the reply read to its end.
inline std::string HttpGet(int port, const std::string& path) {
    const std::string reply = RawHttp(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    const size_t body = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200", 0) != 0 && reply.rfind("HTTP/1.0 200", 0) != 0) return "";
    return body == std::string::npos ? "" : reply.substr(body + 4);
}

inline bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Distinct steady values per controller, so a record can be told apart.
inline void Serve(atssim::SimController& sim, uint16_t base) {
    sim.SetSteady(true);
    for (int i = 0; i < 12; ++i) sim.SetRegister(11 + i, uint16_t(base + i));
    sim.SetRegister(23, 4990);
    sim.SetRegister(24, 5010);
    sim.SetRegister(25, 131);
    sim.SetRegister(41, 0x0001);
    sim.SetRegister(42, 0x0000);
    sim.SetRegister(43, 0x0015);  // battery present, relays 0b0101
    sim.SetRegister(44, 0x0000);
}

// Serves sim with those values on a free loopback port; the port, or -1.
inline int ServeTcp(atssim::SimController& sim, uint16_t base) {
    Serve(sim, base);
    return sim.StartTcp("127.0.0.1", 0);
}

inline std::string TcpController(const std::string& name, int port, int unit, int timeoutMs,
                                 const std::string& folder) {
    return "[[controller]]\nname = \"" + name + "\"\ntcp = \"127.0.0.1:" + std::to_string(port) +
           "\"\nunit = " + std::to_string(unit) + "\ntimeout_ms = " + std::to_string(timeoutMs) +
           "\nlog_folder = \"" + folder + "\"\n";
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// Today's file of a folder (the day the test runs in; a run across midnight
// reads the newest file).
inline std::string DayFilePath(const std::string& folder) {
    std::string newest;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".qmp" && e.path().string() > newest) newest = e.path().string();
    return newest;
}

// Every message told, one line each; safe from any thread.
class RecordingSink final : public logger::IMessageSink {
public:
    void Message(logger::Severity, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += text + "\n";
    }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

inline bool HaveMosquitto() {
    return std::filesystem::exists("/usr/sbin/mosquitto") &&
           std::filesystem::exists("/usr/bin/mosquitto_sub");
}

// mosquitto on 127.0.0.1:port; stopped by its pid. Without persistence a
// restarted broker has forgotten everything. With it, the sessions of
// persistent clients and what waits for them outlive a restart (kept in dir).
class Broker {
public:
    Broker(const std::string& dir, int port, bool persistent = false) {
        const std::string conf = dir + "mosquitto-" + std::to_string(port) + ".conf";
        WriteFile(conf, "listener " + std::to_string(port) + " 127.0.0.1\nallow_anonymous true\n" +
                            // As root it would drop to its own user, who cannot write dir.
                            (persistent ? "persistence true\npersistence_location " + dir +
                                              "\nmax_queued_messages 5000\nuser root\n"
                                        : std::string("persistence false\n")));
        m_process =
            std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", conf},
                                           dir + "broker.out", dir + "broker.err");
        m_up = m_process->Started() && WaitFor([port] { return Accepts(port); }, std::chrono::seconds(10));
    }
    ~Broker() { Stop(); }
    bool Up() const { return m_up; }
    void Stop() {
        if (!m_process) return;
        m_process->Signal(SIGTERM);
        m_process->Wait(std::chrono::seconds(10));
        m_process.reset();
    }

private:
    std::unique_ptr<ChildProcess> m_process;
    bool m_up = false;
};

// Up to count messages of topic (retained ones arrive at once), waiting at
// most seconds; each line "TOPIC PAYLOAD".
inline std::string Take(const std::string& dir, int port, const std::string& topic, int count, int seconds) {
    ChildProcess sub({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", topic,
                      "-v", "-C", std::to_string(count), "-W", std::to_string(seconds)},
                     dir + "sub.out", dir + "sub.err");
    sub.Wait(std::chrono::seconds(seconds + 10));
    return sub.Stdout();
}

// A persistent client id's messages of topic at QoS 1: what waited for it
// while it was away, then what comes, up to count messages or seconds. The
// first call makes the session the broker keeps.
inline std::string TakeAsSession(const std::string& dir, int port, const std::string& id,
                                 const std::string& topic, int count, int seconds) {
    ChildProcess sub(
        {"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-c", "-i", id, "-q", "1",
         "-t", topic, "-v", "-C", std::to_string(count), "-W", std::to_string(seconds)},
        dir + "sub.out", dir + "sub.err");
    sub.Wait(std::chrono::seconds(seconds + 10));
    return sub.Stdout();
}

inline std::string Availability(const std::string& dir, int port, const std::string& name) {
    const std::string line = Take(dir, port, "ats/" + name + "/availability", 1, 2);
    const size_t space = line.find(' ');
    return space == std::string::npos ? "" : line.substr(space + 1, line.find('\n') - space - 1);
}

}  // namespace loggertest
