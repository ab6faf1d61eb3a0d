/*
 * Formats and appends lines of the parameter-write record. The result helpers give field 9's
 * words, and FormatLine joins a register's fields with the session's link and firmware into one
 * TAB-separated line. Append formats all lines with a single clock reading and hands the whole
 * text to WriteAll, which opens the file afresh each time, takes the file lock, ends any cut-off
 * line and writes until done. On failure the prompt gets one warning per session, and Sync reopens
 * the file only to flush it.
 */
#include "log/ParamWriteRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "link/Connection.h"
#include "log/FileLock.h"

namespace WriteRecord {

std::string Echo(uint16_t word) {
    return "echo " + std::to_string(word);
}
std::string Error(int code) {
    return "error " + std::to_string(code);
}
std::string Matches() {
    return "matches";
}
std::string Differs(uint16_t word) {
    return "differs " + std::to_string(word);
}
std::string NotRead() {
    return "not-read";
}

namespace {

// A field never carries the separators of the format.
std::string Field(const std::string& s) {
    // An empty field is written as "-", so no column is ever blank.
    if (s.empty()) return "-";
    std::string out = s;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// For echo and differs, the number after the word becomes "*": "echo 1234" gives "echo *". "error
// -5" stays whole, and one-word results such as "matches" pass unchanged.
std::string Hidden(const std::string& result) {
    const auto space = result.find(' ');
    if (space == std::string::npos) return result;
    const std::string word = result.substr(0, space);
    return word == "echo" || word == "differs" ? word + " *" : result;
}

}  // namespace

std::string FormatLine(const LocalTime& t, const std::string& link, uint32_t firmware, const Line& line) {
    char time[32];
    // Each part is taken modulo its width, so the text is at most 19 characters and always fits
    // the buffer.
    std::snprintf(time, sizeof time, "%04u-%02u-%02uT%02u:%02u:%02u", t.year % 10000, t.month % 100,
                  t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
    // -1 (or any negative) means not known. Other values are masked to 16 bits, so 70000 is
    // written as 4464.
    std::string oldWord = line.oldWord < 0 ? "-" : line.secret ? "*" : std::to_string(line.oldWord & 0xFFFF);
    std::string newWord = line.secret ? "*" : std::to_string(line.newWord);
    std::string s = time;
    // After the time come eight fields, each led by one TAB, giving nine fields in all.
    for (const std::string& f :
         {Field(line.action), Field(link), std::to_string(firmware), std::to_string(line.reg),
          Field(line.key), oldWord, newWord, Field(line.secret ? Hidden(line.result) : line.result)}) {
        s += '\t';
        s += f;
    }
    s += '\n';
    return s;
}

}  // namespace WriteRecord

CParamWriteRecord::CParamWriteRecord(IUserPrompt* prompt, ILogClock& clock)
    : m_pPrompt(prompt), m_clock(clock) {}

void CParamWriteRecord::UseSettings(const CAppSettings& settings, uint32_t firmware) {
    const std::u16string_view folder(
        settings.m_szDbFolder, TextUtil::Length(settings.m_szDbFolder, std::size(settings.m_szDbFolder)));
    SetFolder(TextUtil::ToUtf8(folder));
    SetLink(LinkText(settings), firmware);
}

std::string CParamWriteRecord::Path() const {
    // With no folder set, the name is relative to the working directory.
    if (m_folder.empty()) return WriteRecord::kFileName;
    // A "/" is added only when missing: "/var/log" gives "/var/log/parameter-writes.log".
    return m_folder + (m_folder.back() == '/' ? "" : "/") + WriteRecord::kFileName;
}

namespace {
// How long an append waits for another writer's append to end.
constexpr int kLockWaitMs = 2000;
}  // namespace

bool CParamWriteRecord::WriteAll(const std::string& text, bool sync) {
    const std::string path = Path();
    auto open = [&] {
        int fd;
        do {
            // O_APPEND puts each write at the current end even with other writers. The mode
            // applies only when the file is created.
            fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    int fd = open();
    // A log folder not made yet (logging never switched on): make it, one
    // level only, rather than lose the record.
    if (fd < 0 && errno == ENOENT && !m_folder.empty() && ::mkdir(m_folder.c_str(), 0777) == 0) fd = open();
    if (fd < 0) return false;
    // Another panel appending to the same record: lines wait their turn (an
    // append takes milliseconds) instead of running into each other.
    bool ok = FileLock::LockWithin(fd, kLockWaitMs) != FileLock::Result::Held;
    if (!ok) errno = EWOULDBLOCK;
    struct stat st;
    // Only a regular file is written; a directory or device at the path fails.
    ok = ok && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A line cut short by an earlier failure (a full disk) is ended first,
    // so the new lines start on their own.
    std::string all;
    char last = '\n';
    // If pread fails, nothing is prepended.
    if (ok && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') all = "\n";
    all += text;
    size_t done = 0;
    // A short write continues with the rest; EINTR retries, while zero or an error stops with
    // false.
    while (ok && done < all.size()) {
        const ssize_t n = ::write(fd, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    if (ok && sync && ::fdatasync(fd) != 0) ok = false;
    // errno is kept across close so Append reports the first cause. A failing close after a good
    // write still returns false.
    const int savedErrno = errno;
    if (::close(fd) != 0 && ok) ok = false;
    errno = savedErrno;
    return ok;
}

bool CParamWriteRecord::Sync() {
    int fd;
    do {
        // Without O_CREAT, a record never written makes Sync return false.
        fd = ::open(Path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool ok = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool CParamWriteRecord::Append(const std::vector<WriteRecord::Line>& lines, bool sync) {
    if (lines.empty()) return true;
    // All lines of one append carry the same time.
    const LocalTime now = m_clock.Now();
    std::string text;
    for (const auto& line : lines) text += WriteRecord::FormatLine(now, m_link, m_firmware, line);
    if (WriteAll(text, sync)) return true;
    // errno is read before GetText and the conversions can change it.
    const int err = errno;
    // Once shown, later failures stay quiet until NewSession; with no prompt, Append only returns
    // false.
    if (m_pPrompt && !m_bFailureShown) {
        m_bFailureShown = true;
        std::u16string message = CLanguage::GetText(WriteRecord::kMsgWriteErr);
        message += u" " + TextUtil::FromUtf8(Path());
        // With errno 0, no reason is added in parentheses.
        if (err != 0) message += u" (" + TextUtil::FromUtf8(std::strerror(err)) + u")";
        ShowWarning(*m_pPrompt, message);
    }
    return false;
}
