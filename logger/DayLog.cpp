#include "DayLog.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "TextUtil.h"

namespace logger {

namespace {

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
    : m_folder(std::move(folder)), m_descriptors(descriptors), m_files(files) {}

DayLog::~DayLog() {
    Close();
}

void DayLog::Close() {
    if (!m_file) return;
    m_file->Flush();
    m_file.reset();
}

bool DayLog::Open(const LocalTime& t) {
    Close();
    m_path = TextUtil::ToUtf8(LogFormat::FileName(TextUtil::FromUtf8(m_folder), t.year, t.month, t.day));
    if (!MakeFolders(m_folder)) {
        m_error = "cannot create folder " + m_folder + ": " + std::strerror(errno);
        return false;
    }
    m_file = m_files.OpenOrCreate(m_path);
    if (!m_file) {
        m_error = "cannot open " + m_path;
        return false;
    }
    // A panel (or another logger) writing the same day file: nothing is
    // written here until it lets go; every record tries again.
    FileLock::Holder holder;
    if (m_file->Lock(&holder) == FileLock::Result::Held) {
        m_file.reset();
        const std::string who = FileLock::Describe(holder);
        m_error = "another program is logging into " + m_path + (who.empty() ? "" : " (" + who + ")");
        return false;
    }
    const int64_t length = m_file->Length();
    if (length < 0 || !m_file->Seek(0)) {
        m_file.reset();
        m_error = "cannot read the length of " + m_path;
        return false;
    }
    if (length >= int64_t(LogFormat::kHeaderSize)) {
        switch (ResumeExisting(length)) {
            case Resume::Appending:
                m_year = t.year, m_month = t.month, m_day = t.day;
                return true;
            case Resume::Failed:
                return false;
            case Resume::StartAfresh:
                break;
        }
    }
    // New, or too short to hold a header: built from the start.
    if (!WriteNewHeader(t)) return false;
    m_year = t.year, m_month = t.month, m_day = t.day;
    return true;
}

DayLog::Resume DayLog::ResumeExisting(int64_t length) {
    LogFormat::HeaderBytes bytes{};
    if (m_file->Read(bytes.data(), bytes.size()) != int64_t(bytes.size())) {
        m_file.reset();
        m_error = "cannot read " + m_path;
        return Resume::Failed;
    }
    const LogFormat::LogHeader h = LogFormat::DecodeHeader(bytes.data());
    if (LogFormat::IsAppendableHeader(h, uint64_t(length))) {
        m_pos = LogFormat::WholeRecordsLength(h, uint64_t(length));
        if (!m_file->Seek(m_pos) || !m_file->SetEnd()) {
            m_file.reset();
            m_error = "cannot append to " + m_path;
            return Resume::Failed;
        }
        return Resume::Appending;
    }
    // Not ours, or damaged beyond the records: keep it beside the new
    // file instead of overwriting what may be someone's only copy.
    m_file.reset();
    if (MoveDamagedAside(m_files, m_path).empty()) {
        m_error = "unreadable log file " + m_path + " cannot be moved aside";
        return Resume::Failed;
    }
    m_file = m_files.OpenOrCreate(m_path);
    if (!m_file) {
        m_error = "cannot open " + m_path;
        return Resume::Failed;
    }
    if (m_file->Lock(nullptr) == FileLock::Result::Held) {
        m_file.reset();
        m_error = "another program is logging into " + m_path;
        return Resume::Failed;
    }
    return Resume::StartAfresh;
}

bool DayLog::WriteNewHeader(const LocalTime& t) {
    m_file->Seek(0);
    m_file->SetEnd();
    m_pos = 0;
    const auto header = LogFormat::EncodeHeader(LogFormat::LogHeader::ForDate(t.year, t.month, t.day));
    bool whole = m_file->Write(header.data(), header.size()) == int64_t(header.size());
    for (size_t k = 0; whole && k < m_descriptors.size(); ++k) {
        const auto bytes = LogFormat::EncodeDescriptor(m_descriptors[k]);
        whole = m_file->Write(bytes.data(), bytes.size()) == int64_t(bytes.size());
    }
    if (!whole) {
        // Shorter than its data offset, so the next open rebuilds it.
        m_file.reset();
        m_error = "cannot write the header of " + m_path;
        return false;
    }
    m_pos = LogFormat::kDataOffset;
    m_file->Flush();
    return true;
}

bool DayLog::Append(const LocalTime& t, const LogFormat::LogRecord& record) {
    if (!m_file || t.year != m_year || t.month != m_month || t.day != m_day) {
        if (!Open(t)) return false;
    }
    const auto bytes = LogFormat::EncodeRecord(record);
    const int64_t written = m_file->Write(bytes.data(), bytes.size());
    if (written == int64_t(bytes.size())) {
        m_pos += bytes.size();
        return true;
    }
    // A partial record would shift every later one off the 332-byte grid.
    if (written > 0 && m_file->Seek(m_pos)) m_file->SetEnd();
    m_error = "cannot write a record to " + m_path;
    // Reopened at the next record, which also notices a replaced file.
    m_file.reset();
    return false;
}

}  // namespace logger
