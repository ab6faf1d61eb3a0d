#pragma once
// The record of every write to the controller: "parameter-writes.log" in the
// log folder, one line per register, appended and never rewritten, so a
// service report and the next technician can see what was sent, when and to
// which controller. No Qt.
//
// File format (UTF-8, lines end with LF, created with mode 0600). Each line
// has exactly nine fields separated by one TAB; no field holds a TAB or a
// line break (such characters in a port name become spaces):
//
//   1 time      local time of the write, YYYY-MM-DDTHH:MM:SS
//   2 action    write        a parameter register written
//               defaults     a parameter register written with its factory default
//               verify       the read-back of a register written before
//               restart      the restart command (register 199, value 2)
//               alarm-reset  the alarm-reset command (register 199, value 1)
//   3 link      serial port (its name as set) or TCP address:port
//   4 firmware  the controller's firmware version word, decimal
//   5 register  holding register, decimal
//   6 key       the parameter's language key stem (PAR_G2_UFMIN1), "-" for commands
//   7 old       register word the controller held when last read or written,
//               unsigned decimal 0..65535; "-" when not known
//   8 new       register word sent, unsigned decimal 0..65535
//   9 result    write lines: "echo N" (the controller echoed N) or "error C"
//               (C the link's negative failure code);
//               verify lines: "matches", "differs N" (N the word read back),
//               "error C" (the read failed) or "not-read" (the read-back was
//               cancelled before this register)
// The access password is never written out: its words, and N in its results,
// are "*".
//
// Example:
//   2026-12-16T15:04:05<TAB>write<TAB>/dev/ttyUSB0<TAB>23<TAB>107<TAB>PAR_G2_UFMIN1<TAB>185<TAB>190<TAB>echo
//   190
#include <cstdint>
#include <string>
#include <vector>

#include "base/AppSettings.h"
#include "base/UserPrompt.h"
#include "log/LogThread.h"

namespace WriteRecord {

inline constexpr const char* kFileName = "parameter-writes.log";
inline constexpr const char* kWrite = "write";
inline constexpr const char* kDefaults = "defaults";
inline constexpr const char* kVerify = "verify";
inline constexpr const char* kRestart = "restart";
inline constexpr const char* kAlarmReset = "alarm-reset";
// Message shown (once) when the record cannot be written, followed by its path.
inline constexpr const char16_t* kMsgWriteErr = u"MSG_WRITERECORD_ERR";

// One register's line without the parts that are the same for the whole record.
struct Line {
    std::string action;
    int reg = 0;
    std::string key;       // empty: "-"
    int32_t oldWord = -1;  // -1: not known
    uint16_t newWord = 0;
    std::string result;
    bool secret = false;  // the words are not written out
};

// Results in the fixed vocabulary of field 9.
std::string Echo(uint16_t word);
std::string Error(int code);
std::string Matches();
std::string Differs(uint16_t word);
std::string NotRead();

// The full text of one line, with its LF.
std::string FormatLine(const LocalTime& t, const std::string& link, uint32_t firmware, const Line& line);

}  // namespace WriteRecord

// Appends lines to the record of one session (a parameter dialog, or a
// connection of the main window). A failure never stops the caller's write:
// Append returns false and, the first time only, tells the user through the
// prompt; later failures of the same session stay quiet.
class CParamWriteRecord {
public:
    // prompt may be null (failures then only return false).
    explicit CParamWriteRecord(IUserPrompt* prompt, ILogClock& clock = SystemLogClock());

    // Folder (UTF-8, with or without a trailing "/"), link text and firmware
    // word written into every line from now on.
    void SetFolder(const std::string& folder) { m_folder = folder; }
    void SetLink(const std::string& link, uint32_t firmware) {
        m_link = link;
        m_firmware = firmware;
    }
    // Folder and link as the program settings name them now (the log folder,
    // the serial port or TCP address), with the controller's firmware word.
    void UseSettings(const CAppSettings& settings, uint32_t firmware);
    std::string Path() const;
    void SetPrompt(IUserPrompt* prompt) { m_pPrompt = prompt; }

    // All lines in one append (one write(2)): once it returned they survive a
    // crash of the program. With sync they are also pushed to the disk (a
    // few ms); a command of many appends syncs once at its end. True when
    // written.
    bool Append(const std::vector<WriteRecord::Line>& lines, bool sync = true);
    // Pushes what was appended to the disk. False when that failed (not shown).
    bool Sync();
    // Lets the next failure be shown again (a new connection).
    void NewSession() { m_bFailureShown = false; }

private:
    bool WriteAll(const std::string& text, bool sync);

    IUserPrompt* m_pPrompt;
    ILogClock& m_clock;
    std::string m_folder;
    std::string m_link;
    uint32_t m_firmware = 0;
    bool m_bFailureShown = false;
};
