// The panel connected to a child ats-sim with steady values for 30 s: its CPU
// share (user + system time of this process) and its peak resident memory.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Globals.h"
#include "base/AppPaths.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/qt/DialogUnits.h"
#include "monitor/ui/CCPLZELNORDlg.h"

namespace {

// Adds user and system time, with seconds and microseconds summed apart; for example 1 s 600000 us
// plus 0 s 500000 us gives 1 + 1.1 = 2.1 s.
double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Gives the rest of the first line that begins with name, leading spaces and unit included, or "?"
// when no line matches; rfind at position 0 is a prefix test.
std::string StatusField(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return line.substr(std::strlen(name));
    return "?";
}

// CPU seconds of every thread of this process, by thread id.
std::vector<std::pair<std::string, double>> ThreadCpu() {
    std::vector<std::pair<std::string, double>> out;
    const long hz = sysconf(_SC_CLK_TCK);
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The last ')' is searched because the thread name in parentheses may itself hold spaces
        // or ')'; close + 2 skips ") ", so the first field read is field 3.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        // Counting from field 3, fields 14 and 15 are utime and stime in clock ticks; the loop
        // also stops if the line ends early, leaving both at 0.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoul(field);
            if (i == 15) stime = std::stoul(field);
        }
        // Ticks become seconds by dividing by hz: 250 ticks at 100 per second is 2.5 s.
        out.push_back({e.path().filename().string(), double(utime + stime) / double(hz)});
    }
    return out;
}

// A local loop: quitting the application would send the window a close request.
void RunEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Line-buffered, so each printed line appears at once even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A platform the caller set is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    // Optional: a language file to load and a PNG to save the connected window to.
    const std::string language = argc > 2 ? argv[2] : "";
    const std::string picture = argc > 3 ? argv[3] : "";
    // One port per process in 15000 to 34999, so parallel runs rarely collide: pid 42123 gives
    // 15000 + 2123 = 17123.
    const int port = 15000 + getpid() % 20000;

    // ats-sim beside this program's bin folder, as a child on loopback.
    const std::string sim = AppPaths::Join(AppPaths::ExecutableDir(), "ats-sim");
    const std::string tcp = "127.0.0.1:" + std::to_string(port);
    // The child runs 30 s longer than the measured window, covering the start-up and the 2 s
    // settle: 30 s gives 60.
    const std::string duration = std::to_string(seconds + 30);
    pid_t child = fork();
    if (child == 0) {
        execl(sim.c_str(), "ats-sim", "--tcp", tcp.c_str(), "--steady", "--duration", duration.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit skips the parent's atexit handlers and stdio buffers
        // copied into the child.
        _exit(127);
    }
    // A fixed wait for the child to start listening; nothing checks it is ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    QApplication app(argc, argv);
    QApplication::setFont(DialogUnits::DialogFont());
    AppSettings.SetDefaults();
    TextUtil::CopyToArray(AppSettings.m_szPort, 64, CAppSettings::kTcpPortName);
    // The same loopback address as the child's tcp argument.
    AppSettings.m_dwIpAddress = 0x7F000001;
    AppSettings.m_nTcpPort = port;
    AppSettings.m_nTimeout = 1000;
    AppSettings.m_bDatabase = 0;

    if (!language.empty()) {
        const std::u16string path = TextUtil::FromUtf8(language);
        CLanguage::LoadFile(path.c_str());
    }

    CCPLZELNORDlg dlg(AppSettings, g_hModbus);
    dlg.show();
    app.processEvents();
    qobject_cast<QPushButton*>(dlg.Item(1000))->click();
    // Checked right after the click; on failure the child is stopped and reaped before returning
    // 1.
    if (dlg.State().m_bRunning.load() == 0) {
        std::fprintf(stderr, "panel did not connect to ats-sim on %s\n", tcp.c_str());
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return 1;
    }
    // Settle, then measure the steady state only.
    RunEventsFor(2000);
    const auto threads0 = ThreadCpu();
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    RunEventsFor(seconds * 1000);
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("connected panel for %.1f s (title: %s)\n", wall, dlg.windowTitle().toUtf8().constData());
    // Share of one core: 0.3 s over 30 s of wall time is 1 %.
    std::printf("CPU: %.3f s = %.2f %% of one core (goal: under 1 %%)\n", cpu, cpu / wall * 100.0);
    std::printf("peak resident (VmHWM):%s (goal: under 80 MB)\n", StatusField("VmHWM:").c_str());
    std::printf("good block reads in the last link check window: %u\n", dlg.State().m_nOkCount.load());

    // Per thread over the measured window (clock ticks, so 10 ms steps).
    for (const auto& [tid, secs] : ThreadCpu()) {
        // Stays 0 for a thread that began after the first snapshot, so all its time counts.
        double before = 0;
        for (const auto& [t0id, s0] : threads0)
            if (t0id == tid) before = s0;
        // The thread whose id equals the process id is the main thread, which runs the event loop.
        std::printf("  thread %s: %.2f s CPU = %.2f %%%s\n", tid.c_str(), secs - before,
                    (secs - before) / wall * 100.0,
                    tid == std::to_string(getpid()) ? " (user-interface thread)" : "");
    }
    // The refresh alone (decode and apply of an unchanged snapshot).
    {
        const int n = 1000;
        const auto r0 = std::chrono::steady_clock::now();
        // The same snapshot each time, so only decode and apply are timed, averaged over n calls.
        for (int i = 0; i < n; ++i) dlg.ApplyView(DecodeStatus(dlg.State().m_snapshot, dlg.BannerVisible()));
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - r0).count() / n;
        std::printf("one refresh (decode + apply, steady values): %.1f us = %.3f %% of a core at 300 ms\n",
                    us, us / 3000.0);
    }
    if (!picture.empty()) dlg.grab().save(QString::fromStdString(picture));

    // Workers stop before the simulator is terminated and before dlg is destroyed on return.
    dlg.Connection().StopWorkers();
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return 0;
}
