#pragma once
// One controller's daily log files, by the day-file rules the panel's writer
// follows too (DayFile.h), except that the file follows the date of each
// record, so a new day file starts at midnight on its own, and that whatever
// went wrong is told as one line for the journal.
#include <string>

#include "log/DayFile.h"
#include "log/LogFile.h"
#include "log/LogFormat.h"
#include "log/LogThread.h"

namespace logger {

class DayLog {
public:
    using Descriptors = DayFile::Descriptors;

    // folder ends with "/" and is created when missing.
    DayLog(std::string folder, Descriptors descriptors, ILogFileSystem& files = PosixLogFileSystem());

    // Appends record (its time of day already set) to the file of date t.
    // False with Error() set when it could not be written whole; the file is
    // then opened again for the next record, which also notices a file that
    // was replaced meanwhile.
    bool Append(const LocalTime& t, const LogFormat::LogRecord& record);
    // Flushes and closes the open file.
    void Close() { m_file.Close(); }

    const std::string& Error() const { return m_error; }
    // Path of the file the last Append went to.
    const std::string& Path() const { return m_path; }

private:
    bool Open(const LocalTime& t);

    std::string m_folder;
    Descriptors m_descriptors;
    DayFile m_file;
    unsigned m_year = 0, m_month = 0, m_day = 0;
    std::string m_path;
    std::string m_error;
};

}  // namespace logger
