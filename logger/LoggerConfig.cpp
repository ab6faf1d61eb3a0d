/*
 * Turns the logger's TOML configuration into a LoggerConfig and checks every value, collecting all
 * errors rather than stopping at the first. LoadConfigFile reads the file through ReadRegularFile
 * and hands the text to ParseConfig. ParseConfig has ScanShape vet the text, has toml++ parse it,
 * rejects unknown top-level keys and calls ReadMqtt, ReadLogs, ReadHttp and ReadController on each
 * section; CheckTogether then applies the rules that span controllers. Every message goes through
 * one Errors object as "FILE:LINE: text", and TableReader does the typed reads of each table. The
 * auth_file users are read only after the parse has no errors.
 */
#include "logger/LoggerConfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "link/mbus/mbus.h"
#include "logger/ConfigShape.h"
#include "logger/Messages.h"

namespace logger {

namespace {

// Collects errors with the file name and line in front.
class Errors {
public:
    // Holds references only: the vector and the source name must outlive this object, as
    // ParseConfig's result and sourceName do.
    Errors(std::vector<std::string>& out, const std::string& source) : m_out(out), m_source(source) {}
    void Add(int line, const std::string& text) {
        m_out.push_back(m_source + ":" + std::to_string(line) + ": " + text);
    }

private:
    std::vector<std::string>& m_out;
    const std::string& m_source;
};

// The line toml++ recorded as the start of the node, used so a message points at the value itself.
int LineOf(const toml::node& n) {
    return int(n.source().begin.line);
}

// "2400, 4800, 9600, 14400 or 19200"
std::string LineSpeedList() {
    std::string list;
    for (int i = 0; i < kMbusLineSpeedCount; ++i) {
        // With five speeds, entries 1 to 3 get ", " in front and the last gets " or ", which gives
        // the list shown above.
        if (i > 0) list += i + 1 == kMbusLineSpeedCount ? " or " : ", ";
        list += std::to_string(kMbusLineSpeeds[i].baud);
    }
    return list;
}

bool IsName(const std::string& s) {
    // Only ASCII letters, digits, '-' and '_' pass, so any byte of a multi-byte UTF-8 character
    // fails the range tests.
    if (s.empty() || s.size() > 64) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Topic levels made of name characters, joined by '/': no wildcard, no empty
// level, nothing a broker or a subscriber would read differently.
bool IsTopic(const std::string& s) {
    if (s.empty() || s.size() > 128) return false;
    size_t start = 0;
    for (;;) {
        // Each level is checked with IsName, so "a/b" passes, while "a//b", a leading or trailing
        // '/' (an empty level) and '+' or '#' all fail.
        const size_t slash = s.find('/', start);
        if (!IsName(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
            return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// A text the system takes as it is: no NUL (the rest would be cut off
// unseen), no longer than the system allows (4095 for a path).
bool IsSystemText(const std::string& s, size_t maxSize) {
    // Empty text fails as well, so a required path given as "" is reported.
    return !s.empty() && s.size() <= maxSize && s.find('\0') == std::string::npos;
}

bool IsIpv4(const std::string& s) {
    in_addr a{};
    // inet_pton returns 1 only for a complete dotted-decimal address; anything else, including a
    // host name, gives 0.
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Labels of letters, digits and '-' (not at either end), 1 to 63 each,
// joined by '.'; at most 253 in all.
bool IsHostName(const std::string& s) {
    if (s.empty() || s.size() > 253) return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = s.find('.', start);
        const std::string label = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty label catches "a..b", a leading '.' and a trailing '.' alike, so "plc.lan." is
        // refused while "plc-1.lan" passes.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            const bool ok =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

// "A.B.C.D:PORT" into its parts.
bool SplitHostPort(const std::string& text, std::string& host, int& port) {
    // The last ':' splits host from port; the host must then be IPv4, so bracketed IPv6 text fails
    // here.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    const std::string p = text.substr(colon + 1);
    // At most five digits keeps std::stoi from overflowing; "0" and "70000" are then refused by
    // the range test.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(p);
    return IsIpv4(host) && port >= 1 && port <= 65535;
}

// Typed reads of one table; a wrong type or range is an error on the value's line.
class TableReader {
public:
    // Keeps a reference to the table, so a reader must not outlive the parsed document.
    TableReader(const toml::table& t, Errors& errors, std::string section)
        : m_table(t), m_errors(errors), m_section(std::move(section)) {}

    // Keys the section does not know are errors: a mistyped key must not be
    // silently replaced by its default.
    void CheckKeys(std::initializer_list<const char*> known) {
        const std::set<std::string> names(known.begin(), known.end());
        for (auto&& [key, node] : m_table) {
            // Falls back to the value's line when toml++ records no position for the key itself.
            if (!names.count(std::string(key.str())))
                m_errors.Add(int(key.source().begin.line ? key.source().begin.line : LineOf(node)),
                             "unknown key " + Echo(key.str()) + " in " + m_section);
        }
    }
    bool Has(const char* key) const { return m_table.contains(key); }
    // Only a test: a missing key, another type or another value gives false, and nothing is
    // reported.
    bool IsInteger(const char* key, int64_t value) const {
        const toml::node* n = m_table.get(key);
        return n && n->is_integer() && n->as_integer()->get() == value;
    }
    // Dereferences the node, so it may be called only for a key the table holds.
    int Line(const char* key) const { return LineOf(*m_table.get(key)); }

    // False both when the key is absent (no error, out keeps its default) and when it has the
    // wrong type (error reported); out is written only on success.
    bool String(const char* key, std::string& out) {
        const toml::node* n = m_table.get(key);
        if (!n) return false;
        if (!n->is_string()) {
            m_errors.Add(LineOf(*n), std::string(key) + " must be a string");
            return false;
        }
        out = n->as_string()->get();
        return true;
    }
    bool Bool(const char* key, bool& out) {
        const toml::node* n = m_table.get(key);
        if (!n) return false;
        if (!n->is_boolean()) {
            m_errors.Add(LineOf(*n), std::string(key) + " must be true or false");
            return false;
        }
        out = n->as_boolean()->get();
        return true;
    }
    // The range is inclusive and checked on the 64-bit value before the cast, so a value outside
    // int range is reported, never truncated.
    bool Int(const char* key, int lo, int hi, int& out) {
        const toml::node* n = m_table.get(key);
        if (!n) return false;
        if (!n->is_integer() || n->as_integer()->get() < lo || n->as_integer()->get() > hi) {
            m_errors.Add(LineOf(*n), std::string(key) + " must be a whole number from " + std::to_string(lo) +
                                         " to " + std::to_string(hi));
            return false;
        }
        out = int(n->as_integer()->get());
        return true;
    }

private:
    const toml::table& m_table;
    Errors& m_errors;
    std::string m_section;
};

// A value holding '/' is taken as a path as given; otherwise "russian" with languageDir "/opt/lng"
// becomes "/opt/lng/russian.lng", and an empty languageDir gives "russian.lng".
std::string ResolveLanguage(const std::string& value, const std::string& languageDir) {
    if (value.find('/') != std::string::npos) return value;
    std::string dir = languageDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + value + ".lng";
}

// line is where the table starts, used for errors about the table as a whole; every table, valid
// or not, is appended to out.
void ReadController(const toml::table& t, int line, const std::string& languageDir, Errors& errors,
                    std::vector<ControllerConfig>& out) {
    TableReader r(t, errors, "[[controller]]");
    r.CheckKeys({"name", "tcp", "serial", "protocol", "speed", "parity", "stop_bits", "rs485", "rts_on_send",
                 "rts_delay_before_ms", "rts_delay_after_ms", "unit", "timeout_ms", "turnaround_ms",
                 "log_folder", "poll_ms", "language"});
    ControllerConfig c;
    c.line = line;

    // A name of the wrong type is already reported by String, so "without a name" is only for an
    // absent key.
    if (!r.String("name", c.name) && !r.Has("name"))
        errors.Add(line, "controller without a name");
    else if (!c.name.empty() && !IsName(c.name))
        errors.Add(r.Line("name"),
                   "name " + Echo(c.name) + " may hold only letters, digits, '-' and '_' (at most 64)");

    // Both or neither is one error, and isTcp then keeps its default of true.
    const bool hasTcp = r.Has("tcp"), hasSerial = r.Has("serial");
    if (hasTcp == hasSerial) {
        errors.Add(line, "controller " + Echo(c.name) + " needs exactly one of tcp or serial");
    } else if (hasTcp) {
        c.isTcp = true;
        std::string text;
        if (r.String("tcp", text)) {
            // ParseEndpoint writes c.host and c.port only on success, so they keep their defaults
            // after an error.
            const std::string why = ParseEndpoint(text, c.host, c.port);
            if (!why.empty())
                errors.Add(
                    r.Line("tcp"),
                    "tcp must be \"HOST:PORT\" with an IPv4 address, a host name or an IPv6 address in "
                    "brackets (\"[::1]:502\"): " +
                        why + ", not " + Echo(text));
        }
        // Read before the serial-only check so its message can add the device-server hint when
        // protocol is "rtu".
        if (r.String("protocol", text)) {
            if (text == "tcp")
                c.rtuOverTcp = false;
            else if (text == "rtu")
                c.rtuOverTcp = true;
            else if (text == "ascii")
                errors.Add(r.Line("protocol"),
                           "protocol \"ascii\" does not go over tcp: \"rtu\" for a serial device server "
                           "that passes RTU frames, \"tcp\" (the default) for Modbus TCP");
            else
                errors.Add(r.Line("protocol"), "protocol must be \"tcp\" or \"rtu\" with tcp");
        }
        // Each serial key present under tcp gets its own error on its own line.
        for (const char* k : {"speed", "parity", "stop_bits", "rs485", "rts_on_send", "rts_delay_before_ms",
                              "rts_delay_after_ms"})
            if (r.Has(k))
                errors.Add(
                    r.Line(k),
                    std::string(k) + " applies to a serial line only" +
                        (c.rtuOverTcp ? " (the device server's line is set on the device server)" : ""));
    } else {
        c.isTcp = false;
        // A device path longer than 255 bytes or holding a NUL is refused.
        if (r.String("serial", c.serial.device) && !IsSystemText(c.serial.device, 255))
            errors.Add(r.Line("serial"), "serial must name a device path");
        std::string text;
        if (r.String("protocol", text)) {
            if (text == "rtu")
                c.serial.protocol = 0;
            else if (text == "ascii")
                c.serial.protocol = 1;
            else
                errors.Add(r.Line("protocol"), "protocol must be \"rtu\" or \"ascii\"");
        }
        // The broad range only checks the type; Mbus_IsLineSpeed then limits the value to the
        // speeds the link supports.
        if (r.Int("speed", 0, 1000000, c.serial.speed)) {
            const int s = c.serial.speed;
            if (!Mbus_IsLineSpeed(s)) errors.Add(r.Line("speed"), "speed must be " + LineSpeedList());
        }
        if (r.String("parity", text)) {
            if (text == "none")
                c.serial.parity = 0;
            else if (text == "odd")
                c.serial.parity = 1;
            else if (text == "even")
                c.serial.parity = 2;
            else
                errors.Add(r.Line("parity"), "parity must be \"none\", \"odd\" or \"even\"");
        }
        // Absent keys leave the SerialLine and MbusRs485 defaults in place.
        r.Int("stop_bits", 1, 2, c.serial.stopBits);
        MbusRs485& rs = c.serial.rs485;
        r.Bool("rs485", rs.enabled);
        r.Bool("rts_on_send", rs.rtsOnSend);
        r.Int("rts_delay_before_ms", 0, 1000, rs.delayBeforeMs);
        r.Int("rts_delay_after_ms", 0, 1000, rs.delayAfterMs);
        // Options of a mode left off would be ignored unseen.
        if (!rs.enabled)
            for (const char* k : {"rts_on_send", "rts_delay_before_ms", "rts_delay_after_ms"})
                if (r.Has(k)) errors.Add(r.Line(k), std::string(k) + " takes effect only with rs485 = true");
    }
    // A device server passes frames to a serial line, whose rules hold.
    const bool lineUnits = !c.isTcp || c.rtuOverTcp;
    // Unit 0 over rtu gets its own explanation in place of the generic range message.
    if (c.rtuOverTcp && r.IsInteger("unit", 0))
        errors.Add(r.Line("unit"),
                   "unit 0 is a broadcast on the serial line behind the device server, which no controller "
                   "answers: unit must be from 1 to 247 with protocol = \"rtu\"");
    else
        r.Int("unit", lineUnits ? 1 : 0, lineUnits ? 247 : 255, c.unit);
    r.Int("timeout_ms", 10, 60000, c.timeoutMs);
    r.Int("turnaround_ms", 0, 10000, c.turnaroundMs);
    r.Int("poll_ms", 100, 3600000, c.pollMs);
    // A log_folder is required, and a trailing '/' is added, so "/var/log/a" and "/var/log/a/"
    // name one folder in CheckTogether.
    if (!r.Has("log_folder"))
        errors.Add(line, "controller " + Echo(c.name) + " needs a log_folder");
    else if (r.String("log_folder", c.logFolder)) {
        if (!IsSystemText(c.logFolder, 4095))
            errors.Add(r.Line("log_folder"), "log_folder must be a folder path (at most 4095 bytes)");
        else if (c.logFolder.back() != '/')
            c.logFolder += '/';
    }
    // Without a language key, "english" is resolved through languageDir like any bare name.
    std::string language = "english";
    r.String("language", language);
    if (!IsSystemText(language, 4095)) errors.Add(r.Line("language"), "language must name a language file");
    c.language = ResolveLanguage(language, languageDir);
    out.push_back(std::move(c));
}

// Rules between controllers: unique names and folders, one unit once per
// link, one set of line settings per serial device, one framing per host
// and port, and one turnaround per link.
void CheckTogether(const std::vector<ControllerConfig>& cs, Errors& errors) {
    // Each map holds the first controller seen for a key; the pointers point into cs, which is not
    // changed while they are in use.
    std::map<std::string, const ControllerConfig*> names, folders, units;
    std::map<std::string, const ControllerConfig*> lines, endpoints, links;
    for (const auto& c : cs) {
        // An empty name is skipped because ReadController has already reported it.
        if (!c.name.empty() && !names.emplace(c.name, &c).second)
            errors.Add(c.line, "controller name " + Echo(c.name) + " is used twice (first at line " +
                                   std::to_string(names[c.name]->line) + ")");
        if (!c.logFolder.empty() && !folders.emplace(c.logFolder, &c).second)
            errors.Add(c.line, "log_folder " + Echo(c.logFolder) + " is already the folder of controller " +
                                   Echo(folders[c.logFolder]->name));
        const std::string unitKey = LinkKey(c) + "#" + std::to_string(c.unit);
        if (!units.emplace(unitKey, &c).second)
            errors.Add(c.line, "unit " + std::to_string(c.unit) + " on this link is already controller " +
                                   Echo(units[unitKey]->name));
        if (!c.isTcp) {
            auto [it, fresh] = lines.emplace(LinkKey(c), &c);
            // Compared with SerialLine's defaulted ==, so protocol, speed, parity, stop bits and
            // the RS-485 settings must all agree.
            if (!fresh && !(it->second->serial == c.serial))
                errors.Add(c.line, "serial line settings differ from controller " + Echo(it->second->name) +
                                       " on the same device");
        } else if (!c.host.empty()) {
            // Both would share a connection that carries one framing.
            auto [it, fresh] = endpoints.emplace(EndpointText(c.host, c.port), &c);
            if (!fresh && it->second->rtuOverTcp != c.rtuOverTcp)
                errors.Add(c.line, "protocol differs from controller " + Echo(it->second->name) + " on " +
                                       it->first +
                                       ": one connection carries either RTU frames or Modbus TCP");
        }
        auto [link, firstOnLink] = links.emplace(LinkKey(c), &c);
        // The first controller on a link sets its turnaround, and every later one must match it.
        if (!firstOnLink && link->second->turnaroundMs != c.turnaroundMs)
            errors.Add(c.line, "turnaround_ms differs from controller " + Echo(link->second->name) +
                                   " on the same link");
    }
}

void ReadMqtt(const toml::node& n, Errors& errors, MqttConfig& mqtt) {
    if (!n.is_table()) {
        errors.Add(LineOf(n), "[mqtt] must be a table");
        return;
    }
    TableReader r(*n.as_table(), errors, "[mqtt]");
    r.CheckKeys(
        {"host", "port", "client_id", "username", "password", "ca_file", "discovery", "discovery_prefix"});
    // A [mqtt] table, even an empty one, turns MQTT on with the defaults of MqttConfig.
    mqtt.enabled = true;
    if (r.String("host", mqtt.host) && !IsSystemText(mqtt.host, 253))
        errors.Add(r.Line("host"), "host must name the broker");
    r.Int("port", 1, 65535, mqtt.port);
    if (r.String("client_id", mqtt.clientId) && !IsName(mqtt.clientId))
        errors.Add(r.Line("client_id"), "client_id may hold only letters, digits, '-' and '_' (at most 64)");
    // The client library takes C strings: a NUL would cut them short unseen.
    for (auto [key, value] : {std::pair{"username", &mqtt.username}, std::pair{"password", &mqtt.password}})
        if (r.String(key, *value) && value->find('\0') != std::string::npos)
            errors.Add(r.Line(key), std::string(key) + " must not hold a NUL character");
    // An empty ca_file is accepted and leaves TLS off.
    if (r.String("ca_file", mqtt.caFile) && !mqtt.caFile.empty() && !IsSystemText(mqtt.caFile, 4095))
        errors.Add(r.Line("ca_file"), "ca_file must be a file path (at most 4095 bytes)");
    r.Bool("discovery", mqtt.discovery);
    if (r.String("discovery_prefix", mqtt.discoveryPrefix) && !IsTopic(mqtt.discoveryPrefix))
        errors.Add(r.Line("discovery_prefix"),
                   "discovery_prefix must be topic levels of letters, digits, '-' and '_' joined by '/' "
                   "(at most 128), not " +
                       Echo(mqtt.discoveryPrefix));
}

void ReadLogs(const toml::node& n, Errors& errors, KeepRules& keep) {
    if (!n.is_table()) {
        errors.Add(LineOf(n), "[logs] must be a table");
        return;
    }
    TableReader r(*n.as_table(), errors, "[logs]");
    r.CheckKeys({"compress_after_days", "retention_days"});
    // Both accept 0 to 36500 days, where 0 turns that rule off as KeepRules describes.
    r.Int("compress_after_days", 0, 36500, keep.compressAfterDays);
    r.Int("retention_days", 0, 36500, keep.retentionDays);
}

// [http], or the older [prometheus] (legacy: listen only, /metrics as before).
void ReadHttp(const toml::node& n, bool legacy, const std::string& languageDir, Errors& errors,
              std::vector<std::string>& warnings, HttpConfig& http) {
    const std::string section = legacy ? "[prometheus]" : "[http]";
    if (!n.is_table()) {
        errors.Add(LineOf(n), section + " must be a table");
        return;
    }
    TableReader r(*n.as_table(), errors, section);
    // The legacy section knows only listen, so auth keys under [prometheus] are reported as
    // unknown.
    if (legacy)
        r.CheckKeys({"listen"});
    else
        r.CheckKeys({"listen", "language", "auth_file", "allow_anonymous"});
    http.enabled = true;
    http.legacySection = legacy;
    std::string host;
    int port = 0;
    // Without a valid listen nothing else in the section is read.
    if (!r.Has("listen")) {
        errors.Add(LineOf(n), section + " needs listen = \"ADDRESS:PORT\"");
        return;
    }
    if (r.String("listen", http.listen) && !SplitHostPort(http.listen, host, port)) {
        errors.Add(r.Line("listen"), "listen must be \"IPv4-ADDRESS:PORT\"");
        return;
    }
    std::string language;
    if (r.String("language", language)) {
        if (!IsSystemText(language, 4095))
            errors.Add(r.Line("language"), "language must name a language file");
        else
            http.language = ResolveLanguage(language, languageDir);
    }
    if (r.String("auth_file", http.authFile) && !IsSystemText(http.authFile, 4095))
        errors.Add(r.Line("auth_file"), "auth_file must be a file path (at most 4095 bytes)");
    r.Bool("allow_anonymous", http.allowAnonymous);
    // The error is placed on the allow_anonymous line.
    if (!http.authFile.empty() && http.allowAnonymous)
        errors.Add(r.Line("allow_anonymous"), "auth_file and allow_anonymous = true exclude each other");
    // Loopback, an auth file or explicit anonymous access needs nothing more; otherwise
    // [prometheus] only warns and the file is still used, while [http] is refused.
    if (IsLoopbackListen(http.listen) || !http.authFile.empty() || http.allowAnonymous) return;
    if (legacy)
        warnings.push_back("[prometheus] listen " + http.listen +
                           " is not a loopback address: /metrics is served there as before, the fleet page "
                           "and the API only with [http] auth_file or allow_anonymous = true");
    else
        errors.Add(r.Line("listen"), "listen " + http.listen +
                                         " is not a loopback address: the fleet page and the API need "
                                         "auth_file (or allow_anonymous = true to serve them to everyone)");
}

}  // namespace

std::string LinkKey(const ControllerConfig& c) {
    // "serial:" plus the device path, so two controllers on one device share a link.
    if (!c.isTcp) return "serial:" + c.serial.device;
    return (c.rtuOverTcp ? "rtu-over-tcp:" : "tcp:") + EndpointText(c.host, c.port);
}

std::string EndpointText(const std::string& host, int port) {
    // After ParseEndpoint only an IPv6 host contains ':', so the colon alone decides the brackets.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ParseEndpoint(const std::string& text, std::string& host, int& port) {
    std::string h, p;
    // "[::1]:502" gives close = 4, h = "::1" and p = "502"; the port must follow the ']' directly.
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return "the '[' of the IPv6 address has no ']'";
        if (close + 1 >= text.size() || text[close + 1] != ':') return "no \":PORT\" right after the ']'";
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
        in6_addr a{};
        if (inet_pton(AF_INET6, h.c_str(), &a) != 1) return Echo(h) + " is not an IPv6 address";
        // One spelling per address, so two spellings share one link.
        char canonical[INET6_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET6, &a, canonical, sizeof canonical)) return Echo(h) + " is not an IPv6 address";
        // inet_ntop writes the canonical form, so "[0:0::1]:502" and "[::1]:502" give the same
        // host "::1" and so the same link.
        h = canonical;
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) return "no \":PORT\"";
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (h.find(':') != std::string::npos) return "an IPv6 address goes in brackets, as in \"[::1]:502\"";
        if (h.find(']') != std::string::npos) return "a ']' without its '['";
        if (h.empty()) return "no host before the ':'";
        if (h.find_first_not_of("0123456789.") == std::string::npos) {
            if (!IsIpv4(h)) return Echo(h) + " is not an IPv4 address";
        } else if (!IsHostName(h)) {
            return Echo(h) + " is not a host name (letters, digits, '-' and '.', at most 253)";
        } else {
            // Names do not tell case apart; links do.
            for (char& ch : h)
                if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        }
    }
    // At most five digits is checked before std::stoi, so it cannot overflow; "0" and "65536" are
    // refused.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(p) < 1 || std::stoi(p) > 65535)
        return "the port must be a number from 1 to 65535";
    // The outputs are written only here, after every check has passed.
    host = h;
    port = std::stoi(p);
    return "";
}

ConfigResult ParseConfig(std::string_view text, const std::string& sourceName,
                         const std::string& languageDir) {
    ConfigResult result;
    Errors errors(result.errors, sourceName);
    // The parser is given only what the scanner followed and found within
    // the limits, so it never meets nesting deep enough to exhaust the stack.
    const ShapeResult shape = ScanShape(text);
    if (!shape.fault.empty()) {
        errors.Add(shape.line, shape.fault + "; refused");
        return result;
    }
    toml::table root;
    try {
        // toml++ reports a syntax error by throwing parse_error, whose position becomes the
        // error's line.
        root = toml::parse(text.substr(0, shape.followed), sourceName);
    } catch (const toml::parse_error& e) {
        errors.Add(int(e.source().begin.line), std::string(e.description()));
        return result;
    }
    // Checked after parsing, so a syntax error inside the followed part takes priority; the
    // message echoes at most 20 bytes of what is left.
    if (shape.followed < text.size()) {
        errors.Add(shape.line, "not TOML from here on: " + Echo(text.substr(shape.followed, 20)));
        return result;
    }
    LoggerConfig& cfg = result.config;
    for (auto&& [key, node] : root) {
        const std::string k(key.str());
        // Unknown top-level names are reported but reading goes on, so one run lists every
        // problem.
        if (k != "mqtt" && k != "http" && k != "prometheus" && k != "logs" && k != "controller")
            errors.Add(LineOf(node), "unknown section or key " + Echo(k));
    }
    if (const toml::node* n = root.get("mqtt")) ReadMqtt(*n, errors, cfg.mqtt);
    if (const toml::node* n = root.get("logs")) ReadLogs(*n, errors, cfg.keep);
    const toml::node* http = root.get("http");
    const toml::node* prometheus = root.get("prometheus");
    // When both are given, neither is read, and only the conflict is reported.
    if (http && prometheus)
        errors.Add(LineOf(*prometheus), "[prometheus] is the older name of [http]: give only [http]");
    else if (http)
        ReadHttp(*http, false, languageDir, errors, result.warnings, cfg.http);
    else if (prometheus)
        ReadHttp(*prometheus, true, languageDir, errors, result.warnings, cfg.http);
    const toml::node* list = root.get("controller");
    if (!list) {
        errors.Add(1, "no [[controller]] tables: nothing to log");
    } else if (!list->is_array_of_tables()) {
        errors.Add(LineOf(*list), "controllers are written as [[controller]] tables");
    } else {
        // is_array_of_tables above guarantees every item is a table, so as_table is never null
        // here.
        for (const toml::node& item : *list->as_array())
            ReadController(*item.as_table(), LineOf(item), languageDir, errors, cfg.controllers);
        // Runs even when single controllers had errors, using the defaults their fields kept.
        CheckTogether(cfg.controllers, errors);
    }
    return result;
}

namespace {

// Reads a regular file of at most limit bytes (one more is read, so a longer
// file shows). Only a regular file: a FIFO would block the start (or a reload,
// and with it every signal after), a device could be endless. Checked before
// opening, so no device is ever opened, and again on what was opened.
bool ReadRegularFile(const std::string& path, size_t limit, std::string& text, struct stat& st,
                     std::string& why) {
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &st) != 0) {
        why = ": cannot be read";
        return false;
    }
    // Set in advance so the failures below that do not set their own reason report this one.
    why = ": not a regular file; refused";
    if (!S_ISREG(st.st_mode)) return false;
    // O_NONBLOCK keeps the open from waiting if the path became a FIFO after stat; fstat then
    // checks the opened file again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = ": cannot be read";
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // One byte more than limit is read, so a caller can tell a longer file by its size.
    text.assign(limit + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            why = ": cannot be read";
            return false;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    // The buffer is cut to what was read; a short file leaves no trailing NUL bytes.
    text.resize(got);
    return true;
}

// The users of the [http] auth_file, or what is wrong with it.
void LoadUsers(HttpConfig& http, std::vector<std::string>& errors) {
    // Reads at most 64 KiB; one byte more shows up as size kMaxAuthBytes + 1 and is refused below.
    constexpr size_t kMaxAuthBytes = 64 * 1024;
    std::string text, why;
    struct stat st {};
    if (!ReadRegularFile(http.authFile, kMaxAuthBytes, text, st, why)) {
        errors.push_back("auth_file " + http.authFile + why);
        return;
    }
    if (text.size() > kMaxAuthBytes) {
        errors.push_back("auth_file " + http.authFile + ": larger than 64 KiB; refused");
        return;
    }
    std::vector<std::string> faults;
    // Each fault ParseAuthFile reports becomes its own error, prefixed with the file's path.
    http.users = ParseAuthFile(text, faults);
    for (const auto& f : faults) errors.push_back("auth_file " + http.authFile + ": " + f);
}

}  // namespace

bool HttpConfig::WebServed() const {
    // An auth_file whose users were not read serves nothing beyond loopback.
    return enabled && (IsLoopbackListen(listen) || !users.empty() || allowAnonymous);
}

bool IsLoopbackListen(const std::string& listen) {
    return listen.rfind("127.", 0) == 0;
}

ConfigResult LoadConfigFile(const std::string& path, const std::string& languageDir) {
    ConfigResult result;
    std::string text, why;
    struct stat st {};
    // There is no size check here: a longer file reaches ParseConfig with one byte past
    // kMaxConfigBytes.
    if (!ReadRegularFile(path, kMaxConfigBytes, text, st, why)) {
        result.errors.push_back(path + why);
        return result;
    }
    result = ParseConfig(text, path, languageDir);
    // The auth file is read only when the configuration has no errors; its errors then make the
    // result fail Ok.
    if (result.Ok() && !result.config.http.authFile.empty()) LoadUsers(result.config.http, result.errors);
    // st holds the fstat of the file actually read; a password readable by others only warns, and
    // the configuration is still used.
    if (!result.config.mqtt.password.empty() && (st.st_mode & S_IROTH))
        result.warnings.push_back(path +
                                  ": holds the MQTT password and every user may read it; make it "
                                  "readable by the service only: chown root:ats-logger " +
                                  path + " && chmod 0640 " + path);
    return result;
}

}  // namespace logger
