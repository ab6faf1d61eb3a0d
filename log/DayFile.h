#pragma once
// One day file being appended to: the rules every writer of day files
// follows, the panel's writer thread and ats-logger alike. Opening checks what
// is there: a file with a sound header is cut back to its whole records and
// appended to, a new one gets its header and descriptors, a damaged or
// foreign one is kept whole under another name, never overwritten. Appending
// keeps every record on the 332-byte grid. What happened is returned; how it
// is told (a message box, the journal) and when it is tried again are the
// caller's.
#include <array>
#include <memory>
#include <string>

#include "log/FileLock.h"
#include "log/LogFile.h"
#include "log/LogFormat.h"

class DayFile {
public:
    using Descriptors = std::array<LogFormat::ColumnDescriptor, LogFormat::kColumnCount>;

    enum class Opened {
        Appending,         // a sound file, cut back to its whole records
        Created,           // a new file, its header and descriptors written and synced
        CannotOpen,        // could not be opened or created
        Locked,            // another program writes it; nothing was touched
        LengthUnknown,     // its length could not be read: rebuilding could wipe it
        HeaderUnreadable,  // its header could not be read
        CannotCutBack,     // could not be cut back to its whole records
        MovedAside,        // damaged or foreign: renamed to asidePath; open again for a new one
        CannotMoveAside,   // damaged or foreign and could not be renamed: left as it is
        HeaderNotWritten,  // new, but the header did not get through: cut back to nothing
    };
    struct OpenResult {
        Opened what = Opened::CannotOpen;
        FileLock::Holder holder;  // with Locked, where known
        std::string asidePath;    // with MovedAside
        bool IsOpen() const { return what == Opened::Appending || what == Opened::Created; }
    };

    explicit DayFile(ILogFileSystem& files);
    ~DayFile();  // flushes and closes

    // Opens (or creates) the file of the given date at path, closing the one
    // open before. Only with Appending and Created is a file open afterwards.
    OpenResult Open(const std::string& path, unsigned year, unsigned month, unsigned day,
                    const Descriptors& descriptors);
    bool IsOpen() const { return m_file != nullptr; }

    // Appends one record. False when it did not get through whole: what did
    // is cut off again, and when even that fails the file is closed, so the
    // next Open cuts it back to its whole records.
    bool Append(const LogFormat::LogRecord& record);

    void Close();

private:
    Opened Resume(int64_t length);
    Opened Create(unsigned year, unsigned month, unsigned day, const Descriptors& descriptors);

    ILogFileSystem& m_files;
    std::unique_ptr<ILogFile> m_file;
    std::string m_path;
    uint64_t m_end = 0;  // end of the last whole record
};
