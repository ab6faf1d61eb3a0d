/*
 * Turns a LogDay's records into CSV text and writes it to disk without ever replacing a log file.
 * WriteCsv builds the header from the known columns and one row per record, using CsvField for
 * text and FloatText for float values; DayDate supplies the optional date prefix of each time.
 * ExportCsvFile refuses the source log, then hands the text to WriteTextFile. WriteTextFile writes
 * a temporary sibling, syncs it and renames it into place.
 */
#include "viewer/core/CsvExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/TextUtil.h"
#include "log/CompressedDay.h"
#include "viewer/core/FileRead.h"
#include "viewer/core/ViewerText.h"

namespace qmp {
namespace {

// Accepts only the fixed shape of four digits, dash, two digits, dash, two digits at the start of
// s; anything after the tenth character is ignored. The digit check keeps each stoi from throwing;
// value ranges are left to RealDate.
bool ParseDate(const std::string& s, unsigned& y, unsigned& m, unsigned& d) {
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    y = unsigned(std::stoi(s.substr(0, 4)));
    m = unsigned(std::stoi(s.substr(5, 2)));
    d = unsigned(std::stoi(s.substr(8, 2)));
    return true;
}

// The table gives February 29 days so that the leap rule alone decides day 29; years before 1970
// or after 9999 count as not real here.
bool RealDate(unsigned y, unsigned m, unsigned d) {
    static const unsigned days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days[m - 1]) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(m == 2 && d == 29 && !leap);
}

std::string DateText(unsigned y, unsigned m, unsigned d) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", y, m, d);
    return buf;
}

// Loops over partial writes and retries on EINTR. A zero-byte write counts as failure so the loop
// cannot spin, and errno from the failing call is left for the caller.
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Compared case-insensitively, so ".QMP" matches too.
bool EndsWithQmp(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".qmp";
}

}  // namespace

// The name wins over the header. The directory is stripped and a compressed suffix removed, then
// the rest must be exactly 14 characters: a date followed by ".qmp". A name whose date does not
// exist, such as February 29 of a non-leap year, falls back to the header fields.
std::string DayDate(const LogDay& day, const std::string& fileName) {
    std::string base = fileName;
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    // A compressed day is named by its day file.
    if (CompressedDay::IsCompressedName(base)) base.resize(base.size() - CompressedDay::kSuffix.size());
    unsigned y, m, d;
    if (base.size() == 14 && EndsWithQmp(base) && ParseDate(base, y, m, d) && RealDate(y, m, d))
        return DateText(y, m, d);
    if (RealDate(day.year, day.month, day.day)) return DateText(day.year, day.month, day.day);
    return {};
}

// The apostrophe goes in before the quoting check, so a leading CR both gets one and forces
// quotes. Examples: -5 becomes '-5; a,b is wrapped in quotes; a quote inside is doubled.
std::string CsvField(const std::string& text) {
    std::string t = text;
    if (!t.empty() &&
        (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@' || t[0] == '\t' || t[0] == '\r'))
        t.insert(t.begin(), '\'');
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string q = "\"";
    for (char c : t) {
        if (c == '"') q += '"';
        q += c;
    }
    q += '"';
    return q;
}

// Non-finite values become an empty field; finite ones use the shortest round-trip form of
// std::to_chars, which does not depend on the locale.
std::string FloatText(float v) {
    if (!std::isfinite(v)) return {};
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// last is clamped to the record count, and a first at or beyond it writes only the header. Columns
// failing Known are skipped in both header and rows so fields stay aligned. Float columns are
// converted through LogDay::ToPlot; every other type is written as its raw unsigned value.
void WriteCsv(const LogDay& day, size_t first, size_t last, const std::string& date, std::ostream& out) {
    if (last > day.Count()) last = day.Count();
    std::string line = "\xEF\xBB\xBF";
    line += CsvField(TextUtil::ToUtf8(Text(u"QMP_CSV_TIME")));
    for (const ColumnInfo& col : day.columns) {
        if (!col.Known()) continue;
        std::string head = TextUtil::ToUtf8(col.name);
        if (!col.unit.empty()) head += " [" + TextUtil::ToUtf8(col.unit) + "]";
        line += ',';
        line += CsvField(head);
    }
    line += "\r\n";
    out << line;
    const std::string prefix = date.empty() ? std::string() : date + "T";
    for (size_t i = first; i < last; ++i) {
        line = prefix + TimeText(day.times[i]);
        for (size_t c = 0; c < day.columns.size(); ++c) {
            const ColumnInfo& col = day.columns[c];
            if (!col.Known()) continue;
            line += ',';
            const uint32_t w = day.raw[c][i];
            if (col.typeCode == kTypeFloat32)
                line += FloatText(LogDay::ToPlot(kTypeFloat32, w));
            else
                line += std::to_string(w);
        }
        line += "\r\n";
        out << line;
    }
}

// The second check compares device and inode, so it catches the source under any other name or a
// hard link; it applies only when both paths exist.
ExportResult ExportCsvFile(const LogDay& day, size_t first, size_t last, const std::string& date,
                           const std::string& path, const std::string& sourcePath, std::string& error) {
    struct stat target {
    }, source{};
    if (IsDayFileName(path) ||
        (::stat(path.c_str(), &target) == 0 && ::stat(sourcePath.c_str(), &source) == 0 &&
         target.st_dev == source.st_dev && target.st_ino == source.st_ino)) {
        error = "log file";
        return ExportResult::Refused;
    }
    std::ostringstream text;
    WriteCsv(day, first, last, date, text);
    return WriteTextFile(path, text.str(), error);
}

ExportResult WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
    if (IsDayFileName(path)) {
        error = "log file";
        return ExportResult::Refused;
    }
    // O_NOFOLLOW keeps a symbolic link at the temporary name from redirecting the write.
    std::string tmp = path + ".part";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return ExportResult::Failed;
    }
    // errno is saved after each failing step so the later unlink cannot overwrite the reason.
    // fsync comes before rename so the new name never points at data not yet on disk, and a close
    // error also fails the export.
    bool ok = WriteAll(fd, text);
    int err = errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // On any failure the temporary file is removed and the target path is left untouched.
    if (!ok) {
        ::unlink(tmp.c_str());
        error = std::strerror(err);
        return ExportResult::Failed;
    }
    return ExportResult::Written;
}

}  // namespace qmp
