#pragma once
// Keeps the log folders for years: closed days compressed (CompressedDay.h)
// and days past the retention removed, going by the date in each file's name.
// Only "YYYY-MM-DD.qmp" and "YYYY-MM-DD.qmp.zst" are ever touched; a file
// kept aside as ".damaged", or anything else in the folder, never is.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/LoggerConfig.h"
#include "logger/Messages.h"

namespace logger {

struct KeepFolderResult {
    int compressed = 0;  // including earlier copies verified now
    int removed = 0;
    uint64_t plainBytes = 0, compressedBytes = 0;  // of the days compressed now
    // path -> what went wrong with it, naming it (at most one line each).
    std::map<std::string, std::string> problems;
};

// One pass over folder (ending with "/") on the local day today (a day
// number, qmp::DayNumber). Stops between files once stop is set.
KeepFolderResult KeepFolder(const std::string& folder, int64_t today, const KeepRules& rules,
                            const std::atomic<bool>& stop);

// A thread keeping the given folders: a pass at start and then every period,
// each pass told to the journal in one line when it did anything; a problem
// with a file is told once, until it changes.
class LogKeeper {
public:
    static constexpr int kPeriodSeconds = 600;

    LogKeeper(std::vector<std::pair<std::string, std::string>> folders,  // controller name, folder
              KeepRules rules, IMessageSink& messages);
    ~LogKeeper();  // stops between two files
    LogKeeper(const LogKeeper&) = delete;
    LogKeeper& operator=(const LogKeeper&) = delete;

private:
    void Run();
    void Pass();

    std::vector<std::pair<std::string, std::string>> m_folders;
    KeepRules m_rules;
    IMessageSink& m_messages;
    std::map<std::string, std::string> m_told;  // path -> problem told
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

}  // namespace logger
