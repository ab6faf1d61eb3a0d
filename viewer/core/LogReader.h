#pragma once
// Reads a daily log file for display, strictly read-only. A damaged or foreign
// file is read as far as it is valid and the rest is described in notes; no
// input makes it fail harder than that.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "viewer/core/FileRead.h"
#include "viewer/core/LogDay.h"

namespace qmp {

// More records than any day can hold (86,400); caps memory on absurd files.
constexpr size_t kMaxRecords = 200000;

// What a file looks like from its header and length alone (for the day list).
struct FileSummary {
    bool readable = false;  // a header the viewer can read records with
    uint16_t day = 0, month = 0, year = 0;
    uint64_t records = 0;
    uint32_t firstTime = 0, lastTime = 0;  // of the first and last whole record
};
FileSummary Summarise(const std::string& path);

class LogReader {
public:
    enum class Change { None, Appended, Reloaded };

    // Reads the whole file (a ".qmp.zst" decompressed). False when nothing
    // could be read (see Day().notes).
    bool Open(const std::string& path);
    // Adds the records of the day before's file that were written after its
    // midnight (they belong to this day). Returns how many.
    size_t AddFromDayBefore(const std::string& previousPath);
    // Reads the whole records added since the last read. A file that was
    // replaced or shortened, or that was not yet readable, is read again.
    Change Poll();
    void Close();

    const LogDay& Day() const { return m_day; }
    const std::string& Path() const { return m_path; }
    // Bytes of the file consumed as header, descriptors and whole records.
    uint64_t ConsumedBytes() const { return m_consumed; }

private:
    void Remember(const DayBytes& file);
    bool ReadAll(const DayBytes& file);
    size_t ReadRecords(const DayBytes& file, uint64_t length);
    void SetPartialNote(uint64_t bytes);
    void ReserveAll(size_t n);
    void Append(const LogFormat::LogRecord& rec);
    void SortByTime();
    void AddNote(NoteKind kind, uint64_t a = 0, uint64_t b = 0);

    std::string m_path;
    LogDay m_day;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    uint64_t m_fileSize = 0;    // of the file itself
    bool m_compressed = false;  // a ".qmp.zst": m_length is the day's length
    uint64_t m_length = 0;
    uint64_t m_consumed = 0;
    uint64_t m_dataOffset = 0;
    bool m_recordsReadable = false;
    uint64_t m_badTimes = 0;
    uint64_t m_outOfOrder = 0;
    uint64_t m_nextDay = 0;
    MidnightTracker m_midnight;
};

}  // namespace qmp
