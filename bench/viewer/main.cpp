// bench_viewer: opens and draws a generated full day (86,400 records), pans and
// zooms it, and prints the times and the memory used.
//   bench_viewer [--dir DIR] [--screenshot FILE.png] [--pdf FILE.pdf] [--language FILE.lng]
//   bench_viewer --span DAYS [--dir DIR]: event extraction and the plots (open and
//   first draw, zoom/pan frames, peak memory) over DAYS full days
//   of the same site, with the files in the page cache and dropped from it.
//   bench_viewer --span DAYS --zst [--dir DIR]: the days compressed as ats-logger
//   keeps them (a year: --span 365), opened with the day summaries not yet in
//   the cache and then from it, beside the time to read and decompress them.
//   bench_viewer --compress [FILE.qmp]: what compressing a closed day costs at
//   zstd levels 3 to 9 (size, time to compress and to read back), for the
//   generated day or a given day file (one logged from ats-sim, say).
// The day is a plausible night at a site: input 1 fails twice, the generator
// (input 2) starts and takes the load, alarms come and go.
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "link/LinkState.h"
#include "log/CompressedDay.h"
#include "log/LogFile.h"
#include "log/LogFormat.h"
#include "viewer/core/Events.h"
#include "viewer/core/LogReader.h"
#include "viewer/core/SpanEvents.h"
#include "viewer/core/SpanStore.h"
#include "viewer/ui/EventPane.h"
#include "viewer/ui/PlotArea.h"
#include "viewer/ui/ViewerWindow.h"

namespace {

long RssKb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// One second of the site. Input 1 fails 02:13-02:31 and 05:40-05:47 (phase L2
// only); the generator runs from 15 s after a failure until 2 min after its end.
void Site(StatusSnapshot& s, uint32_t t, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 0.6);
    const double drift = 4.0 * std::sin(t / 86400.0 * 2 * M_PI * 2) + 2.0 * std::sin(t / 3700.0);
    const bool fail1 = t >= 2 * 3600 + 13 * 60 && t < 2 * 3600 + 31 * 60;
    const bool fail2 = t >= 5 * 3600 + 40 * 60 && t < 5 * 3600 + 47 * 60;
    const bool genOn = (t >= 2 * 3600 + 13 * 60 + 15 && t < 2 * 3600 + 33 * 60) ||
                       (t >= 5 * 3600 + 40 * 60 + 15 && t < 5 * 3600 + 49 * 60);
    const bool onGen = fail1 || fail2;
    for (int p = 0; p < 3; ++p) {
        const bool down = fail1 || (fail2 && p == 1);
        const double u = down ? 0 : 229 + drift + p * 0.8 + noise(rng);
        s.m_nUf1[p] = uint32_t(std::lround(std::max(0.0, u)));
        s.m_nUl1[p] = uint32_t(std::lround(std::max(0.0, down ? (fail2 ? u * 1.0 : 0) : u * std::sqrt(3.0))));
        const double g = genOn ? 226 + noise(rng) * 2 : 0;
        s.m_nUf2[p] = uint32_t(std::lround(std::max(0.0, g)));
        s.m_nUl2[p] = uint32_t(std::lround(std::max(0.0, g * std::sqrt(3.0))));
    }
    s.m_nF1 = fail1 ? 0 : uint32_t(std::lround(5000 + 3 * std::sin(t / 900.0) + noise(rng) * 2));
    s.m_nF2 = genOn ? uint32_t(std::lround(4990 + noise(rng) * 8)) : 0;
    s.m_nBattery = 1;
    s.m_nUbat = uint32_t(std::lround((genOn ? 141 : 136) + std::sin(t / 5000.0) * 2 + noise(rng) * 0.3));
    s.m_nRelays = (onGen ? 0u : 1u) | (onGen && genOn ? 2u : 0u) | (genOn ? 4u : 0u) | 8u;
    uint32_t alarms = 0;
    if (fail1) alarms |= 1u << 2;            // input 1 voltage too low
    if (fail2) alarms |= 1u << 21;           // input 1 phase loss
    if (onGen && !genOn) alarms |= 1u << 3;  // input 2 voltage too low until the generator runs
    if (t >= 14 * 3600 && t < 14 * 3600 + 40) alarms |= 1u << 6;  // a frequency blip
    s.m_nAlarms = alarms;
}

