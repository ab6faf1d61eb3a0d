#pragma once
// The logger's configuration: a TOML file naming the controllers, their links
// and log folders, and the optional MQTT broker and metrics address. Parsing
// checks everything a worker relies on, so a running worker never meets a
// setting it cannot use; each error names the file and line.
#include <string>
#include <string_view>
#include <vector>

#include "link/mbus/mbus.h"
#include "logger/WebAuth.h"

namespace logger {

struct SerialLine {
    std::string device;  // "/dev/ttyUSB0"
    int protocol = 0;    // 0 RTU, 1 ASCII
    int speed = 9600;    // one of kMbusLineSpeeds
    int parity = 0;      // 0 none, 1 odd, 2 even
    int stopBits = 1;    // 1 or 2
    MbusRs485 rs485{};   // the kernel's RS-485 mode
    bool operator==(const SerialLine&) const = default;
};

struct ControllerConfig {
    std::string name;  // letters, digits, '-' and '_'
    bool isTcp = true;
    // TCP: RTU frames to a serial device server instead of Modbus TCP.
    bool rtuOverTcp = false;
    // TCP: a dotted IPv4 address, an IPv6 address (without brackets) or a
    // host name in lower case, one spelling per address so that links compare.
    std::string host;
    int port = 502;     // TCP port
    SerialLine serial;  // serial: the line
    int unit = 1;
    int timeoutMs = 500;
    int turnaroundMs = 0;   // wait after the last byte before a request; one per link
    std::string logFolder;  // ends with "/"
    int pollMs = 1000;
    std::string language;  // path of the language file for the column names
    int line = 0;          // where its table starts in the file
};

struct MqttConfig {
    bool enabled = false;
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string clientId = "ats-logger";  // each controller's connection adds "-<name>"
    std::string username;                 // empty: no login
    std::string password;
    std::string caFile;      // set: TLS, the broker checked against it
    bool discovery = false;  // Home Assistant discovery messages
    std::string discoveryPrefix = "homeassistant";
};

// The HTTP listener: /metrics, the fleet page and its API. Written [http];
// the older name [prometheus] still works, for /metrics as it always did.
struct HttpConfig {
    bool enabled = false;
    std::string listen;           // "A.B.C.D:PORT"
    bool legacySection = false;   // written as [prometheus]
    std::string language;         // path of the page's language file; empty: English
    std::string authFile;         // users of the page and the API
    bool allowAnonymous = false;  // the page and the API for everyone on a non-loopback address
    std::vector<AuthUser> users;  // read from authFile with the configuration
    // The page and the API are served: on loopback, or to users, or to all when allowed.
    bool WebServed() const;
    // Requests must name a user of authFile.
    bool NeedsLogin() const { return !users.empty(); }
};

// [logs]: how long day files stay as they are, and how long at all.
struct KeepRules {
    int compressAfterDays = 0;  // 0: never; N: compressed once N days have begun since its day
    int retentionDays = 0;      // 0: kept for ever; N: removed once its day is more than N days back
    bool Any() const { return compressAfterDays > 0 || retentionDays > 0; }
};

struct LoggerConfig {
    MqttConfig mqtt;
    KeepRules keep;
    HttpConfig http;
    std::vector<ControllerConfig> controllers;
};

struct ConfigResult {
    LoggerConfig config;
    std::vector<std::string> errors;    // "FILE:LINE: text"; empty when valid
    std::vector<std::string> warnings;  // worth fixing, but the file is used
    bool Ok() const { return errors.empty(); }
};

// Parses text; sourceName prefixes every error. languageDir is where a bare
// language name ("russian") is looked up as "<languageDir>/russian.lng". A
// text over 1 MiB or nested deeper than 16 levels is refused unparsed.
ConfigResult ParseConfig(std::string_view text, const std::string& sourceName,
                         const std::string& languageDir);
// Reads and parses a regular file, never blocking on it (anything else, or an
// unreadable file, is one error). Warns when the file holds the broker's
// password and every user may read it.
ConfigResult LoadConfigFile(const std::string& path, const std::string& languageDir);

// The link a controller is polled on: controllers with the same key share
// one connection and are polled in turn. Also the link's name in messages:
// "tcp:10.0.0.5:502", "rtu-over-tcp:[fd00::7]:4001", "serial:/dev/ttyUSB0".
std::string LinkKey(const ControllerConfig& c);

// "HOST:PORT" as a controller's tcp gives it: a dotted IPv4 address, a host
// name, or an IPv6 address in brackets ("[::1]:502"). host comes without
// brackets, in the form ControllerConfig::host keeps. Empty when valid,
// otherwise what is wrong, for a message.
std::string ParseEndpoint(const std::string& text, std::string& host, int& port);
// host:port for a message, an IPv6 address in brackets.
std::string EndpointText(const std::string& host, int port);

// Whether "A.B.C.D:PORT" listens on the loopback network only.
bool IsLoopbackListen(const std::string& listen);

}  // namespace logger
