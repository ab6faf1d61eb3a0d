/*
 * Runs the controller search for the scan commands and turns each find into configuration text.
 * RunScan builds an MbusSearchLink for the serial device or the host and runs RunSearch. Its
 * callback prints every find as it arrives: a controller as a commented [[controller]] table from
 * ControllerTable, any other device as a comment line. A summary line and the exit code follow.
 * The helpers quote TOML strings, name the parity and format the address that messages and tables
 * share.
 */
#include "logger/Scan.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>

#include "base/TextUtil.h"
#include "link/Connection.h"
#include "link/MbusSearchLink.h"

namespace logger {
namespace {

const char* ParityName(MBUS_COM_PARITY parity) {
    // Any parity other than odd or even prints as none.
    return parity == MBUS_COM_PARITY_ODD ? "odd" : parity == MBUS_COM_PARITY_EVEN ? "even" : "none";
}

// A TOML basic string.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    // Only quotes and backslashes are escaped; every other character is copied as it is.
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Where(const ScanRequest& r) {
    if (!r.socket) return r.device;
    // A colon in the host marks an IPv6 literal, which is bracketed so the port stays apart: "::1"
    // with port 502 gives "[::1]:502".
    const bool v6 = r.host.find(':') != std::string::npos;
    return (v6 ? "[" + r.host + "]" : r.host) + ":" + std::to_string(r.port);
}

std::string SettingText(const ScanRequest& r, const SearchProbe& p) {
    std::ostringstream s;
    // Over a socket no serial setting applies, so only the framing is named.
    if (r.socket)
        s << (r.rtu ? "rtu over tcp" : "tcp");
    else
        s << (p.setting.framing == MBUS_PROTOCOL_ASCII ? "ascii " : "rtu ") << p.setting.baud << " "
          << ParityName(p.setting.parity);
    s << ", unit " << p.unit;
    return s.str();
}

}  // namespace

bool ParseUnitRange(const std::string& text, int& first, int& last) {
    int a = 0, b = 0;
    char dash = 0, extra = 0;
    // Exactly three conversions with a dash between them: "1-10" passes; "5" returns 1 and "1-10x"
    // returns 4, and both are refused.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &a, &dash, &b, &extra) != 3 || dash != '-') return false;
    // 1 to 247 is the unit range a scan covers by default.
    if (a < 1 || b > 247 || a > b) return false;
    first = a;
    last = b;
    return true;
}

std::string ControllerTable(const ScanRequest& r, const FoundDevice& found, int index) {
    // Index 1 gives name "ats-1" and log folder /var/lib/ats-logger/ats-1.
    const std::string name = "ats-" + std::to_string(index);
    std::ostringstream t;
    t << "[[controller]]\n";
    t << "name = " << Quoted(name) << "\n";
    if (r.socket) {
        t << "tcp = " << Quoted(Where(r)) << "\n";
        t << "protocol = " << Quoted(r.rtu ? "rtu" : "tcp") << "\n";
    } else {
        t << "serial = " << Quoted(r.device) << "\n";
        t << "protocol = " << Quoted(found.probe.setting.framing == MBUS_PROTOCOL_ASCII ? "ascii" : "rtu")
          << "\n";
        t << "speed = " << found.probe.setting.baud << "\n";
        t << "parity = " << Quoted(ParityName(found.probe.setting.parity)) << "\n";
        t << "stop_bits = 1\n";
    }
    t << "unit = " << found.probe.unit << "\n";
    t << "log_folder = " << Quoted("/var/lib/ats-logger/" + name) << "\n";
    return t.str();
}

int RunScan(const ScanRequest& r, std::ostream& out, std::ostream& err) {
    SearchOptions options;
    options.socket = r.socket;
    options.firstUnit = r.firstUnit;
    options.lastUnit = r.lastUnit;
    // The search starts at the first unit of the range.
    options.currentUnit = r.firstUnit;
    MbusSearchLink link =
        r.socket ? MbusSearchLink::Socket(r.host, r.port, r.rtu) : MbusSearchLink::Serial(r.device);
    // Rounded up to whole seconds: 1500 ms prints as 2 s.
    const int64_t worstMs = SearchWorstCaseMs(options);
    err << "ats-logger: searching " << Where(r) << ", units " << r.firstUnit << "-" << r.lastUnit
        << "; at most " << (worstMs + 999) / 1000 << " s\n";
    const auto start = std::chrono::steady_clock::now();
    // A stop flag never set, so the search always runs to its end.
    std::atomic<bool> never{false};
    int controllers = 0, others = 0;
    // Each find is printed and flushed at once, so a long search shows results as it goes;
    // controllers are numbered from 1 for the table names.
    const SearchResult result = RunSearch(link, options, true, never, nullptr, [&](const FoundDevice& found) {
        if (found.controller) {
            out << (controllers > 0 ? "\n" : "") << "# found at " << SettingText(r, found.probe)
                << ", firmware " << TextUtil::ToUtf8(FirmwareText(found.firmware, r.socket && !r.rtu)) << "\n"
                << ControllerTable(r, found, controllers + 1);
            ++controllers;
        } else {
            ++others;
            out << "# " << SettingText(r, found.probe) << ": a Modbus device, not this controller";
            if (found.deviceCode != 0) out << " (device code " << found.deviceCode << ")";
            out << "\n";
        }
        out.flush();
    });
    if (result.lineFailed) {
        err << "ats-logger: cannot use " << Where(r);
        // A line setting the port refused is named in preference to the open error.
        if (link.Refused() != MBUS_LINE_OK)
            err << ": the port refused the " << Mbus_LineSettingName(link.Refused());
        else if (link.OpenErrno() != 0)
            err << ": " << std::strerror(link.OpenErrno());
        err << "\n";
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ostringstream summary;
    summary.setf(std::ios::fixed);
    summary.precision(1);
    summary << "# " << controllers << (controllers == 1 ? " controller" : " controllers");
    if (others > 0)
        summary << " and " << others << (others == 1 ? " other Modbus device" : " other Modbus devices");
    summary << " found on " << Where(r) << " in " << seconds << " s\n";
    // A blank line separates the finds from the summary only when something was printed.
    out << (controllers + others > 0 ? "\n" : "") << summary.str();
    // 0 when a controller was found, 1 when none was.
    return controllers > 0 ? 0 : 1;
}

}  // namespace logger