std::string MakeDay(const std::string& dir) {
    const std::string path = dir + "/2024-03-07.qmp";
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const auto h = LogFormat::EncodeHeader(LogFormat::LogHeader::ForDate(2024, 3, 7));
    f.write(reinterpret_cast<const char*>(h.data()), h.size());
    for (const auto& d : LogFormat::BuildDescriptors()) {
        const auto b = LogFormat::EncodeDescriptor(d);
        f.write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    std::mt19937 rng(7);
    StatusSnapshot s;
    for (uint32_t t = 0; t < 86400; ++t) {
        if (t >= 11 * 3600 + 5 * 60 && t < 11 * 3600 + 9 * 60) continue;  // the panel was disconnected
        Site(s, t, rng);
        const auto b = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, t));
        f.write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return path;
}

double Ms(QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

// CPU time of this thread: on a shared machine wall time also counts waiting
// for a core, so both are printed.
double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Peak resident memory counts from here on.
void ResetPeakRss() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// Drops a file from the page cache (written back first), for a cold read.
bool DropFromCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::fdatasync(fd);
    const bool ok = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

// Days full days of the site from 2024-03-01, one file each, written from one
// generated day so that making them costs little.
std::vector<std::string> MakeSpan(const std::string& dir, int days) {
    std::vector<uint8_t> records;
    records.reserve(86400 * LogFormat::kRecordSize);
    std::mt19937 rng(7);
    StatusSnapshot s;
    for (uint32_t t = 0; t < 86400; ++t) {
        Site(s, t, rng);
        const auto b = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, t));
        records.insert(records.end(), b.begin(), b.end());
    }
    std::vector<std::string> paths;
    const int64_t first = qmp::DayNumber(2024, 3, 1);
    for (int d = 0; d < days; ++d) {
        const std::string date = qmp::DayText(first + d);
        const std::string path = dir + "/" + date + ".qmp";
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        const auto h = LogFormat::EncodeHeader(LogFormat::LogHeader::ForDate(
            unsigned(std::stoi(date.substr(0, 4))), unsigned(std::stoi(date.substr(5, 2))),
            unsigned(std::stoi(date.substr(8, 2)))));
        f.write(reinterpret_cast<const char*>(h.data()), h.size());
        for (const auto& desc : LogFormat::BuildDescriptors()) {
            const auto b = LogFormat::EncodeDescriptor(desc);
            f.write(reinterpret_cast<const char*>(b.data()), b.size());
        }
        f.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size()));
        paths.push_back(path);
    }
    return paths;
}

// Puts the files in the state to measure (cold: dropped from the page cache),
// starts a new peak of resident memory, and says what the state is.
const char* CacheState(const std::vector<std::string>& paths, bool cold) {
    bool dropped = true;
    if (cold)
        for (const auto& p : paths) dropped = DropFromCache(p) && dropped;
    ResetPeakRss();
    if (!cold) return "files in the page cache";
    return dropped ? "files dropped from the page cache"
                   : "files NOT dropped from the cache (fadvise failed)";
}

// Draws the store's span once and then zooms and pans as a user would;
// returns the open-and-draw time and prints the frames.
double DrawSpan(qmp::SpanStore& store, int days, QElapsedTimer& t, double& worst, double& mean) {
    PlotArea plot;
    plot.resize(1600, 1000);
    plot.SetSpan(&store);
    QImage img(plot.size(), QImage::Format_RGB32);
    {
        QPainter p(&img);
        plot.Render(p, img.size());
    }
    const double openMs = Ms(t);
    double sum = 0;
    worst = 0;
    const double centre = (days / 2) * double(qmp::kSecondsPerDay) + 8 * 3600;
    for (int k = 0; k < 40; ++k) {
        if (k < 20)
            plot.ZoomAt(0.7, centre);
        else
            plot.Pan(k % 2 ? 0.3 : -0.2);
        QElapsedTimer f;
        f.start();
        QPainter p(&img);
        plot.Render(p, img.size());
        worst = std::max(worst, Ms(f));
        sum += Ms(f);
    }
    mean = sum / 40;
    return openMs;
}

