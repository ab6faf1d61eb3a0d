#pragma once
// One controller's daily log files: the panel's file layout and append rules,
// except that the file follows the date of each record, so a new day file
// starts at midnight on its own.
#include <array>
#include <memory>
#include <string>

#include "LogFile.h"
#include "LogFormat.h"
#include "LogThread.h"

namespace logger {

class DayLog {
public:
    using Descriptors = std::array<LogFormat::ColumnDescriptor, LogFormat::kColumnCount>;

    // folder ends with "/" and is created when missing.
    DayLog(std::string folder, Descriptors descriptors, ILogFileSystem& files = PosixLogFileSystem());
    ~DayLog();  // flushes and closes

    // Appends record (its time of day already set) to the file of date t.
    // False with Error() set when it could not be written whole.
    bool Append(const LocalTime& t, const LogFormat::LogRecord& record);
    // Flushes and closes the open file.
    void Close();

    const std::string& Error() const { return m_error; }
    // Path of the file the last Append went to.
    const std::string& Path() const { return m_path; }

private:
    bool Open(const LocalTime& t);
    // An existing file with a header: appending after its whole records, or
    // moved aside (damaged) and reopened empty.
    enum class Resume { Appending, StartAfresh, Failed };
    Resume ResumeExisting(int64_t length);
    bool WriteNewHeader(const LocalTime& t);

    std::string m_folder;
    Descriptors m_descriptors;
    ILogFileSystem& m_files;
    std::unique_ptr<ILogFile> m_file;
    unsigned m_year = 0, m_month = 0, m_day = 0;
    uint64_t m_pos = 0;
    std::string m_path;
    std::string m_error;
};

}  // namespace logger
