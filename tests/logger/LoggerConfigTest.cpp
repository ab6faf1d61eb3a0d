// The configuration file: what a valid file gives, and that each mistake is
// refused with its line, rather than run with a silent default.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "LogTestUtil.h"
#include "logger/LoggerConfig.h"
#include "logger/Messages.h"

using logger::ParseConfig;

namespace {

const char* kFull = R"([mqtt]
host = "127.0.0.1"
port = 1884
client_id = "site_7"
username = "ats"
password = "p w"
ca_file = "/etc/ca.pem"
discovery = true
discovery_prefix = "ha"

[prometheus]
listen = "127.0.0.1:9105"

[logs]
compress_after_days = 2
retention_days = 3650

[[controller]]
name = "ats-1"
tcp = "127.0.0.1:1502"
unit = 3
timeout_ms = 250
log_folder = "/var/lib/ats-logger/ats-1"
poll_ms = 2000
language = "russian"

[[controller]]
name = "bus_a"
serial = "/dev/ttyUSB0"
protocol = "ascii"
speed = 19200
parity = "even"
stop_bits = 2
unit = 7
log_folder = "/var/lib/ats-logger/bus_a/"
language = "/opt/lang/german.lng"

[[controller]]
name = "bus_b"
serial = "/dev/ttyUSB0"
protocol = "ascii"
speed = 19200
parity = "even"
stop_bits = 2
unit = 8
log_folder = "/var/lib/ats-logger/bus_b"
)";

TEST(LoggerConfig, FullFileGivesEverySetting) {
    // The second argument names the file in every message; the third is the folder a bare language
    // name is looked up in.
    const auto r = ParseConfig(kFull, "site.toml", "/usr/lib/ats/Language");
    // The text after << is built only when the assertion fails, so front() is never called on an
    // empty error list.
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    const auto& c = r.config;
    EXPECT_TRUE(c.mqtt.enabled);
    EXPECT_EQ(c.mqtt.port, 1884);
    EXPECT_EQ(c.mqtt.clientId, "site_7");
    EXPECT_EQ(c.mqtt.username, "ats");
    EXPECT_EQ(c.mqtt.password, "p w");
    EXPECT_EQ(c.mqtt.caFile, "/etc/ca.pem");
    EXPECT_TRUE(c.mqtt.discovery);
    EXPECT_EQ(c.mqtt.discoveryPrefix, "ha");
    // The [prometheus] section alone turns on the HTTP side and gives its listen address.
    EXPECT_TRUE(c.http.enabled);
    EXPECT_EQ(c.http.listen, "127.0.0.1:9105");
    ASSERT_EQ(c.controllers.size(), 3u);

    const auto& a = c.controllers[0];
    EXPECT_EQ(a.name, "ats-1");
    EXPECT_TRUE(a.isTcp);
    EXPECT_EQ(a.host, "127.0.0.1");
    EXPECT_EQ(a.port, 1502);
    EXPECT_EQ(a.unit, 3);
    EXPECT_EQ(a.timeoutMs, 250);
    EXPECT_EQ(a.pollMs, 2000);
    // A folder without a trailing '/' gets one, and one that has it, as bus_a's, is left as
    // written, so both forms name one folder.
    EXPECT_EQ(a.logFolder, "/var/lib/ats-logger/ats-1/");
    // A bare name becomes FOLDER/NAME.lng under the third argument, while a value with a path, as
    // bus_a's, is taken unchanged.
    EXPECT_EQ(a.language, "/usr/lib/ats/Language/russian.lng");
    EXPECT_EQ(a.line, 18);
    EXPECT_EQ(c.keep.compressAfterDays, 2);
    EXPECT_EQ(c.keep.retentionDays, 3650);

    const auto& b = c.controllers[1];
    EXPECT_FALSE(b.isTcp);
    EXPECT_EQ(b.serial.device, "/dev/ttyUSB0");
    // By these values ascii framing is 1 and even parity 2; the default-line test below shows 0
    // for RTU and for no parity.
    EXPECT_EQ(b.serial.protocol, 1);
    EXPECT_EQ(b.serial.speed, 19200);
    EXPECT_EQ(b.serial.parity, 2);
    EXPECT_EQ(b.serial.stopBits, 2);
    EXPECT_EQ(b.logFolder, "/var/lib/ats-logger/bus_a/");
    EXPECT_EQ(b.language, "/opt/lang/german.lng");

    // Two units on one serial device share one link; the TCP one has its own.
    EXPECT_EQ(logger::LinkKey(c.controllers[1]), logger::LinkKey(c.controllers[2]));
    EXPECT_NE(logger::LinkKey(c.controllers[0]), logger::LinkKey(c.controllers[1]));
}

TEST(LoggerConfig, DefaultsOfAMinimalController) {
    const auto r = ParseConfig(
        "[[controller]]\nname = \"x\"\ntcp = \"10.0.0.5:502\"\nlog_folder = \"/tmp/x\"\n", "m.toml", "/L");
    // at(0) throws if no controller was parsed, instead of reading past the end of the list.
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    const auto& c = r.config.controllers.at(0);
    EXPECT_EQ(c.unit, 1);
    EXPECT_EQ(c.timeoutMs, 500);
    EXPECT_EQ(c.pollMs, 1000);
    // With no language key the controller gets english.lng from the given folder.
    EXPECT_EQ(c.language, "/L/english.lng");
    EXPECT_FALSE(r.config.mqtt.enabled);
    EXPECT_FALSE(r.config.http.enabled);
    // Day files stay as they are, for ever, unless asked otherwise.
    EXPECT_FALSE(r.config.keep.Any());
}

TEST(LoggerConfig, SerialLineDefaultsAreRtu9600None1) {
    const auto r = ParseConfig(
        "[[controller]]\nname = \"s\"\nserial = \"/dev/ttyS0\"\nlog_folder = \"/tmp/s\"\n", "s.toml", "/L");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    // The line is compared whole, so every field, device included, must equal the expected value
    // at once.
    EXPECT_EQ(r.config.controllers.at(0).serial, (logger::SerialLine{"/dev/ttyS0", 0, 9600, 0, 1}));
}