int SpanBench(const std::string& dir, int days) {
    namespace fs = std::filesystem;
    const fs::space_info space = fs::space(dir);
    const double need = days * (86400.0 * LogFormat::kRecordSize + LogFormat::kDataOffset);
    if (space.available < need * 1.2) {
        std::printf("not enough disk space in %s: %.0f MB free, %.0f MB needed\n", dir.c_str(),
                    space.available / 1e6, need / 1e6);
        return 1;
    }
    QElapsedTimer t;
    t.start();
    const std::vector<std::string> paths = MakeSpan(dir, days);
    double bytes = 0;
    for (const auto& p : paths) bytes += double(fs::file_size(p));
    std::printf("span: %d days, %.0f MB in %s (made in %.0f ms)\n", days, bytes / 1e6, dir.c_str(), Ms(t));
    const int64_t first = qmp::DayNumber(2024, 3, 1);
    for (const bool cold : {false, true}) {
        const char* cache = CacheState(paths, cold);
        const long rssBefore = RssKb("VmRSS:");
        t.restart();
        const double cpu = CpuMs();
        const qmp::SpanEvents span = qmp::DeriveSpanEvents(dir, first, first + days - 1);
        const double ms = Ms(t), cpuMs = CpuMs() - cpu;
        std::printf(
            "event extraction, %s: %.0f ms (CPU %.0f ms; goal < 1000), %zu events, peak resident %ld MB "
            "(before %ld MB; goal < 300)\n",
            cache, ms, cpuMs, span.events.size(), RssKb("VmHWM:") / 1024, rssBefore / 1024);
    }
    for (const bool cold : {false, true}) {
        const char* cache = CacheState(paths, cold);
        const long rssBefore = RssKb("VmRSS:");
        t.restart();
        qmp::SpanStore store;
        store.Open(dir, first, first + days - 1);
        double worst, mean;
        const double openMs = DrawSpan(store, days, t, worst, mean);
        std::printf(
            "plots of the span, %s: open and first draw %.0f ms (goal < 2000); zoom/pan frame mean %.1f ms, "
            "worst %.1f ms "
            "(goal < 33); peak resident %ld MB (before %ld MB; goal < 300); %llu records\n",
            cache, openMs, mean, worst, RssKb("VmHWM:") / 1024, rssBefore / 1024,
            static_cast<unsigned long long>(store.Records()));
    }
    return 0;
}

}  // namespace

// A span of compressed days, as ats-logger keeps them, read through the
// per-user cache of day summaries: cold (nothing cached yet) and warm.
int CompressedSpanBench(const std::string& dir, int days) {
    namespace fs = std::filesystem;
    QElapsedTimer t;
    t.start();
    std::vector<std::string> paths = MakeSpan(dir, days);
    uint64_t plainBytes = 0, packedBytes = 0;
    for (std::string& p : paths) {
        plainBytes += fs::file_size(p);
        const CompressedDay::CompressResult r = CompressedDay::CompressFile(p);
        if (r.outcome != CompressedDay::Outcome::Compressed) {
            std::printf("cannot compress %s: %s\n", p.c_str(), r.error.c_str());
            return 1;
        }
        p += ".zst";
        packedBytes += r.compressedBytes;
        // Closed long ago, as a year of logs is: the viewer caches only days nobody writes.
        const timespec old[2] = {{std::time(nullptr) - 86400, 0}, {std::time(nullptr) - 86400, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), old, 0);
    }
    std::printf(
        "span: %d days compressed at level %d: %.0f MB of day files in %.1f MB (%.1f:1; %.2f MB a day), "
        "made in %.0f s\n",
        days, CompressedDay::kLevel, plainBytes / 1e6, packedBytes / 1e6, double(plainBytes) / packedBytes,
        packedBytes / 1e6 / days, Ms(t) / 1000);
    CacheState(paths, false);
    t.restart();
    double cpu = CpuMs();
    uint64_t read = 0;
    for (const auto& p : paths) read += CompressedDay::ReadWhole(p).bytes.size();
    std::printf("reading and decompressing every file: %.0f ms (CPU %.0f ms), %.0f MB\n", Ms(t),
                CpuMs() - cpu, read / 1e6);
    const std::string cacheRoot = dir + "/cache";
    const int64_t first = qmp::DayNumber(2024, 3, 1);
    for (const char* state : {"cold, nothing cached", "warm, from the cache"}) {
        CacheState(paths, false);
        const long rssBefore = RssKb("VmRSS:");
        qmp::SpanReadOptions options;
        options.cacheRoot = cacheRoot;
        t.restart();
        cpu = CpuMs();
        qmp::SpanStore store;
        store.Open(dir, first, first + days - 1, options);
        double worst, mean;
        const double openMs = DrawSpan(store, days, t, worst, mean);
        std::printf(
            "%d days, %s: open and first draw %.0f ms (CPU of the reading thread %.0f ms; goal warm < %d); "
            "%d days from the cache; zoom/pan frame mean %.1f ms, worst %.1f ms (goal < 33); peak resident "
            "%ld MB (before %ld MB; goal < 300)\n",
            days, state, openMs, CpuMs() - cpu, days > 31 ? 1000 : 500, store.DaysFromCache(), mean, worst,
            RssKb("VmHWM:") / 1024, rssBefore / 1024);
    }
    for (const char* state : {"cold, nothing cached", "warm, from the cache"}) {
        ResetPeakRss();
        t.restart();
        const qmp::SpanEvents span = qmp::DeriveSpanEvents(dir, first, first + days - 1, cacheRoot);
        std::printf("events of %d days, %s: %.0f ms, %zu events, peak resident %ld MB\n", days, state, Ms(t),
                    span.events.size(), RssKb("VmHWM:") / 1024);
    }
    // A month of the year from the cache.
    if (days > 31) {
        CacheState(paths, false);
        qmp::SpanReadOptions options;
        options.cacheRoot = cacheRoot;
        t.restart();
        qmp::SpanStore store;
        store.Open(dir, first, first + 30, options);
        double worst, mean;
        const double openMs = DrawSpan(store, 31, t, worst, mean);
        std::printf("31 days, warm: open and first draw %.0f ms (goal < 500); zoom/pan worst %.1f ms\n",
                    openMs, worst);
    }
    std::error_code ec;
    std::uintmax_t cacheBytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(cacheRoot, ec))
        cacheBytes += e.is_regular_file() ? e.file_size() : 0;
    std::printf("cache of day summaries: %.1f MB (%.0f kB a day)\n", cacheBytes / 1e6,
                cacheBytes / 1e3 / days);
    return 0;
}

