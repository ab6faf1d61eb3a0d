/*
 * Reads, checks and writes the panel's key=value link options file. LoadPanelLinkOptions opens the
 * file and, when it does not exist, creates it from PanelLinkOptionsText with the defaults.
 * Otherwise it reads at most 64 KiB and passes the text to ParsePanelLinkOptions. The parser
 * starts from the defaults, fills each known key and collects one English error per bad line. Any
 * error resets all the options to the defaults, so a caller must check Ok() before using them.
 */
#include "base/PanelLinkOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>

#include "base/AppPaths.h"

namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;

// Carriage returns are stripped too, so files with CRLF line ends parse; a line of only blanks
// gives an empty view.
std::string_view Trim(std::string_view s) {
    const char* kSpace = " \t\r";
    const size_t b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

bool ReadInt(std::string_view v, int low, int high, int& out) {
    int n = 0;
    // from_chars takes a leading '-' but no '+' or spaces. The whole value must be used: "12ms"
    // fails because end stops at 'm', and a value too large for int fails with
    // result_out_of_range.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < low || n > high) return false;
    out = n;
    return true;
}

bool ReadBool(std::string_view v, bool& out) {
    // The match is exact and case-sensitive, so "True" and "YES" are errors.
    if (v == "true" || v == "yes" || v == "1") {
        out = true;
        return true;
    }
    if (v == "false" || v == "no" || v == "0") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace

PanelLinkOptionsResult ParsePanelLinkOptions(std::string_view text) {
    PanelLinkOptionsResult r;
    PanelLinkOptions& o = r.options;
    // A key is recorded before it is checked, so an unknown or badly valued key given a second
    // time is reported as "given twice".
    std::set<std::string, std::less<>> seen;
    int lineNo = 0;
    while (!text.empty()) {
        // Lines split only at LF. A last line without a newline is still read, and a final "\n"
        // adds no empty line.
        const size_t nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++lineNo;
        const std::string_view line = Trim(raw);
        // The '#' test runs after trimming, so an indented comment is skipped too. A line "=5"
        // gives an empty key and "unknown key".
        if (line.empty() || line.front() == '#') continue;
        // Blank and comment lines are counted too, so the numbers match the line numbers an editor
        // shows.
        const std::string at = "line " + std::to_string(lineNo) + ": ";
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            r.errors.push_back(at + "expected key=value");
            continue;
        }
        const std::string key(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        if (!seen.insert(key).second) {
            r.errors.push_back(at + key + " is given twice");
            continue;
        }
        bool ok = true;
        if (key == "turnaround_ms")
            ok = ReadInt(value, 0, 10000, o.turnaroundMs);
        else if (key == "rs485")
            ok = ReadBool(value, o.rs485.enabled);
        else if (key == "rts_on_send")
            ok = ReadBool(value, o.rs485.rtsOnSend);
        else if (key == "rts_delay_before_ms")
            ok = ReadInt(value, 0, 1000, o.rs485.delayBeforeMs);
        else if (key == "rts_delay_after_ms")
            ok = ReadInt(value, 0, 1000, o.rs485.delayAfterMs);
        else {
            r.errors.push_back(at + "unknown key " + key);
            continue;
        }
        if (ok) continue;
        // The message follows the key's range: flags, turnaround_ms up to 10000, the RTS delays up
        // to 1000.
        const bool flag = key == "rs485" || key == "rts_on_send";
        r.errors.push_back(at + key +
                           (flag                     ? " must be true or false"
                            : key == "turnaround_ms" ? " must be a number from 0 to 10000"
                                                     : " must be a number from 0 to 1000"));
    }
    // All or nothing: one bad line drops even the values that parsed.
    if (!r.errors.empty()) r.options = PanelLinkOptions{};
    return r;
}

// The text parses back through ParsePanelLinkOptions without errors: each key appears once and
// every comment line starts with '#'.
std::string PanelLinkOptionsText(const PanelLinkOptions& o) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string s;
    s += "# Link options of the ATS control panel, read at each connect.\n";
    s += "# Wait after each answer before the next request, for slow devices (0..10000 ms).\n";
    s += "turnaround_ms=" + std::to_string(o.turnaroundMs) + "\n";
    s += "# Serial ports: the kernel's RS-485 mode, for boards that do not switch the\n";
    s += "# transceiver by themselves. A port without it fails the connect.\n";
    s += std::string("rs485=") + flag(o.rs485.enabled) + "\n";
    s += "# RTS high while sending (false: low while sending).\n";
    s += std::string("rts_on_send=") + flag(o.rs485.rtsOnSend) + "\n";
    s += "# Delays around sending, 0..1000 ms.\n";
    s += "rts_delay_before_ms=" + std::to_string(o.rs485.delayBeforeMs) + "\n";
    s += "rts_delay_after_ms=" + std::to_string(o.rs485.delayAfterMs) + "\n";
    return s;
}

std::string PanelLinkOptionsPath() {
    return AppPaths::Join(AppPaths::SettingsDir(), kPanelLinkOptionsFile);
}

PanelLinkOptionsResult LoadPanelLinkOptions(const std::string& path) {
    PanelLinkOptionsResult r;
    // O_NONBLOCK keeps a FIFO with this name from hanging the connect; the fstat check below then
    // refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Only a missing file leads to creating one; any other failure, such as EACCES, is
        // reported and leaves the defaults.
        if (errno != ENOENT) {
            r.errors.push_back(std::string("cannot be read: ") + std::strerror(errno));
            return r;
        }
        // Written where it is looked for, so the keys can be found; a folder
        // that does not take it changes nothing.
        const std::string text = PanelLinkOptionsText(r.options);
        // O_EXCL never replaces anything that appeared at the path since the open. Whether or not
        // the write works, the result is the defaults with no errors.
        const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        if (out >= 0) {
            [[maybe_unused]] ssize_t w = write(out, text.data(), text.size());
            close(out);
        }
        return r;
    }
    struct stat st {};
    std::string text;
    // The size is checked before the buffer is sized, so a large file is refused without
    // allocating it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFileBytes)) {
        close(fd);
        r.errors.push_back("is no regular file of at most 64 KiB");
        return r;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // The loop handles short reads and EINTR, and ends at end of file or a failed read;
    // resize(got) then drops any tail that was not filled.
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(got);
    return ParsePanelLinkOptions(text);
}
