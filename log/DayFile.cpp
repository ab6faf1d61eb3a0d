#include "log/DayFile.h"

DayFile::DayFile(ILogFileSystem& files) : m_files(files) {}

DayFile::~DayFile() {
    Close();
}

void DayFile::Close() {
    if (!m_file) return;
    m_file->Flush();
    m_file.reset();
}

DayFile::OpenResult DayFile::Open(const std::string& path, unsigned year, unsigned month, unsigned day,
                                  const Descriptors& descriptors) {
    Close();
    m_path = path;
    OpenResult result;
    m_file = m_files.OpenOrCreate(path);
    if (!m_file) {
        result.what = Opened::CannotOpen;
        return result;
    }
    // A file system without locks is written as before.
    if (m_file->Lock(&result.holder) == FileLock::Result::Held) {
        m_file.reset();
        result.what = Opened::Locked;
        return result;
    }
    const int64_t length = m_file->Length();
    if (length < 0 || !m_file->Seek(0)) {
        m_file.reset();
        result.what = Opened::LengthUnknown;
        return result;
    }
    // Too short to hold a header: nothing in it can be a record, so it is
    // built again from the start.
    result.what =
        length >= int64_t(LogFormat::kHeaderSize) ? Resume(length) : Create(year, month, day, descriptors);
    if (result.what == Opened::MovedAside) {
        result.asidePath = MoveDamagedAside(m_files, path);
        if (result.asidePath.empty()) result.what = Opened::CannotMoveAside;
    }
    if (!result.IsOpen()) m_file.reset();
    return result;
}

DayFile::Opened DayFile::Resume(int64_t length) {
    LogFormat::HeaderBytes bytes{};
    if (m_file->Read(bytes.data(), bytes.size()) != int64_t(bytes.size())) return Opened::HeaderUnreadable;
    const LogFormat::LogHeader h = LogFormat::DecodeHeader(bytes.data());
    if (!LogFormat::IsAppendableHeader(h, uint64_t(length))) {
        // Kept whole beside the new file: one damaged byte, or a file of
        // another version, must not cost the day's records.
        m_file.reset();
        return Opened::MovedAside;
    }
    m_end = LogFormat::WholeRecordsLength(h, uint64_t(length));
    // Appending anywhere else would overwrite the descriptors or leave half
    // a record in front of the next one.
    if (!m_file->Seek(m_end) || !m_file->SetEnd()) return Opened::CannotCutBack;
    return Opened::Appending;
}

DayFile::Opened DayFile::Create(unsigned year, unsigned month, unsigned day, const Descriptors& descriptors) {
    m_file->SetEnd();
    const auto header = LogFormat::EncodeHeader(LogFormat::LogHeader::ForDate(year, month, day));
    bool whole = m_file->Write(header.data(), header.size()) == int64_t(header.size());
    for (size_t k = 0; whole && k < descriptors.size(); ++k) {
        const auto bytes = LogFormat::EncodeDescriptor(descriptors[k]);
        whole = m_file->Write(bytes.data(), bytes.size()) == int64_t(bytes.size());
    }
    if (!whole) {
        // It held no records: cut back to nothing, so the next open builds it
        // again from the start.
        m_file->Seek(0);
        m_file->SetEnd();
        return Opened::HeaderNotWritten;
    }
    m_end = LogFormat::kDataOffset;
    m_file->Flush();
    return Opened::Created;
}

bool DayFile::Append(const LogFormat::LogRecord& record) {
    if (!m_file) return false;
    const auto bytes = LogFormat::EncodeRecord(record);
    const int64_t written = m_file->Write(bytes.data(), bytes.size());
    if (written == int64_t(bytes.size())) {
        m_end += bytes.size();
        return true;
    }
    // The bytes that got through would shift every later record off the grid.
    if (written > 0 && !(m_file->Seek(m_end) && m_file->SetEnd())) m_file.reset();
    return false;
}