// Compressing one day at each level, and what it comes to for a year and for
// 500 controllers.
int CompressBench(const std::string& dir, std::string path) {
    if (path.empty()) path = MakeDay(dir);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> day((std::istreambuf_iterator<char>(in)), {});
    std::printf("day file: %s, %.1f MB\n", path.c_str(), day.size() / 1e6);
    std::printf(
        "level  size MB  ratio  compress ms (CPU)  read back ms  per year MB  500 controllers: CPU s/day, "
        "GB/year\n");
    for (int level = 3; level <= 9; ++level) {
        std::vector<uint8_t> packed;
        std::string error;
        const double cpu = CpuMs();
        if (!CompressedDay::CompressBytes(day.data(), day.size(), level, packed, error)) {
            std::printf("level %d: %s\n", level, error.c_str());
            return 1;
        }
        const double compressMs = CpuMs() - cpu;
        const std::string out = dir + "/bench.qmp.zst";
        {
            std::ofstream f(out, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
        }
        const double cpu2 = CpuMs();
        const CompressedDay::ReadResult back = CompressedDay::ReadWhole(out);
        const double readMs = CpuMs() - cpu2;
        if (!back.Ok() || back.bytes != day) {
            std::printf("level %d: did not read back equal\n", level);
            return 1;
        }
        std::printf("%5d  %7.2f  %5.1f  %17.0f  %12.0f  %11.0f  %6.0f, %5.0f%s\n", level, packed.size() / 1e6,
                    double(day.size()) / double(packed.size()), compressMs, readMs, packed.size() * 365 / 1e6,
                    compressMs * 500 / 1000, packed.size() * 365.0 * 500 / 1e9,
                    level == CompressedDay::kLevel ? "  <- used" : "");
    }
    std::printf("uncompressed: %.0f MB a year, %.0f GB a year for 500 controllers\n", day.size() * 365 / 1e6,
                day.size() * 365.0 * 500 / 1e9);
    return 0;
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--compress") continue;
        const std::string dir =
            (std::filesystem::temp_directory_path() / ("bench-viewer-" + std::to_string(::getpid())))
                .string();
        std::filesystem::create_directories(dir);
        const int code = CompressBench(dir, i + 1 < argc ? argv[i + 1] : "");
        std::filesystem::remove_all(dir);
        return code;
    }
    std::string dir, shot, pdf, language = std::string(ATS_SOURCE_DIR) + "/Language/english.lng";
    int spanDays = 0;
    bool zst = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--zst") {
            zst = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (a == "--span") spanDays = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--dir") dir = argv[i + 1];
        if (a == "--screenshot") shot = argv[i + 1];
        if (a == "--pdf") pdf = argv[i + 1];
        if (a == "--language") language = argv[i + 1];
        ++i;
    }
    const bool tempDir = dir.empty();
    if (tempDir)
        dir = (std::filesystem::temp_directory_path() / ("bench-viewer-" + std::to_string(::getpid())))
                  .string();
    std::filesystem::create_directories(dir);
    CLanguage::LoadFile(TextUtil::FromUtf8(language).c_str());
    if (spanDays > 0) {
        const int code = zst ? CompressedSpanBench(dir, spanDays) : SpanBench(dir, spanDays);
        if (tempDir) std::filesystem::remove_all(dir);
        return code;
    }

    const std::string path = MakeDay(dir);
    std::printf("file: %s, %.1f MB\n", path.c_str(), std::filesystem::file_size(path) / 1e6);
    const long rssBefore = RssKb("VmRSS:");

    QElapsedTimer t;
    t.start();
    double cpu = CpuMs();
    qmp::LogReader reader;
    reader.Open(path);
    const double openMs = Ms(t), openCpu = CpuMs() - cpu;

    PlotArea plot;
    plot.resize(1600, 1000);
    plot.SetDay(&reader.Day());
    QImage img(plot.size(), QImage::Format_RGB32);
    t.restart();
    cpu = CpuMs();
    {
        QPainter p(&img);
        plot.Render(p, plot.size());
    }
    const double drawMs = Ms(t), drawCpu = CpuMs() - cpu;
    std::printf("records: %zu\n", reader.Day().Count());
    std::printf("open (read+decode): %.1f ms, first draw 1600x1000: %.1f ms, total %.1f ms (goal < 1000)\n",
                openMs, drawMs, openMs + drawMs);
    std::printf("  as CPU time: open %.1f ms, draw %.1f ms, total %.1f ms\n", openCpu, drawCpu,
                openCpu + drawCpu);

    // Pan and zoom as a user would: frames drawn one after another.
    const int frames = 60;
    double frameCpu[3];
    cpu = CpuMs();
    t.restart();
    for (int i = 0; i < frames; ++i) {
        plot.ZoomAt(0.9, 3 * 3600);
        QPainter p(&img);
        plot.Render(p, plot.size());
    }
    const double zoomMs = Ms(t) / frames;
    frameCpu[0] = (CpuMs() - cpu) / frames;
    plot.SetView(0, 6 * 3600);
    cpu = CpuMs();
    t.restart();
    for (int i = 0; i < frames; ++i) {
        plot.Pan(0.02);
        QPainter p(&img);
        plot.Render(p, plot.size());
    }
    const double panMs = Ms(t) / frames;
    frameCpu[1] = (CpuMs() - cpu) / frames;
    plot.ResetView();
    cpu = CpuMs();
    t.restart();
    for (int i = 0; i < frames; ++i) {
        plot.SetView(i * 10, 86400 - i * 10);
        QPainter p(&img);
        plot.Render(p, plot.size());
    }
    const double fullMs = Ms(t) / frames;
    frameCpu[2] = (CpuMs() - cpu) / frames;
    std::printf(
        "frame while zooming: %.1f ms (%.0f fps), panning 6 h: %.1f ms (%.0f fps), whole day: %.1f ms (%.0f "
        "fps)\n",
        zoomMs, 1000 / zoomMs, panMs, 1000 / panMs, fullMs, 1000 / fullMs);
    std::printf("  as CPU time per frame: zooming %.1f ms, panning %.1f ms, whole day %.1f ms\n", frameCpu[0],
                frameCpu[1], frameCpu[2]);

    // The whole window: list, columns, notes and plots.
    ViewerWindow window;
    window.resize(1600, 1000);
    t.restart();
    window.OpenPath(QString::fromStdString(dir));
    window.show();
    QImage shotImage = window.grab().toImage();
    std::printf("window open of the folder and first paint: %.1f ms\n", Ms(t));
    std::printf("resident memory: %ld MB now, %ld MB peak (before reading: %ld MB; goal < 200)\n",
                RssKb("VmRSS:") / 1024, RssKb("VmHWM:") / 1024, rssBefore / 1024);

    if (!shot.empty()) {
        window.Plot()->SetCursorTime(2 * 3600 + 20 * 60);
        window.Plot()->SetView(1 * 3600 + 30 * 60, 6 * 3600 + 30 * 60);
        window.Plot()->SetCursorTime(2 * 3600 + 20 * 60);
        QApplication::processEvents();
        window.grab().save(QString::fromStdString(shot));
        std::printf("screenshot: %s\n", shot.c_str());
    }
    if (!pdf.empty()) {
        window.Events()->WaitUntilIdle(10000);
        window.Plot()->SetView(1 * 3600 + 30 * 60, 6 * 3600 + 30 * 60);
        window.SetExportPathForTesting(QString::fromStdString(pdf));
        t.restart();
        const bool ok = window.ExportPicture(true);
        std::printf("report %s: %s in %.0f ms\n", pdf.c_str(), ok ? "written" : "FAILED", Ms(t));
    }
    if (tempDir) std::filesystem::remove_all(dir);
    return 0;
}
