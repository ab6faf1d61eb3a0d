/*
 * Keeps one day file open and follows each record's date. Append reopens when nothing is open or
 * the date differs from the one stored. Open creates the folder chain, asks DayFile for the file
 * with the descriptors, and tries once more after a damaged file was moved aside. It then turns
 * each outcome into one error line. The date is stored only after a successful open, so a failed
 * open is tried again with the next record.
 */
#include "logger/DayLog.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/TextUtil.h"

namespace logger {

namespace {

// Creates each prefix that ends before a "/", then the whole path: "/a/b/" gives "/a", "/a/b",
// "/a/b/". Starting at 1 skips the empty prefix of a leading "/", and folders that exist count as
// made.
bool MakeFolders(const std::string& folder) {
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/') continue;
        const std::string part = folder.substr(0, i);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

DayLog::DayLog(std::string folder, Descriptors descriptors, ILogFileSystem& files)
    : m_folder(std::move(folder)), m_descriptors(descriptors), m_file(files) {}

bool DayLog::Open(const LocalTime& t) {
    // Closing first means a failed open leaves no file open, so the next Append comes back here.
    m_file.Close();
    m_path = TextUtil::ToUtf8(LogFormat::FileName(TextUtil::FromUtf8(m_folder), t.year, t.month, t.day));
    if (!MakeFolders(m_folder)) {
        m_error = "cannot create folder " + m_folder + ": " + std::strerror(errno);
        return false;
    }
    DayFile::OpenResult opened = m_file.Open(m_path, t.year, t.month, t.day, m_descriptors);
    // A damaged or foreign file is kept beside the new one, which starts at once.
    if (opened.what == DayFile::Opened::MovedAside)
        opened = m_file.Open(m_path, t.year, t.month, t.day, m_descriptors);
    switch (opened.what) {
        case DayFile::Opened::Appending:
        case DayFile::Opened::Created:
            // Only this stored date lets later records of the same day skip Open.
            m_year = t.year, m_month = t.month, m_day = t.day;
            return true;
        case DayFile::Opened::CannotOpen:
            m_error = "cannot open " + m_path;
            break;
        case DayFile::Opened::Locked: {
            // A panel (or another logger) writing the same day file: nothing is
            // written here until it lets go; every record tries again.
            const std::string who = FileLock::Describe(opened.holder);
            m_error = "another program is logging into " + m_path + (who.empty() ? "" : " (" + who + ")");
            break;
        }
        case DayFile::Opened::LengthUnknown:
            m_error = "cannot read the length of " + m_path;
            break;
        case DayFile::Opened::HeaderUnreadable:
            m_error = "cannot read " + m_path;
            break;
        case DayFile::Opened::CannotCutBack:
            m_error = "cannot append to " + m_path;
            break;
        case DayFile::Opened::MovedAside:  // and the new one could not take its place at once
            m_error = "a new log file cannot take the place of " + m_path + ", moved to " + opened.asidePath;
            break;
        case DayFile::Opened::CannotMoveAside:
            m_error = "unreadable log file " + m_path + " cannot be moved aside";
            break;
        case DayFile::Opened::HeaderNotWritten:
            m_error = "cannot write the header of " + m_path;
            break;
    }
    return false;
}

bool DayLog::Append(const LocalTime& t, const LogFormat::LogRecord& record) {
    // A record past midnight carries a new date, which differs from the stored one and opens the
    // next day's file.
    if (!m_file.IsOpen() || t.year != m_year || t.month != m_month || t.day != m_day) {
        if (!Open(t)) return false;
    }
    if (m_file.Append(record)) return true;
    m_error = "cannot write a record to " + m_path;
    // After a failed write the file is closed, so the next record goes through Open and its checks
    // again.
    m_file.Close();
    return false;
}

}  // namespace logger
