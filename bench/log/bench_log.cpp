// Prints the log writer's CPU time per record (10,000 records written through
// the real writer, real files, a fake clock so no time is slept) and the time
// to validate and cut back a full-day file of 86,400 records.
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/TextUtil.h"
#include "log/LogFile.h"
#include "log/LogFormat.h"
#include "log/LogThread.h"

namespace {

// User plus system CPU time of the whole process, so time spent in any of its threads is counted.
double CpuSeconds() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Seconds tick by without sleeping; stops after `seconds` of fake time.
class FastClock : public ILogClock {
public:
    // The end is seconds * 1000 + 500 ms because m_ms starts at 500: with 10,000 seconds the run
    // stops at 10,000,500 ms, exactly 10,000 fake seconds later.
    FastClock(LinkState& s, uint32_t seconds) : m_state(s), m_endMs(seconds * 1000u + 500u) {}
    LocalTime Now() override {
        // Seconds of the day: 500 ms gives 00:00:05, 3,600,500 ms gives 01:00:05. The date never
        // rolls over, and 10,000 seconds stay within hour 2.
        const uint32_t s = 5 + m_ms / 1000;  // starts at 00:00:05.5 of 7 March 2024
        return LocalTime{2024, 3, 7, s / 3600, (s / 60) % 60, s % 60};
    }
    uint32_t TickMs() override { return m_ms; }
    // Time advances instead of being slept, so the writer's waits cost no wall time.
    void SleepMs(uint32_t ms) override {
        m_ms += ms;
        // Something for the records to carry.
        m_state.m_snapshot.m_nUf1[0] = 220 + m_ms % 20;
        m_state.PublishLiveWords(m_ms);  // a poller whose cycles all succeed
        // Clearing m_bRunning is what ends LogThread's loop once fake time reaches the end.
        if (m_ms >= m_endMs) m_state.m_bRunning = 0;
    }

private:
    LinkState& m_state;
    uint32_t m_endMs;
    uint32_t m_ms = 500;
};

}  // namespace

int main() {
    char tmpl[] = "/tmp/bench_log-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = std::string(tmpl) + "/";
    // The writer's folder becomes the temporary directory; dir ends in "/", so file names append
    // directly.
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, std::size(AppSettings.m_szDbFolder),
                          TextUtil::FromUtf8(dir));
    // The file named for the fake clock's date, which the writer is expected to create.
    const std::string path = dir + "2024-03-07.qmp";

    // Writer CPU time per record.
    constexpr uint32_t kRecords = 10000;
    LinkState state;
    state.m_bRunning = 1;
    FastClock clock(state, kRecords);
    LogEnvironment env;
    env.clock = &clock;
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    // Runs on this thread until FastClock clears m_bRunning.
    LogThread(&state, nullptr, AppSettings, env);
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    struct stat st {};
    stat(path.c_str(), &st);
    // Whole records are counted from the size: bytes after kDataOffset divided by kRecordSize.
    const uint64_t written = (uint64_t(st.st_size) - LogFormat::kDataOffset) / LogFormat::kRecordSize;
    std::printf(
        "writer: %llu records, CPU %.3f s total, %.2f us CPU per record (4 loop wake-ups each), wall %.3f "
        "s\n",
        (unsigned long long)written, cpu, cpu * 1e6 / double(written ? written : 1), wall);

    // A full day plus a partial record: validate and cut back, as a reopen does.
    {
        std::vector<uint8_t> file;
        const auto header = LogFormat::EncodeHeader(LogFormat::LogHeader::ForDate(2024, 3, 7));
        file.insert(file.end(), header.begin(), header.end());
        for (const auto& d : LogFormat::BuildDescriptors()) {
            const auto b = LogFormat::EncodeDescriptor(d);
            file.insert(file.end(), b.begin(), b.end());
        }
        LogFormat::LogRecord r;
        for (uint32_t i = 0; i < 86400; ++i) {
            r.timeOfDay = i;
            const auto b = LogFormat::EncodeRecord(r);
            file.insert(file.end(), b.begin(), b.end());
        }
        // 100 bytes of 0xAB after the last whole record, for the cut to remove.
        file.resize(file.size() + 100, 0xAB);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    // Only the reopen is timed: opening, reading and checking the header, and truncating. Building
    // the file is not.
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    bool valid = false;
    uint64_t cut = 0;
    {
        // The file object lives in this block, so it is destroyed before the times are read.
        auto file = PosixLogFileSystem().OpenOrCreate(path);
        const int64_t length = file->Length();
        LogFormat::HeaderBytes bytes{};
        file->Seek(0);
        file->Read(bytes.data(), bytes.size());
        const auto h = LogFormat::DecodeHeader(bytes.data());
        valid = LogFormat::IsValidHeader(h, uint64_t(length));
        cut = LogFormat::WholeRecordsLength(h, uint64_t(length));
        // Seeking to the whole-records length and setting the end there truncates the trailing
        // bytes.
        file->Seek(cut);
        file->SetEnd();
    }
    const double openMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double openCpuMs = (CpuSeconds() - c0) * 1e3;
    // The size is read again from disk, so the report shows the real result of the truncation, not
    // just the computed cut.
    stat(path.c_str(), &st);
    std::printf(
        "full day (86,400 records, %.1f MB): valid=%d, cut to %llu bytes (%llu records) in %.3f ms wall, "
        "%.3f ms CPU\n",
        double(cut) / 1e6, valid ? 1 : 0, (unsigned long long)st.st_size,
        (unsigned long long)((uint64_t(st.st_size) - LogFormat::kDataOffset) / LogFormat::kRecordSize),
        openMs, openCpuMs);

    // Removes the temporary directory along with both files written to it.
    std::filesystem::remove_all(dir);
    return 0;
}