// A row that must be refused: its label, the text appended after kFirst, the line its error names
// and a piece of that error.
struct BadCase {
    const char* what;
    const char* body;  // appended after a valid first controller (lines 1-4)
    int line;          // the line the error must name
    const char* text;  // part of the error text
};

const char* kFirst = "[[controller]]\nname = \"a\"\ntcp = \"127.0.0.1:1502\"\nlog_folder = \"/tmp/a\"\n";

class LoggerConfigBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(LoggerConfigBad, RefusedWithFileAndLine) {
    const BadCase& c = GetParam();
    const auto r = ParseConfig(std::string(kFirst) + c.body, "bad.toml", "/L");
    ASSERT_FALSE(r.Ok()) << c.what;
    const std::string expected = "bad.toml:" + std::to_string(c.line) + ": ";
    bool found = false;
    // rfind(expected, 0) is a prefix test; any error in the list may match, and an empty text, as
    // in the syntax rows, accepts any message on that line.
    for (const auto& e : r.errors) found |= e.rfind(expected, 0) == 0 && e.find(c.text) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": got " << r.errors.front();
}

// clang-format off
const BadCase kBadCases[] = {
    {"syntax", "[[controller]\n", 5, ""},
    {"unterminated string", "[[controller]]\nname = \"b\n", 6, ""},
    {"mistyped key", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1503\"\nlog_folder = \"/tmp/b\"\ntimeout = 5\n", 9,
     "unknown key \"timeout\""},
    {"unknown section", "[mqt]\nhost = \"x\"\n", 5, "unknown section"},
    {"bad name", "[[controller]]\nname = \"b c\"\ntcp = \"127.0.0.1:1503\"\nlog_folder = \"/tmp/b\"\n", 6, "name"},
    {"both links", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1503\"\nserial = \"/dev/ttyS0\"\nlog_folder = \"/tmp/b\"\n",
     5, "exactly one of tcp or serial"},
    {"no link", "[[controller]]\nname = \"b\"\nlog_folder = \"/tmp/b\"\n", 5, "exactly one of tcp or serial"},
    {"no folder", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1503\"\n", 5, "needs a log_folder"},
    {"port range", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:70000\"\nlog_folder = \"/tmp/b\"\n", 7,
     "the port must be a number from 1 to 65535"},
    {"unit range serial", "[[controller]]\nname = \"b\"\nserial = \"/dev/ttyS0\"\nunit = 0\nlog_folder = \"/tmp/b\"\n", 8,
     "unit must be a whole number from 1 to 247"},
    {"unit as text", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1503\"\nunit = \"1\"\nlog_folder = \"/tmp/b\"\n", 8,
     "unit must be a whole number"},
    {"speed", "[[controller]]\nname = \"b\"\nserial = \"/dev/ttyS0\"\nspeed = 115200\nlog_folder = \"/tmp/b\"\n", 8,
     "speed must be"},
    {"parity", "[[controller]]\nname = \"b\"\nserial = \"/dev/ttyS0\"\nparity = \"mark\"\nlog_folder = \"/tmp/b\"\n", 8,
     "parity must be"},
    {"protocol", "[[controller]]\nname = \"b\"\nserial = \"/dev/ttyS0\"\nprotocol = \"tcp\"\nlog_folder = \"/tmp/b\"\n", 8,
     "protocol must be"},
    {"serial key on tcp", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1503\"\nspeed = 9600\nlog_folder = \"/tmp/b\"\n",
     8, "serial line only"},
    {"poll too fast", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1503\"\npoll_ms = 10\nlog_folder = \"/tmp/b\"\n", 8,
     "poll_ms"},
    {"same name", "[[controller]]\nname = \"a\"\ntcp = \"127.0.0.1:1503\"\nlog_folder = \"/tmp/b\"\n", 5, "used twice"},
    {"same folder", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1503\"\nlog_folder = \"/tmp/a/\"\n", 5,
     "already the folder"},
    {"same unit on a link", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1502\"\nlog_folder = \"/tmp/b\"\n", 5,
     "unit 1 on this link"},
    {"controller not an array", "controller = 3\n", 5, "[[controller]]"},
    {"listen without port", "[prometheus]\nlisten = \"127.0.0.1\"\n", 6, "listen"},
    {"both names of the http section", "[http]\nlisten = \"127.0.0.1:9105\"\n[prometheus]\nlisten = \"127.0.0.1:9106\"\n",
     7, "older name of [http]"},
    {"page for all without users", "[http]\nlisten = \"0.0.0.0:9105\"\n", 6, "not a loopback address"},
    {"users and anonymous", "[http]\nlisten = \"0.0.0.0:9105\"\nauth_file = \"/etc/u\"\nallow_anonymous = true\n", 8,
     "exclude each other"},
    {"unknown http key", "[http]\nlisten = \"127.0.0.1:9105\"\nport = 3\n", 7, "unknown key"},
    {"the older name takes listen only", "[prometheus]\nlisten = \"127.0.0.1:9105\"\nauth_file = \"/x\"\n", 7,
     "unknown key"},
    {"discovery as text", "[mqtt]\ndiscovery = \"yes\"\n", 6, "discovery must be true or false"},
    {"client id with a slash", "[mqtt]\nclient_id = \"a/b\"\n", 6, "client_id"},
    {"wildcard in discovery prefix", "[mqtt]\ndiscovery_prefix = \"ha/#\"\n", 6, "discovery_prefix"},
    {"empty discovery prefix", "[mqtt]\ndiscovery_prefix = \"\"\n", 6, "discovery_prefix"},
    {"empty level in discovery prefix", "[mqtt]\ndiscovery_prefix = \"ha//x\"\n", 6, "discovery_prefix"},
    {"discovery prefix from the root", "[mqtt]\ndiscovery_prefix = \"/ha\"\n", 6, "discovery_prefix"},
    {"discovery prefix ends in a slash", "[mqtt]\ndiscovery_prefix = \"ha/\"\n", 6, "discovery_prefix"},
    {"space in discovery prefix", "[mqtt]\ndiscovery_prefix = \"home assistant\"\n", 6, "discovery_prefix"},
    {"NUL in discovery prefix", "[mqtt]\ndiscovery_prefix = \"ha\\u0000x\"\n", 6, "discovery_prefix"},
    {"NUL in the password", "[mqtt]\npassword = \"a\\u0000b\"\n", 6, "password must not hold a NUL"},
    {"NUL in a log folder", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1503\"\nlog_folder = \"/tmp/b\\u0000c\"\n",
     8, "log_folder must be a folder path"},
    {"text after a value", "x = 1 = 2\n", 5, ""},
    {"compress after a negative count", "[logs]\ncompress_after_days = -1\n", 6,
     "compress_after_days must be a whole number from 0 to 36500"},
    {"retention as text", "[logs]\nretention_days = \"1y\"\n", 6, "retention_days must be a whole number"},
    {"unknown logs key", "[logs]\ncompress = true\n", 6, "unknown key \"compress\" in [logs]"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Rows, LoggerConfigBad, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                             // "unit range serial" becomes "unit_range_serial"; each label must
                             // stay unique once its other characters are replaced.
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The links a controller names: Modbus TCP or RTU frames to a serial device
// server, at an IPv4 address, a host name or an IPv6 address; a serial port
// with the kernel's RS-485 mode; the turnaround before each request.
std::string Tcp(const std::string& name, const std::string& endpoint, const std::string& extra = "") {
    return "[[controller]]\nname = \"" + name + "\"\ntcp = \"" + endpoint + "\"\n" + extra +
           "log_folder = \"/tmp/" + name + "\"\n";
}
// Every Serial controller is on /dev/ttyS0, so any two are units of one line and must agree on its
// settings.
std::string Serial(const std::string& name, const std::string& extra = "") {
    return "[[controller]]\nname = \"" + name + "\"\nserial = \"/dev/ttyS0\"\n" + extra +
           "log_folder = \"/tmp/" + name + "\"\n";
}

// n bytes of 'a' for host names of exact lengths: the longest name is 63 × 3 + 61 letters and 3
// dots, 253 bytes, and the bad rows add one letter to it or make a label of 64.
std::string Letters(size_t n) {
    return std::string(n, 'a');
}

// A good link row: one controller's text and what it must parse to, the host in its normal
// spelling, port, framing, unit, and the expected LinkKey.
struct LinkGoodCase {
    const char* what;
    std::string text;  // one controller
    std::string host;
    int port;
    bool rtuOverTcp;
    int unit;
    std::string key;
};

class LoggerConfigLinkGood : public ::testing::TestWithParam<LinkGoodCase> {};

TEST_P(LoggerConfigLinkGood, AcceptedAsWritten) {
    const LinkGoodCase& c = GetParam();
    const auto r = ParseConfig(c.text, "good.toml", "/L");
    ASSERT_TRUE(r.Ok()) << c.what << ": " << r.errors.front();
    const auto& got = r.config.controllers.at(0);
    EXPECT_TRUE(got.isTcp) << c.what;
    // The host is compared in normal form: names are lowercased and IPv6 is written short, so
    // "[0:0:0:0:0:0:0:1]" gives "::1" and "FD00::7" gives "fd00::7".
    EXPECT_EQ(got.host, c.host) << c.what;
    EXPECT_EQ(got.port, c.port) << c.what;
    EXPECT_EQ(got.rtuOverTcp, c.rtuOverTcp) << c.what;
    // Modbus TCP rows take units 0 and 255, the whole byte, while RTU over TCP keeps to 1 to 247;
    // the bad rows refuse 0 and 248 there.
    EXPECT_EQ(got.unit, c.unit) << c.what;
    EXPECT_EQ(logger::LinkKey(got), c.key) << c.what;
}

// A 253-byte name of 63-byte labels.
const std::string kLongestName = Letters(63) + "." + Letters(63) + "." + Letters(63) + "." + Letters(61);

// clang-format off
const LinkGoodCase kLinkGoodCases[] = {
    {"Modbus TCP by default", Tcp("a", "10.0.0.5:502"), "10.0.0.5", 502, false, 1, "tcp:10.0.0.5:502"},
    {"protocol tcp", Tcp("a", "10.0.0.5:502", "protocol = \"tcp\"\n"), "10.0.0.5", 502, false, 1, "tcp:10.0.0.5:502"},
    {"Modbus TCP unit 0", Tcp("a", "10.0.0.5:502", "unit = 0\n"), "10.0.0.5", 502, false, 0, "tcp:10.0.0.5:502"},
    {"Modbus TCP unit 255", Tcp("a", "10.0.0.5:502", "unit = 255\n"), "10.0.0.5", 502, false, 255, "tcp:10.0.0.5:502"},
    {"RTU over TCP", Tcp("a", "10.0.0.7:4001", "protocol = \"rtu\"\n"), "10.0.0.7", 4001, true, 1,
     "rtu-over-tcp:10.0.0.7:4001"},
    {"RTU over TCP unit 247", Tcp("a", "10.0.0.7:4001", "protocol = \"rtu\"\nunit = 247\n"), "10.0.0.7", 4001, true,
     247, "rtu-over-tcp:10.0.0.7:4001"},
    {"host name", Tcp("a", "plc-1.site.example:502"), "plc-1.site.example", 502, false, 1,
     "tcp:plc-1.site.example:502"},
    {"host name in capitals", Tcp("a", "PLC-1.Site.Example:502"), "plc-1.site.example", 502, false, 1,
     "tcp:plc-1.site.example:502"},
    {"localhost", Tcp("a", "localhost:1502"), "localhost", 1502, false, 1, "tcp:localhost:1502"},
    {"name with digit labels", Tcp("a", "10.0.0.x:502"), "10.0.0.x", 502, false, 1, "tcp:10.0.0.x:502"},
    {"longest host name", Tcp("a", kLongestName + ":502"), kLongestName, 502, false, 1, "tcp:" + kLongestName + ":502"},
    {"IPv6 loopback", Tcp("a", "[::1]:1502"), "::1", 1502, false, 1, "tcp:[::1]:1502"},
    {"IPv6 written out", Tcp("a", "[0:0:0:0:0:0:0:1]:1502"), "::1", 1502, false, 1, "tcp:[::1]:1502"},
    {"IPv6 in capitals, RTU", Tcp("a", "[FD00::7]:4001", "protocol = \"rtu\"\n"), "fd00::7", 4001, true, 1,
     "rtu-over-tcp:[fd00::7]:4001"},
    {"IPv4-mapped IPv6", Tcp("a", "[::ffff:10.0.0.1]:502"), "::ffff:10.0.0.1", 502, false, 1,
     "tcp:[::ffff:10.0.0.1]:502"},
    {"highest port", Tcp("a", "[::1]:65535"), "::1", 65535, false, 1, "tcp:[::1]:65535"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Rows, LoggerConfigLinkGood, ::testing::ValuesIn(kLinkGoodCases),
                         [](const ::testing::TestParamInfo<LinkGoodCase>& info) {
                             // "IPv6 in capitals, RTU" becomes "IPv6_in_capitals__RTU": comma and
                             // space each give their own '_'.
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

struct LinkBadCase {
    const char* what;
    std::string text;   // from line 1
    int line;           // the line the error must name
    std::string error;  // part of the error text
};

class LoggerConfigLinkBad : public ::testing::TestWithParam<LinkBadCase> {};

TEST_P(LoggerConfigLinkBad, RefusedWithFileAndLine) {
    const LinkBadCase& c = GetParam();
    const auto r = ParseConfig(c.text, "link.toml", "/L");
    ASSERT_FALSE(r.Ok()) << c.what;
    const std::string expected = "link.toml:" + std::to_string(c.line) + ": ";
    bool found = false;
    for (const auto& e : r.errors) found |= e.rfind(expected, 0) == 0 && e.find(c.error) != std::string::npos;
    // Every error goes into the failure message, since the one that should match need not be the
    // first.
    std::string all;
    for (const auto& e : r.errors) all += "\n  " + e;
    EXPECT_TRUE(found) << c.what << ": got" << all;
}

// Lines: [[controller]] 1, name 2, tcp or serial 3, extra keys from 4 on.
// clang-format off
const LinkBadCase kLinkBadCases[] = {
    // The framing over tcp.
    {"ascii over tcp", Tcp("a", "10.0.0.7:4001", "protocol = \"ascii\"\n"), 4, "protocol \"ascii\" does not go over tcp"},
    {"unknown protocol over tcp", Tcp("a", "10.0.0.7:4001", "protocol = \"udp\"\n"), 4,
     "protocol must be \"tcp\" or \"rtu\" with tcp"},
    {"unit 0 with RTU over TCP", Tcp("a", "10.0.0.7:4001", "protocol = \"rtu\"\nunit = 0\n"), 5,
     "unit 0 is a broadcast"},
    {"unit 248 with RTU over TCP", Tcp("a", "10.0.0.7:4001", "protocol = \"rtu\"\nunit = 248\n"), 5,
     "unit must be a whole number from 1 to 247"},
    {"unit 256 with Modbus TCP", Tcp("a", "10.0.0.7:502", "unit = 256\n"), 4, "unit must be a whole number from 0 to 255"},
    {"speed with RTU over TCP", Tcp("a", "10.0.0.7:4001", "protocol = \"rtu\"\nspeed = 9600\n"), 5,
     "speed applies to a serial line only (the device server's line is set on the device server)"},
    {"parity with Modbus TCP", Tcp("a", "10.0.0.7:502", "parity = \"even\"\n"), 4, "parity applies to a serial line only"},
    {"rs485 on tcp", Tcp("a", "10.0.0.7:502", "rs485 = true\n"), 4, "rs485 applies to a serial line only"},
    {"rts delay on tcp", Tcp("a", "10.0.0.7:4001", "protocol = \"rtu\"\nrts_delay_after_ms = 2\n"), 5,
     "rts_delay_after_ms applies to a serial line only"},
    // The address.
    {"IPv6 without brackets", Tcp("a", "::1:502"), 3, "an IPv6 address goes in brackets"},
    {"IPv6 without its ']'", Tcp("a", "[::1:502"), 3, "the '[' of the IPv6 address has no ']'"},
    {"IPv6 without a port", Tcp("a", "[::1]"), 3, "no \":PORT\" right after the ']'"},
    {"IPv6 without the colon", Tcp("a", "[::1]502"), 3, "no \":PORT\" right after the ']'"},
    {"']' without '['", Tcp("a", "plc]:502"), 3, "a ']' without its '['"},
    {"name in brackets", Tcp("a", "[plc.local]:502"), 3, "\"plc.local\" is not an IPv6 address"},
    {"IPv4 in brackets", Tcp("a", "[127.0.0.1]:502"), 3, "\"127.0.0.1\" is not an IPv6 address"},
    {"IPv6 with a zone", Tcp("a", "[fe80::1%eth0]:502"), 3, "is not an IPv6 address"},
    {"empty brackets", Tcp("a", "[]:502"), 3, "\"\" is not an IPv6 address"},
    {"IPv6 port out of range", Tcp("a", "[::1]:65536"), 3, "the port must be a number from 1 to 65535"},
    {"IPv4 out of range", Tcp("a", "10.0.0.256:502"), 3, "\"10.0.0.256\" is not an IPv4 address"},
    {"IPv4 of three parts", Tcp("a", "10.0.1:502"), 3, "\"10.0.1\" is not an IPv4 address"},
    {"underscore in a name", Tcp("a", "plc_1:502"), 3, "\"plc_1\" is not a host name"},
    {"space in a name", Tcp("a", "plc 1:502"), 3, "is not a host name"},
    {"label starting with '-'", Tcp("a", "-plc.local:502"), 3, "is not a host name"},
    {"label ending with '-'", Tcp("a", "plc-.local:502"), 3, "is not a host name"},
    {"empty label", Tcp("a", "plc..local:502"), 3, "is not a host name"},
    {"name ending in a dot", Tcp("a", "plc.local.:502"), 3, "is not a host name"},
    {"label of 64", Tcp("a", Letters(64) + ".local:502"), 3, "is not a host name"},
    {"name of 254", Tcp("a", kLongestName + "a:502"), 3, "is not a host name"},
    {"no host", Tcp("a", ":502"), 3, "no host before the ':'"},
    {"no port", Tcp("a", "plc.local"), 3, "no \":PORT\""},
    {"port 0", Tcp("a", "plc.local:0"), 3, "the port must be a number from 1 to 65535"},
    {"port in letters", Tcp("a", "plc.local:http"), 3, "the port must be a number from 1 to 65535"},
    {"empty port", Tcp("a", "plc.local:"), 3, "the port must be a number from 1 to 65535"},
    // Controllers behind one host and port share a connection and its framing.
    {"framings on one host and port", Tcp("a", "10.0.0.7:4001", "protocol = \"rtu\"\n") +
     Tcp("b", "10.0.0.7:4001", "unit = 2\n"), 6, "protocol differs from controller \"a\" on 10.0.0.7:4001"},
    {"framings on one IPv6 address spelled twice", Tcp("a", "[::1]:4001") +
     Tcp("b", "[0::1]:4001", "protocol = \"rtu\"\nunit = 2\n"), 5, "protocol differs from controller \"a\" on [::1]:4001"},
    {"framings on one name in two cases", Tcp("a", "plc:4001", "protocol = \"tcp\"\n") +
     Tcp("b", "PLC:4001", "protocol = \"rtu\"\nunit = 2\n"), 6, "protocol differs from controller \"a\" on plc:4001"},
    // The turnaround.
    {"turnaround above 10000", Tcp("a", "10.0.0.7:502", "turnaround_ms = 10001\n"), 4,
     "turnaround_ms must be a whole number from 0 to 10000"},
    {"negative turnaround", Serial("a", "turnaround_ms = -1\n"), 4, "turnaround_ms must be a whole number from 0 to 10000"},
    {"turnaround as text", Serial("a", "turnaround_ms = \"5\"\n"), 4, "turnaround_ms must be a whole number"},
    {"turnarounds on one connection", Tcp("a", "10.0.0.7:4001", "protocol = \"rtu\"\n") +
     Tcp("b", "10.0.0.7:4001", "protocol = \"rtu\"\nunit = 2\nturnaround_ms = 20\n"), 6,
     "turnaround_ms differs from controller \"a\" on the same link"},
    {"turnarounds on one serial line", Serial("a", "turnaround_ms = 5\n") + Serial("b", "unit = 2\n"), 6,
     "turnaround_ms differs from controller \"a\" on the same link"},
    // The kernel's RS-485 mode.
    {"rs485 as text", Serial("a", "rs485 = \"yes\"\n"), 4, "rs485 must be true or false"},
    {"rts_on_send as a number", Serial("a", "rs485 = true\nrts_on_send = 1\n"), 5, "rts_on_send must be true or false"},
    {"delay before above 1000", Serial("a", "rs485 = true\nrts_delay_before_ms = 1001\n"), 5,
     "rts_delay_before_ms must be a whole number from 0 to 1000"},
    {"negative delay after", Serial("a", "rs485 = true\nrts_delay_after_ms = -1\n"), 5,
     "rts_delay_after_ms must be a whole number from 0 to 1000"},
    {"rts_on_send without rs485", Serial("a", "rts_on_send = false\n"), 4, "rts_on_send takes effect only with rs485 = true"},
    {"delay with rs485 off", Serial("a", "rs485 = false\nrts_delay_before_ms = 3\n"), 5,
     "rts_delay_before_ms takes effect only with rs485 = true"},
    {"rs485 on one unit of a line", Serial("a") + Serial("b", "unit = 2\nrs485 = true\n"), 5,
     "serial line settings differ from controller \"a\" on the same device"},
    {"rs485 delays differ on a line", Serial("a", "rs485 = true\n") +
     Serial("b", "unit = 2\nrs485 = true\nrts_delay_after_ms = 1\n"), 6,
     "serial line settings differ from controller \"a\" on the same device"},
    {"rts_on_send differs on a line", Serial("a", "rs485 = true\nrts_on_send = false\n") +
     Serial("b", "unit = 2\nrs485 = true\n"), 7, "serial line settings differ from controller \"a\" on the same device"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Rows, LoggerConfigLinkBad, ::testing::ValuesIn(kLinkBadCases),
                         [](const ::testing::TestParamInfo<LinkBadCase>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Controllers behind one device server or gateway are units on one
// connection; another port, framing or address is another connection.
TEST(LoggerConfig, WhichControllersShareAConnection) {
    // a and b are one IPv6 address spelled two ways, both rtu; c and d one name in two cases with
    // units 0 and 7 and equal turnarounds; e is that name on another port and f another address,
    // so four keys in all.
    const auto r =
        ParseConfig(Tcp("a", "[::1]:4001", "protocol = \"rtu\"\n") +
                        Tcp("b", "[0::1]:4001", "protocol = \"rtu\"\nunit = 2\n") +
                        Tcp("c", "GW.local:502", "unit = 0\nturnaround_ms = 30\n") +
                        Tcp("d", "gw.local:502", "unit = 7\nturnaround_ms = 30\n") +
                        Tcp("e", "gw.local:503", "protocol = \"rtu\"\n") + Tcp("f", "127.0.0.1:502"),
                    "share.toml", "/L");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    const auto& cs = r.config.controllers;
    ASSERT_EQ(cs.size(), 6u);
    EXPECT_EQ(logger::LinkKey(cs[0]), logger::LinkKey(cs[1]));
    EXPECT_EQ(logger::LinkKey(cs[2]), logger::LinkKey(cs[3]));
    // d keeps its 30 ms; had c and d differed, the pair would be refused as one connection, as the
    // "turnarounds on one connection" row shows.
    EXPECT_EQ(cs[3].turnaroundMs, 30);
    const std::set<std::string> keys = {logger::LinkKey(cs[0]), logger::LinkKey(cs[2]),
                                        logger::LinkKey(cs[4]), logger::LinkKey(cs[5])};
    EXPECT_EQ(keys.size(), 4u);
    // The same unit behind one device server, however the address is spelled, is one controller twice.
    const auto twice = ParseConfig(
        Tcp("a", "[::1]:4001", "protocol = \"rtu\"\n") + Tcp("b", "[0::1]:4001", "protocol = \"rtu\"\n"),
        "twice.toml", "/L");
    // Both take the default unit 1 on one key, so the second is refused with exactly one error,
    // naming a.
    ASSERT_EQ(twice.errors.size(), 1u);
    EXPECT_NE(twice.errors[0].find("unit 1 on this link is already controller \"a\""), std::string::npos)
        << twice.errors[0];
}

TEST(LoggerConfig, Rs485ModeAndTurnaroundOfASerialLine) {
    // Both serial units sit at the upper bounds, 1000 ms before RTS and 10000 ms turnaround, which
    // the bad rows refuse at 1001 and 10001; b leaves out rts_delay_after_ms yet must match a's
    // explicit 0.
    const auto r = ParseConfig(Serial("a",
                                      "rs485 = true\nrts_on_send = false\nrts_delay_before_ms = 1000\n"
                                      "rts_delay_after_ms = 0\nturnaround_ms = 10000\n") +
                                   Serial("b",
                                          "unit = 2\nrs485 = true\nrts_on_send = false\n"
                                          "rts_delay_before_ms = 1000\nturnaround_ms = 10000\n") +
                                   Tcp("c", "10.0.0.1:502"),
                               "rs.toml", "/L");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    const auto& a = r.config.controllers.at(0);
    // By a's keys the braces read rs485 true, rts_on_send false, 1000 ms before and 0 ms after.
    EXPECT_EQ(a.serial.rs485, (MbusRs485{true, false, 1000, 0}));
    EXPECT_EQ(a.turnaroundMs, 10000);
    // b's line equals a's whole: units on one device must agree, and the delay b leaves out counts
    // as 0.
    EXPECT_EQ(r.config.controllers.at(1).serial, a.serial);
    // Left as the port has it unless asked for; no turnaround unless asked for.
    EXPECT_EQ(r.config.controllers.at(2).serial.rs485, MbusRs485{});
    EXPECT_EQ(r.config.controllers.at(2).turnaroundMs, 0);
    const auto plain = ParseConfig(Serial("s", "rs485 = true\n"), "p.toml", "/L");
    ASSERT_TRUE(plain.Ok()) << plain.errors.front();
    // rs485 on its own gives RTS on send and no delays: rts_on_send is taken as true once rs485 is
    // set.
    EXPECT_EQ(plain.config.controllers.at(0).serial.rs485, (MbusRs485{true, true, 0, 0}));
}

TEST(LoggerConfig, EndpointTextPutsIpv6InBrackets) {
    // Only an IPv6 host gets brackets, keeping its own colons apart from the one before the port.
    EXPECT_EQ(logger::EndpointText("::1", 502), "[::1]:502");
    EXPECT_EQ(logger::EndpointText("10.0.0.1", 502), "10.0.0.1:502");
    EXPECT_EQ(logger::EndpointText("plc.local", 4001), "plc.local:4001");
}

TEST(LoggerConfig, DiscoveryPrefixOfSeveralLevels) {
    // Levels joined by '/' are allowed, with '-' and '_' inside a level.
    const auto r = ParseConfig(std::string(kFirst) + "[mqtt]\ndiscovery_prefix = \"site-7/home_assistant\"\n",
                               "p.toml", "/L");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    EXPECT_EQ(r.config.mqtt.discoveryPrefix, "site-7/home_assistant");
    // A prefix of 129 bytes is refused; nothing here fixes the longest one allowed.
    const auto tooLong =
        ParseConfig(std::string(kFirst) + "[mqtt]\ndiscovery_prefix = \"" + std::string(129, 'a') + "\"\n",
                    "p.toml", "/L");
    EXPECT_FALSE(tooLong.Ok());
}

// How deep keys, tables and arrays nest. The parser recurses once per level,
// so a deep text is refused before it is parsed; whatever only looks like
// nesting (inside strings and comments) must not count, and nesting that
// follows a tricky string must not be missed.
std::string Dotted(int levels) {
    // Dotted(17) is "k1.k2...k17", one level past the limit.
    std::string key = "k1";
    for (int i = 2; i <= levels; ++i) key += ".k" + std::to_string(i);
    return key;
}
// InlineTables(3) is "t1 = { t2 = { t3 = 1}}": levels keys, with levels - 1 tables around all but
// the first.
std::string InlineTables(int levels) {
    std::string text = "t1 = ";
    for (int i = 2; i <= levels; ++i) text += "{ t" + std::to_string(i) + " = ";
    return text + "1" + std::string(size_t(levels - 1), '}');
}
// Arrays(3) is "a = [[1]]", three levels: the key and two arrays.
std::string Arrays(int levels) {  // the key, and levels - 1 arrays inside each other
    return "a = " + std::string(size_t(levels - 1), '[') + "1" + std::string(size_t(levels - 1), ']');
}

// A shape row: its label, the text placed before kFirst, and the line of the nesting error, or 0
// when the text is within the limits.
struct ShapeCase {
    const char* what;
    std::string text;  // from line 1, before a valid controller
    int refusedLine;   // 0: within the limits
};

class LoggerConfigShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LoggerConfigShape, DeepNestingIsRefusedBeforeParsing) {
    const ShapeCase& c = GetParam();
    // kFirst follows the row's text, so lines count from the row and the file always has a
    // controller.
    const auto r = ParseConfig(c.text + kFirst, "deep.toml", "/L");
    std::string deep;
    for (const auto& e : r.errors)
        if (e.find("deeper than 16 levels") != std::string::npos) deep = e;
    // By these rows each key part and each array is a level, while inline-table braces add only
    // through their keys: "dotted keys inside an inline table" counts a, b to h and i to q, 1 + 7
    // + 9 = 17; with 0 no error may mention the nesting.
    if (c.refusedLine == 0) {
        EXPECT_EQ(deep, "") << c.what;
    } else {
        EXPECT_EQ(deep.rfind("deep.toml:" + std::to_string(c.refusedLine) + ": ", 0), 0u)
            << c.what << ": " << (r.errors.empty() ? "accepted" : r.errors.front());
        // The deep text is refused before parsing, so no parse error joins the nesting error.
        EXPECT_EQ(r.errors.size(), 1u) << c.what;
    }
}

// Placed after a tricky string: a scanner that thought itself still inside the string would miss
// this 17-level key.
const std::string kDeepKey = Dotted(17) + " = 1\n";

// clang-format off
const ShapeCase kShapeCases[] = {
    {"16 dotted levels", Dotted(16) + " = 1\n", 0},
    {"17 dotted levels", Dotted(17) + " = 1\n", 1},
    {"17 levels with blanks around the dots", "a . b.c .d.e.f.g.h.i.j.k.l.m.n.o.p . q = 1\n", 1},
    {"quoted parts count as levels", "\"a\".'b'.c.d.e.f.g.h.i.j.k.l.m.n.o.p.\"q\" = 1\n", 1},
    {"header of 16", "[" + Dotted(16) + "]\n", 0},
    {"header of 17", "[" + Dotted(17) + "]\n", 1},
    {"array-of-tables header of 17", "[[" + Dotted(17) + "]]\n", 1},
    {"header of 15 and a key", "[" + Dotted(15) + "]\nx = 1\n", 0},
    {"header of 16 and a key", "[" + Dotted(16) + "]\nx = 1\n", 2},
    {"header of 10 and a key of 7", "[" + Dotted(10) + "]\n\n" + Dotted(7) + " = 1\n", 3},
    {"a later header starts again", "[" + Dotted(16) + "]\n[x]\n" + Dotted(15) + " = 1\n", 0},
    {"16 inline tables", InlineTables(16) + "\n", 0},
    {"17 inline tables", InlineTables(17) + "\n", 1},
    {"dotted keys inside an inline table", "a = { b.c.d.e.f.g.h = { i.j.k.l.m.n.o.p.q = 1 } }\n", 1},
    {"16 levels of arrays", Arrays(16) + "\n", 0},
    {"17 levels of arrays", Arrays(17) + "\n", 1},
    {"arrays over lines", "a = [\n  [\n" + Arrays(15).substr(4) + "\n  ]\n]\n", 3},
    {"tables in arrays in tables", "[a.b.c]\nd.e = [{ f = [{ g = 1 }] }]\n", 0},
    {"40 levels", Dotted(40) + " = 1\n", 1},
    // Nesting that is only text.
    {"brackets and dots in a string", "s = \"" + std::string(100, '[') + Dotted(40) + std::string(100, '{') + "\"\n", 0},
    {"a key in a string", "s = '" + Dotted(40) + " = 1'\n", 0},
    {"a quoted key with dots", "\"" + Dotted(40) + "\" = 1\n", 0},
    {"a comment", "# [" + Dotted(40) + "] {{{{ [[[[\n", 0},
    {"a comment after a value", "x = 1 # " + Dotted(40) + " = [[[[[\n", 0},
    {"a multi-line string", "s = \"\"\"\n[" + Dotted(40) + "]\n" + Dotted(40) + " = 1\n\"\"\"\n", 0},
    {"a multi-line literal", "s = '''\n[" + Dotted(40) + "]\n'''\n", 0},
    {"an escaped quote", "s = \"a\\\" = [[[[[[[[[[[[[[[[[[\"\n", 0},
    // Nesting that only looks like text: the scanner must not lose it.
    {"after a multi-line string", "s = \"\"\"\nx\n\"\"\"\n" + kDeepKey, 4},
    {"after a string ending in an escaped backslash", "s = \"\"\"x\\\\\"\"\"\n" + kDeepKey, 2},
    {"a literal has no escapes", "s = '''x\\'''\n" + kDeepKey, 2},
    {"quotes before the closing ones", "s = \"\"\"x\"\"\"\"\"\n" + kDeepKey, 2},
    {"quotes inside", "s = \"\"\" \"\" ''' \"\"\"\n" + kDeepKey, 2},
    {"a comment holding a quote", "x = 1 # \"\n" + kDeepKey, 2},
    {"a comment holding brackets in an array", "a = [ # ]\n  1, [ # [[\n  2 ] ]\n" + kDeepKey, 4},
    {"a bracket in a string in an array", "a = [ \"]\", '[' ]\n" + kDeepKey, 2},
    {"line ends in CR LF", "x = 1\r\ny = \"\"\"a\r\nb\"\"\"\r\n" + kDeepKey, 4},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Rows, LoggerConfigShape, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(LoggerConfig, ByteOrderMarkIsSkipped) {
    // The byte order mark before "#" is dropped, so the file parses as if it began with the
    // comment.
    const auto r =
        ParseConfig("\xEF\xBB\xBF# with a byte order mark\n" + std::string(kFirst), "bom.toml", "/L");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    EXPECT_EQ(r.config.controllers.at(0).name, "a");
}

TEST(LoggerConfig, OneMebibyteAtMost) {
    const size_t limit = 1024 * 1024;
    // kFirst is 71 bytes; 64-byte filler lines are added while two more would still fit, 16381 of
    // them, reaching 1048455 bytes.
    std::string text = std::string(kFirst);
    const std::string filler = "#" + std::string(62, '-') + "\n";
    while (text.size() + 2 * filler.size() <= limit) text += filler;
    // The last comment fills the 121 bytes left, 1 + 119 + 1, ending exactly at 1048576.
    text += "#" + std::string(limit - text.size() - 2, '-') + "\n";
    ASSERT_EQ(text.size(), limit);
    const auto atLimit = ParseConfig(text, "big.toml", "/L");
    EXPECT_TRUE(atLimit.Ok()) << atLimit.errors.front();
    const int lines = int(std::count(text.begin(), text.end(), '\n'));
    const auto over = ParseConfig(text + "#", "big.toml", "/L");
    ASSERT_EQ(over.errors.size(), 1u);
    EXPECT_EQ(over.errors[0].rfind("big.toml:" + std::to_string(lines + 1) + ": ", 0), 0u) << over.errors[0];
    EXPECT_NE(over.errors[0].find("larger than 1 MiB"), std::string::npos) << over.errors[0];
}

TEST(Echo, QuotesShortValuesWholeAndCutsLongOnesOnACharacter) {
    using logger::Echo;
    // Up to 80 bytes a value is quoted whole; past that only 80 bytes, "..." and the full length
    // in bytes are shown.
    EXPECT_EQ(Echo("ats-1"), "\"ats-1\"");
    EXPECT_EQ(Echo(std::string(80, 'a')), "\"" + std::string(80, 'a') + "\"");
    EXPECT_EQ(Echo(std::string(81, 'a')), "\"" + std::string(80, 'a') + "...\" (81 bytes)");
    // "я" is two bytes: the one that would be split at byte 80 is left out whole.
    std::string cyrillic = std::string(79, 'a');
    for (int i = 0; i < 10; ++i) cyrillic += "я";
    // 79 'a' and ten two-byte letters make 99 bytes; byte 80 is the first half of the first
    // letter, so the cut stops at 79.
    EXPECT_EQ(Echo(cyrillic), "\"" + std::string(79, 'a') + "...\" (99 bytes)");
    // 78 + 4 = 82 bytes: the first letter, bytes 79 and 80, fits whole and the second, 81 and 82,
    // is cut.
    EXPECT_EQ(Echo(std::string(78, 'a') + "яя"), "\"" + std::string(78, 'a') + "я...\" (82 bytes)");
    // Terminal controls are not passed on.
    EXPECT_EQ(Echo("a\x1b[2Jb\tc\x7f"), "\"a?[2Jb?c?\"");
}

// A hostile value is quoted short, however often it is named.
TEST(LoggerConfig, LongValuesAreQuotedShort) {
    const std::string huge(1000000, 'x');
    // A million bytes stays under the 1 MiB limit, so each body reaches the checks that echo
    // values rather than the size refusal; the last uses two 400000-byte folders so their sum
    // stays under it too.
    const std::string bodies[] = {
        "[[controller]]\nname = \"" + huge + " \"\n",
        "[[controller]]\nname = \"b\"\ntcp = \"" + huge + "\"\nlog_folder = \"/tmp/b\"\n",
        "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1502\"\nlog_folder = \"/tmp/b\"\n" + huge + " = 1\n",
        huge + " = 1\n",
        "[mqtt]\ndiscovery_prefix = \"" + huge + "\"\n",
        "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:1503\"\nlog_folder = \"/tmp/" +
            huge.substr(0, 400000) +
            "\"\n[[controller]]\nname = \"c\"\ntcp = \"127.0.0.1:1504\"\nlog_folder = \"/tmp/" +
            huge.substr(0, 400000) + "\"\n",
    };
    for (const auto& body : bodies) {
        const auto r = ParseConfig(std::string(kFirst) + body, "long.toml", "/L");
        ASSERT_FALSE(r.Ok());
        // However huge the value, each error stays under 400 bytes, since only its first 80 bytes
        // are quoted.
        for (const auto& e : r.errors) EXPECT_LT(e.size(), 400u) << e.substr(0, 400);
    }
    // The name was said three times, each time cut to its first 80 bytes and its length.
    const auto r = ParseConfig("[[controller]]\nname = \"" + huge + "\"\n", "l.toml", "/L");
    // With no link and no log_folder this one controller gives exactly three errors.
    ASSERT_EQ(r.errors.size(), 3u);
    for (const auto& e : r.errors)
        EXPECT_NE(e.find("\"" + std::string(80, 'x') + "...\" (1000000 bytes)"), std::string::npos)
            << e.substr(0, 400);
}

TEST(LoggerConfig, SharedSerialLineMustAgreeOnItsSettings) {
    const auto r = ParseConfig(
        "[[controller]]\nname = \"a\"\nserial = \"/dev/ttyS0\"\nunit = 1\nlog_folder = \"/tmp/a\"\n"
        "[[controller]]\nname = \"b\"\nserial = \"/dev/ttyS0\"\nunit = 2\nspeed = 4800\nlog_folder = "
        "\"/tmp/b\"\n",
        "line.toml", "/L");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0],
              "line.toml:6: serial line settings differ from controller \"a\" on the same device");
}

// [http] serves /metrics, the page and the API; its older name [prometheus]
// still serves /metrics wherever it listened, the page only on loopback.
TEST(LoggerConfig, HttpSectionAndItsOlderName) {
    auto r = ParseConfig(std::string(kFirst) +
                             "[http]\nlisten = \"0.0.0.0:9105\"\nlanguage = \"russian\"\n"
                             "allow_anonymous = true\n",
                         "h.toml", "/L");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    EXPECT_TRUE(r.config.http.enabled);
    EXPECT_FALSE(r.config.http.legacySection);
    EXPECT_EQ(r.config.http.language, "/L/russian.lng");
    EXPECT_TRUE(r.config.http.WebServed());
    EXPECT_FALSE(r.config.http.NeedsLogin());
    EXPECT_TRUE(r.warnings.empty());

    r = ParseConfig(std::string(kFirst) + "[prometheus]\nlisten = \"0.0.0.0:9105\"\n", "p.toml", "/L");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    EXPECT_TRUE(r.config.http.legacySection);
    EXPECT_FALSE(r.config.http.WebServed());
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("/metrics is served there as before"), std::string::npos) << r.warnings[0];

    // On loopback the older name serves the page too, with no warning.
    r = ParseConfig(std::string(kFirst) + "[prometheus]\nlisten = \"127.0.0.1:9105\"\n", "p.toml", "/L");
    ASSERT_TRUE(r.Ok());
    EXPECT_TRUE(r.config.http.WebServed());
    EXPECT_TRUE(r.warnings.empty());
}

TEST(LoggerConfig, NoControllerIsAnError) {
    const auto r = ParseConfig("[mqtt]\nhost = \"127.0.0.1\"\n", "e.toml", "/L");
    // Without any [[controller]] the file is refused rather than run with nothing to poll.
    ASSERT_FALSE(r.Ok());
    EXPECT_NE(r.errors[0].find("nothing to log"), std::string::npos);
}

TEST(LoggerConfig, UnreadableFileIsOneError) {
    // A missing file gives one error of the exact form "PATH: cannot be read", rather than a parse
    // of empty text.
    const auto r = logger::LoadConfigFile("/nonexistent/ats-logger.toml", "/L");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "/nonexistent/ats-logger.toml: cannot be read");
}

TEST(LoggerConfig, ShippedSampleIsValid) {
    // The sample kept in the source tree under logger/ must parse cleanly and name at least one
    // controller.
    const auto r =
        logger::LoadConfigFile(std::string(ATS_SOURCE_DIR) + "/logger/ats-logger.sample.toml", "/L");
    EXPECT_TRUE(r.Ok()) << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_FALSE(r.config.controllers.empty());
    // A new installation compresses the day before; retention is the owner's call.
    EXPECT_EQ(r.config.keep.compressAfterDays, 1);
    EXPECT_EQ(r.config.keep.retentionDays, 0);
}

}  // namespace
