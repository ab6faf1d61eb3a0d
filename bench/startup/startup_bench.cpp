// Measures how long the panel takes from process start to its first painted
// main window, on Qt's offscreen platform, in a scratch folder laid out like
// an installation (program, Language/, Help/). Prints the figures.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr double kTargetMs = 300.0;
constexpr int kRuns = 15;

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Sample {
    double showMs = -1, paintMs = -1;
};

// Starts the probe, reads its one line, and stops it by its pid if it hangs.
bool RunOnce(const fs::path& exe, Sample& out) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    // Qt's start-up chatter on stderr is not part of the figures.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("QT_QPA_PLATFORM=", 0) != 0 && s.rfind("ATS_BENCH_T0_NS=", 0) != 0) env.push_back(s);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const long long t0 = NowNs();
    env.push_back("ATS_BENCH_T0_NS=" + std::to_string(t0));
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};

    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFd[1]);
    if (rc != 0) {
        close(pipeFd[0]);
        return false;
    }
    // A watchdog that ends only this child if it does not report in time.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!finished) kill(pid, SIGKILL);
    });
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    finished = true;
    watchdog.join();
    return std::sscanf(text.c_str(), "show_ms=%lf paint_ms=%lf", &out.showMs, &out.paintMs) == 2;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("ats-startup-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path exe = dir / "ats-panel";
    fs::copy_file(PROBE_PATH, exe);
    fs::copy(fs::path(ATS_SOURCE_DIR) / "Language", dir / "Language", fs::copy_options::recursive);
    fs::copy(fs::path(ATS_SOURCE_DIR) / "Help", dir / "Help", fs::copy_options::recursive);

    std::vector<Sample> warm;
    Sample first;
    bool ok = RunOnce(exe, first);  // no settings file yet: the first start writes it
    for (int i = 0; ok && i < kRuns; ++i) {
        Sample s;
        ok = RunOnce(exe, s);
        warm.push_back(s);
    }
    fs::remove_all(dir);
    if (!ok) {
        std::printf("startup: the panel did not report a painted window\n");
        return 1;
    }
    std::vector<double> paint;
    for (const Sample& s : warm) paint.push_back(s.paintMs);
    std::sort(paint.begin(), paint.end());
    const double median = paint[paint.size() / 2];
    std::printf("startup to first painted main window (offscreen, %d runs)\n", kRuns);
    std::printf("  first start (creates settings): show %.1f ms, paint %.1f ms\n", first.showMs,
                first.paintMs);
    std::printf("  later starts: min %.1f ms, median %.1f ms, max %.1f ms\n", paint.front(), median,
                paint.back());
    std::printf("  target %.0f ms: %s\n", kTargetMs, median < kTargetMs ? "met" : "NOT met");
    return 0;
}
