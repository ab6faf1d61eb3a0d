// How far one machine goes: N simulated TCP controllers (in this process)
// against one ats-logger process at the one-second record rate. Prints the
// logger's CPU share of one core, its resident memory, and the records
// written per controller per second, beside the goal for 500 controllers.
//
//   bench_logger [--mqtt | --web] [SECONDS] [N ...]     (default: 20 s, N = 10 100 500)
//
// With --mqtt, a mosquitto started by the benchmark on a private loopback port
// (stopped by its pid) receives every controller's state each second too.
// With --web, the logger serves the fleet page on a private loopback port:
// each run is measured without a page, then with ten pages polling as the
// page does (every second), and the page's first paint with N tiles is timed
// in headless Chromium (bench/logger/first_paint.py, when Selenium is there).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/LogFormat.h"
#include "sim/SimController.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kGoalCpuShare = 25.0;  // % of one core, at N = 500
constexpr double kGoalRssMb = 200.0;
constexpr double kGoalPagesCpuShare = 5.0;  // % of one core more for ten open pages
constexpr double kGoalFirstPaintS = 1.0;    // 500 tiles in headless Chromium

// One GET of the tiles' data, read to its end; false when it failed.
bool FetchTiles(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET /api/v1/controllers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buf[65536];
            size_t got = 0;
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got += size_t(n);
            ok = got > 0;
        }
    }
    ::close(fd);
    return ok;
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// VmRSS or VmHWM of a process, in MB.
double MemoryMb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
    return 0;
}

uint64_t Records(const fs::path& folder) {
    uint64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const auto size = fs::file_size(e.path(), ec);
        if (!ec && size >= LogFormat::kDataOffset)
            n += (size - LogFormat::kDataOffset) / LogFormat::kRecordSize;
    }
    return n;
}

pid_t Spawn(std::vector<std::string> args, const std::string& errPath) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The logger's CPU share of one core over seconds.
double CpuShare(pid_t pid, int seconds, double* rssMax = nullptr) {
    const double cpu0 = CpuSeconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (rssMax) *rssMax = std::max(*rssMax, MemoryMb(pid, "VmRSS"));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return 100.0 * (CpuSeconds(pid) - cpu0) / wall;
}

// Without a page, with ten polling ones, and the first paint of n tiles.
void MeasureWeb(pid_t pid, int n, int seconds, int port) {
    const double idle = CpuShare(pid, seconds);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> pages;
    for (int i = 0; i < 10; ++i)
        pages.emplace_back([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 * i));
            while (!stop) {
                const auto t = std::chrono::steady_clock::now();
                if (!FetchTiles(port)) ++failed;
                std::this_thread::sleep_until(t + std::chrono::seconds(1));
            }
        });
    const double busy = CpuShare(pid, seconds);
    stop = true;
    for (auto& t : pages) t.join();
    std::printf(
        "N=%-4d web: CPU %5.1f %% without a page, %5.1f %% with ten (+%.1f, goal <= +%.0f), %d failed", n,
        idle, busy, busy - idle, kGoalPagesCpuShare, failed.load());
    const std::string script = std::string(ATS_SOURCE_DIR) + "/bench/logger/first_paint.py";
    const std::string command = "/usr/bin/python3 '" + script + "' http://127.0.0.1:" + std::to_string(port) +
                                "/ " + std::to_string(n) + " 2>/dev/null";
    std::string paint;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p)) paint += buf;
        ::pclose(p);
    }
    while (!paint.empty() && (paint.back() == '\n' || paint.back() == ' ')) paint.pop_back();
    std::printf("   first paint of %d tiles: %s (goal < %.0f s at 500)\n", n,
                paint.empty() ? "not measured" : paint.c_str(), kGoalFirstPaintS);
    std::fflush(stdout);
}

