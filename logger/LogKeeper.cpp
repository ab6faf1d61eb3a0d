/*
 * Removes day files past their retention and compresses plain ones past a set age, in each
 * configured folder. A day file's name is a ten-character date, then ".qmp", then optionally the
 * compressed suffix. LogKeeper runs one pass at once on its own thread and then one every
 * kPeriodSeconds until it is destroyed. It tells the message sink the counts, and tells each
 * problem again only when its text changes. The stop flag is checked between folders and between
 * files, and the compressor gets it too.
 */
#include "logger/LogKeeper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "log/CompressedDay.h"
#include "log/LogThread.h"
#include "viewer/core/Events.h"

namespace logger {
namespace {

// The day of a day file's name, or false for any other name.
bool DayOfName(const std::string& name, int64_t& day, bool& compressed) {
    // The name must be exactly the ten date characters plus one of the two endings; any other
    // length or ending returns false before the date is parsed, so no other file is ever touched.
    static constexpr std::string_view kPlain = ".qmp";
    compressed =
        name.size() == 10 + kPlain.size() + CompressedDay::kSuffix.size() &&
        name.compare(10, std::string::npos, std::string(kPlain) + std::string(CompressedDay::kSuffix)) == 0;
    if (!compressed &&
        (name.size() != 10 + kPlain.size() || name.compare(10, std::string::npos, kPlain) != 0))
        return false;
    return qmp::ParseDay(name.substr(0, 10), day);
}

// Decimal megabytes with one decimal place: 2,500,000 bytes gives "2.5 MB".
std::string Megabytes(uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return buf;
}

}  // namespace

KeepFolderResult KeepFolder(const std::string& folder, int64_t today, const KeepRules& rules,
                            const std::atomic<bool>& stop) {
    namespace fs = std::filesystem;
    KeepFolderResult result;
    struct Day {
        std::string name;
        int64_t day;
        bool compressed;
    };
    std::vector<Day> days;
    std::error_code ec;
    // Listing stops at the first error; a folder that does not exist is reported as nothing, any
    // other error as a problem of the folder.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
        Day d{it->path().filename().string(), 0, false};
        if (DayOfName(d.name, d.day, d.compressed)) days.push_back(std::move(d));
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        result.problems[folder] = "cannot read the folder " + folder + ": " + ec.message();
    // Oldest first: after a long stop the days nearest their removal go first.
    std::sort(days.begin(), days.end(), [](const Day& a, const Day& b) { return a.name < b.name; });
    for (const Day& d : days) {
        if (stop.load()) break;
        // The name is appended directly, so folder is expected to end with its separator.
        const std::string path = folder + d.name;
        // With retentionDays 30 and today 1000, day 969 is removed and day 970 kept; 0 or less
        // keeps everything, and a file already gone (ENOENT) is no problem.
        if (rules.retentionDays > 0 && d.day < today - rules.retentionDays) {
            if (::unlink(path.c_str()) == 0)
                ++result.removed;
            else if (errno != ENOENT)
                result.problems[path] = "cannot remove " + path + ": " + std::strerror(errno);
            continue;
        }
        // With compressAfterDays 2 and today 1000, day 998 is compressed and day 999 left plain; 0
        // or less compresses nothing.
        if (d.compressed || rules.compressAfterDays <= 0 || d.day > today - rules.compressAfterDays) continue;
        const CompressedDay::CompressResult r =
            CompressedDay::CompressFile(path, CompressedDay::kLevel, &stop);
        using O = CompressedDay::Outcome;
        if (r.outcome == O::Compressed || r.outcome == O::Verified) {
            ++result.compressed;
            result.plainBytes += r.plainBytes;
            result.compressedBytes += r.compressedBytes;
        } else if (r.outcome == O::BothKept || r.outcome == O::Failed) {
            result.problems[path] = r.error;
        }
        // Locked: a writer is still at it (a clock set back, a panel); next pass.
    }
    return result;
}

LogKeeper::LogKeeper(std::vector<std::pair<std::string, std::string>> folders, KeepRules rules,
                     IMessageSink& messages)
    : m_folders(std::move(folders)), m_rules(rules), m_messages(messages) {
    // Started last in the constructor, after every member is set, so the first pass can run at
    // once.
    m_thread = std::thread([this] { Run(); });
}

LogKeeper::~LogKeeper() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void LogKeeper::Run() {
    // Compressing is background work: the pollers keep their second.
    (void)::nice(10);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        Pass();
        lock.lock();
        // The predicate makes a wake-up without a stop go back to waiting, so passes stay one
        // period apart.
        m_wake.wait_for(lock, std::chrono::seconds(kPeriodSeconds), [this] { return m_stop.load(); });
    }
}

void LogKeeper::Pass() {
    const LocalTime now = LocalTimeAt(static_cast<int64_t>(std::time(nullptr)));
    const int64_t today = qmp::DayNumber(static_cast<int>(now.year), now.month, now.day);
    // Only this pass's problems, which replace m_told at the end.
    std::map<std::string, std::string> told;
    for (const auto& [name, folder] : m_folders) {
        if (m_stop) return;
        const KeepFolderResult r = KeepFolder(folder, today, m_rules, m_stop);
        if (r.compressed)
            m_messages.Message(Severity::Info, name + ": " + std::to_string(r.compressed) +
                                                   " day file(s) compressed, " + Megabytes(r.plainBytes) +
                                                   " to " + Megabytes(r.compressedBytes));
        if (r.removed)
            m_messages.Message(Severity::Info, name + ": " + std::to_string(r.removed) +
                                                   " day file(s) older than " +
                                                   std::to_string(m_rules.retentionDays) + " days removed");
        for (const auto& [path, problem] : r.problems) {
            told[path] = problem;
            // Same text as last pass: already told.
            if (auto it = m_told.find(path); it != m_told.end() && it->second == problem) continue;
            m_messages.Message(Severity::Warning, name + ": " + problem);
        }
    }
    // A problem gone is forgotten, so that it is told again should it come back.
    m_told = std::move(told);
}

}  // namespace logger
