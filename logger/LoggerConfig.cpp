#include "LoggerConfig.h"

#include <arpa/inet.h>
#include <toml++/toml.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace logger {

namespace {

// Collects errors with the file name and line in front.
class Errors {
public:
    Errors(std::vector<std::string>& out, const std::string& source) : m_out(out), m_source(source) {}
    void Add(int line, const std::string& text) {
        m_out.push_back(m_source + ":" + std::to_string(line) + ": " + text);
    }

private:
    std::vector<std::string>& m_out;
    const std::string& m_source;
};

int LineOf(const toml::node& n) {
    return int(n.source().begin.line);
}

bool IsName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool IsIpv4(const std::string& s) {
    in_addr a{};
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// "A.B.C.D:PORT" into its parts.
bool SplitHostPort(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    const std::string p = text.substr(colon + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(p);
    return IsIpv4(host) && port >= 1 && port <= 65535;
}

// Typed reads of one table; a wrong type or range is an error on the value's line.
class TableReader {
public:
    TableReader(const toml::table& t, Errors& errors, std::string section)
        : m_table(t), m_errors(errors), m_section(std::move(section)) {}

    // Keys the section does not know are errors: a mistyped key must not be
    // silently replaced by its default.
    void CheckKeys(std::initializer_list<const char*> known) {
        const std::set<std::string> names(known.begin(), known.end());
        for (auto&& [key, node] : m_table) {
            if (!names.count(std::string(key.str())))
                m_errors.Add(int(key.source().begin.line ? key.source().begin.line : LineOf(node)),
                             "unknown key \"" + std::string(key.str()) + "\" in " + m_section);
        }
    }
    bool Has(const char* key) const { return m_table.contains(key); }
    int Line(const char* key) const { return LineOf(*m_table.get(key)); }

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

std::string ResolveLanguage(const std::string& value, const std::string& languageDir) {
    if (value.find('/') != std::string::npos) return value;
    std::string dir = languageDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + value + ".lng";
}

void ReadController(const toml::table& t, int line, const std::string& languageDir, Errors& errors,
                    std::vector<ControllerConfig>& out) {
    TableReader r(t, errors, "[[controller]]");
    r.CheckKeys({"name", "tcp", "serial", "protocol", "speed", "parity", "stop_bits", "unit", "timeout_ms",
                 "log_folder", "poll_ms", "language"});
    ControllerConfig c;
    c.line = line;

    if (!r.String("name", c.name) && !r.Has("name"))
        errors.Add(line, "controller without a name");
    else if (!c.name.empty() && !IsName(c.name))
        errors.Add(r.Line("name"),
                   "name \"" + c.name + "\" may hold only letters, digits, '-' and '_' (at most 64)");

    const bool hasTcp = r.Has("tcp"), hasSerial = r.Has("serial");
    if (hasTcp == hasSerial) {
        errors.Add(line, "controller \"" + c.name + "\" needs exactly one of tcp or serial");
    } else if (hasTcp) {
        c.isTcp = true;
        std::string text;
        if (r.String("tcp", text) && !SplitHostPort(text, c.host, c.port))
            errors.Add(r.Line("tcp"), "tcp must be \"IPv4-ADDRESS:PORT\", not \"" + text + "\"");
        for (const char* k : {"protocol", "speed", "parity", "stop_bits"})
            if (r.Has(k)) errors.Add(r.Line(k), std::string(k) + " applies to a serial line only");
    } else {
        c.isTcp = false;
        if (r.String("serial", c.serial.device) && (c.serial.device.empty() || c.serial.device.size() > 255))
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
        if (r.Int("speed", 0, 1000000, c.serial.speed)) {
            const int s = c.serial.speed;
            if (s != 2400 && s != 4800 && s != 9600 && s != 14400 && s != 19200)
                errors.Add(r.Line("speed"), "speed must be 2400, 4800, 9600, 14400 or 19200");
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
        r.Int("stop_bits", 1, 2, c.serial.stopBits);
    }
    r.Int("unit", c.isTcp ? 0 : 1, c.isTcp ? 255 : 247, c.unit);
    r.Int("timeout_ms", 10, 60000, c.timeoutMs);
    r.Int("poll_ms", 100, 3600000, c.pollMs);
    if (!r.Has("log_folder"))
        errors.Add(line, "controller \"" + c.name + "\" needs a log_folder");
    else if (r.String("log_folder", c.logFolder)) {
        if (c.logFolder.empty())
            errors.Add(r.Line("log_folder"), "log_folder must not be empty");
        else if (c.logFolder.back() != '/')
            c.logFolder += '/';
    }
    std::string language = "english";
    r.String("language", language);
    if (language.empty()) errors.Add(r.Line("language"), "language must name a language file");
    c.language = ResolveLanguage(language, languageDir);
    out.push_back(std::move(c));
}

// Rules between controllers: unique names and folders, one unit once per
// link, and one set of line settings per serial device.
void CheckTogether(const std::vector<ControllerConfig>& cs, Errors& errors) {
    std::map<std::string, const ControllerConfig*> names, folders, units;
    std::map<std::string, const ControllerConfig*> lines;
    for (const auto& c : cs) {
        if (!c.name.empty() && !names.emplace(c.name, &c).second)
            errors.Add(c.line, "controller name \"" + c.name + "\" is used twice (first at line " +
                                   std::to_string(names[c.name]->line) + ")");
        if (!c.logFolder.empty() && !folders.emplace(c.logFolder, &c).second)
            errors.Add(c.line, "log_folder \"" + c.logFolder + "\" is already the folder of controller \"" +
                                   folders[c.logFolder]->name + "\"");
        const std::string unitKey = LinkKey(c) + "#" + std::to_string(c.unit);
        if (!units.emplace(unitKey, &c).second)
            errors.Add(c.line, "unit " + std::to_string(c.unit) + " on this link is already controller \"" +
                                   units[unitKey]->name + "\"");
        if (!c.isTcp) {
            auto [it, fresh] = lines.emplace(LinkKey(c), &c);
            if (!fresh && !(it->second->serial == c.serial))
                errors.Add(c.line, "serial line settings differ from controller \"" + it->second->name +
                                       "\" on the same device");
        }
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
    mqtt.enabled = true;
    if (r.String("host", mqtt.host) && mqtt.host.empty())
        errors.Add(r.Line("host"), "host must name the broker");
    r.Int("port", 1, 65535, mqtt.port);
    if (r.String("client_id", mqtt.clientId) && !IsName(mqtt.clientId))
        errors.Add(r.Line("client_id"), "client_id may hold only letters, digits, '-' and '_' (at most 64)");
    r.String("username", mqtt.username);
    r.String("password", mqtt.password);
    r.String("ca_file", mqtt.caFile);
    r.Bool("discovery", mqtt.discovery);
    if (r.String("discovery_prefix", mqtt.discoveryPrefix) &&
        (mqtt.discoveryPrefix.empty() || mqtt.discoveryPrefix.find_first_of("#+") != std::string::npos))
        errors.Add(r.Line("discovery_prefix"), "discovery_prefix must be a topic without '#' or '+'");
}

void ReadPrometheus(const toml::node& n, Errors& errors, PrometheusConfig& prometheus) {
    if (!n.is_table()) {
        errors.Add(LineOf(n), "[prometheus] must be a table");
        return;
    }
    TableReader r(*n.as_table(), errors, "[prometheus]");
    r.CheckKeys({"listen"});
    prometheus.enabled = true;
    std::string host;
    int port = 0;
    if (!r.Has("listen"))
        errors.Add(LineOf(n), "[prometheus] needs listen = \"ADDRESS:PORT\"");
    else if (r.String("listen", prometheus.listen) && !SplitHostPort(prometheus.listen, host, port))
        errors.Add(r.Line("listen"), "listen must be \"IPv4-ADDRESS:PORT\"");
}

}  // namespace

std::string LinkKey(const ControllerConfig& c) {
    return c.isTcp ? "tcp:" + c.host + ":" + std::to_string(c.port) : "serial:" + c.serial.device;
}

ConfigResult ParseConfig(std::string_view text, const std::string& sourceName,
                         const std::string& languageDir) {
    ConfigResult result;
    Errors errors(result.errors, sourceName);
    toml::table root;
    try {
        root = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        errors.Add(int(e.source().begin.line), std::string(e.description()));
        return result;
    }
    LoggerConfig& cfg = result.config;
    for (auto&& [key, node] : root) {
        const std::string k(key.str());
        if (k != "mqtt" && k != "prometheus" && k != "controller")
            errors.Add(LineOf(node), "unknown section or key \"" + k + "\"");
    }
    if (const toml::node* n = root.get("mqtt")) ReadMqtt(*n, errors, cfg.mqtt);
    if (const toml::node* n = root.get("prometheus")) ReadPrometheus(*n, errors, cfg.prometheus);
    const toml::node* list = root.get("controller");
    if (!list) {
        errors.Add(1, "no [[controller]] tables: nothing to log");
    } else if (!list->is_array_of_tables()) {
        errors.Add(LineOf(*list), "controllers are written as [[controller]] tables");
    } else {
        for (const toml::node& item : *list->as_array())
            ReadController(*item.as_table(), LineOf(item), languageDir, errors, cfg.controllers);
        CheckTogether(cfg.controllers, errors);
    }
    return result;
}

ConfigResult LoadConfigFile(const std::string& path, const std::string& languageDir) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ConfigResult r;
        r.errors.push_back(path + ": cannot be read");
        return r;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseConfig(text.str(), path, languageDir);
}

}  // namespace logger