void Run(int n, int seconds, int brokerPort, int webPort) {
    const fs::path dir = fs::temp_directory_path() / ("ats-bench-logger-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::unique_ptr<atssim::SimController>> sims;
    std::ostringstream config;
    for (int i = 0; i < n; ++i) {
        auto sim = std::make_unique<atssim::SimController>();
        sim->SetSteady(true);
        const int port = sim->StartTcp("127.0.0.1", 0);
        if (port <= 0) {
            std::printf("N=%d: could not start simulator %d\n", n, i);
            return;
        }
        config << "[[controller]]\nname = \"c" << i << "\"\ntcp = \"127.0.0.1:" << port
               << "\"\ntimeout_ms = 1000\nlog_folder = \"" << (dir / ("c" + std::to_string(i))).string()
               << "\"\n";
        sims.push_back(std::move(sim));
    }
    const std::string configPath = (dir / "bench.toml").string();
    std::ofstream(configPath)
        << (brokerPort > 0 ? "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(brokerPort) + "\n\n"
                           : std::string())
        << (webPort > 0 ? "[http]\nlisten = \"127.0.0.1:" + std::to_string(webPort) + "\"\n\n"
                        : std::string())
        << config.str();

    const pid_t pid = Spawn({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", configPath},
                            (dir / "logger.err").string());
    if (pid <= 0) {
        std::printf("N=%d: cannot start ats-logger\n", n);
        return;
    }

    // Warm-up: every link connects and identifies.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (webPort > 0) {
        MeasureWeb(pid, n, seconds, webPort);
        Stop(pid);
        sims.clear();
        fs::remove_all(dir);
        return;
    }
    std::vector<uint64_t> before(size_t(n), 0);
    for (int i = 0; i < n; ++i) before[size_t(i)] = Records(dir / ("c" + std::to_string(i)));
    const double cpu0 = CpuSeconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    double rssMax = 0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rssMax = std::max(rssMax, MemoryMb(pid, "VmRSS"));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds(pid) - cpu0;
    uint64_t total = 0;
    double slowest = 1e9;
    for (int i = 0; i < n; ++i) {
        const uint64_t got = Records(dir / ("c" + std::to_string(i))) - before[size_t(i)];
        total += got;
        slowest = std::min(slowest, double(got) / wall);
    }
    const double hwm = MemoryMb(pid, "VmHWM");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    sims.clear();
    const char* mode = brokerPort > 0 ? " +MQTT" : "";

    std::printf(
        "N=%-4d%s CPU %5.1f %% of one core   RSS %6.1f MB (peak %6.1f)   records/controller/s %.3f (slowest "
        "%.3f)",
        n, mode, 100.0 * cpu / wall, rssMax, hwm, double(total) / wall / n, slowest);
    if (n == 500) std::printf("   goal: <= %.0f %%, <= %.0f MB, 1.000 each", kGoalCpuShare, kGoalRssMb);
    std::printf("   [exit %d]\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::fflush(stdout);
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    // A socket per simulator and per accepted link: raise the soft limit
    // (the logger inherits it; the systemd unit sets its own).
    struct rlimit rl {};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    int arg = 1;
    const bool mqtt = argc > 1 && std::string(argv[1]) == "--mqtt";
    const bool web = argc > 1 && std::string(argv[1]) == "--web";
    if (mqtt || web) ++arg;
    int seconds = argc > arg ? std::atoi(argv[arg]) : 20;
    if (seconds <= 0) seconds = 20;
    std::vector<int> counts;
    for (int i = arg + 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {10, 100, 500};

    pid_t broker = -1;
    int brokerPort = 0;
    const fs::path brokerConf =
        fs::temp_directory_path() / ("ats-bench-mosquitto-" + std::to_string(getpid()) + ".conf");
    if (mqtt) {
        brokerPort = 30000 + int(getpid() % 20000);
        std::ofstream(brokerConf) << "listener " << brokerPort
                                  << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
        broker = Spawn({"/usr/sbin/mosquitto", "-c", brokerConf.string()}, "/dev/null");
        if (broker <= 0) {
            std::printf("cannot start /usr/sbin/mosquitto\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::printf("ats-logger, %d s per run, records once a second per controller%s, %ld cores\n", seconds,
                mqtt ? " and MQTT state to a local mosquitto" : "", sysconf(_SC_NPROCESSORS_ONLN));
    for (int n : counts)
        if (n > 0) Run(n, seconds, brokerPort, web ? 30000 + int((getpid() + 7) % 20000) : 0);
    Stop(broker);
    fs::remove(brokerConf);
    return 0;
}
