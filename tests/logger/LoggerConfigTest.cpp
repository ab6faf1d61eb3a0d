// The configuration file: what a valid file gives, and that each mistake is
// refused with its line, rather than run with a silent default.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "LogTestUtil.h"
#include "LoggerConfig.h"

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
    const auto r = ParseConfig(kFull, "site.toml", "/usr/lib/ats/Language");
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
    EXPECT_TRUE(c.prometheus.enabled);
    EXPECT_EQ(c.prometheus.listen, "127.0.0.1:9105");
    ASSERT_EQ(c.controllers.size(), 3u);

    const auto& a = c.controllers[0];
    EXPECT_EQ(a.name, "ats-1");
    EXPECT_TRUE(a.isTcp);
    EXPECT_EQ(a.host, "127.0.0.1");
    EXPECT_EQ(a.port, 1502);
    EXPECT_EQ(a.unit, 3);
    EXPECT_EQ(a.timeoutMs, 250);
    EXPECT_EQ(a.pollMs, 2000);
    EXPECT_EQ(a.logFolder, "/var/lib/ats-logger/ats-1/");
    EXPECT_EQ(a.language, "/usr/lib/ats/Language/russian.lng");
    EXPECT_EQ(a.line, 14);

    const auto& b = c.controllers[1];
    EXPECT_FALSE(b.isTcp);
    EXPECT_EQ(b.serial.device, "/dev/ttyUSB0");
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
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    const auto& c = r.config.controllers.at(0);
    EXPECT_EQ(c.unit, 1);
    EXPECT_EQ(c.timeoutMs, 500);
    EXPECT_EQ(c.pollMs, 1000);
    EXPECT_EQ(c.language, "/L/english.lng");
    EXPECT_FALSE(r.config.mqtt.enabled);
    EXPECT_FALSE(r.config.prometheus.enabled);
}

TEST(LoggerConfig, SerialLineDefaultsAreRtu9600None1) {
    const auto r = ParseConfig(
        "[[controller]]\nname = \"s\"\nserial = \"/dev/ttyS0\"\nlog_folder = \"/tmp/s\"\n", "s.toml", "/L");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    EXPECT_EQ(r.config.controllers.at(0).serial, (logger::SerialLine{"/dev/ttyS0", 0, 9600, 0, 1}));
}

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
    {"host name", "[[controller]]\nname = \"b\"\ntcp = \"plc.local:502\"\nlog_folder = \"/tmp/b\"\n", 7, "IPv4"},
    {"port range", "[[controller]]\nname = \"b\"\ntcp = \"127.0.0.1:70000\"\nlog_folder = \"/tmp/b\"\n", 7, "IPv4"},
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
    {"discovery as text", "[mqtt]\ndiscovery = \"yes\"\n", 6, "discovery must be true or false"},
    {"client id with a slash", "[mqtt]\nclient_id = \"a/b\"\n", 6, "client_id"},
    {"wildcard in discovery prefix", "[mqtt]\ndiscovery_prefix = \"ha/#\"\n", 6, "discovery_prefix"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Rows, LoggerConfigBad, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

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

TEST(LoggerConfig, NoControllerIsAnError) {
    const auto r = ParseConfig("[mqtt]\nhost = \"127.0.0.1\"\n", "e.toml", "/L");
    ASSERT_FALSE(r.Ok());
    EXPECT_NE(r.errors[0].find("nothing to log"), std::string::npos);
}

TEST(LoggerConfig, UnreadableFileIsOneError) {
    const auto r = logger::LoadConfigFile("/nonexistent/ats-logger.toml", "/L");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "/nonexistent/ats-logger.toml: cannot be read");
}

TEST(LoggerConfig, ShippedSampleIsValid) {
    const auto r =
        logger::LoadConfigFile(std::string(ATS_SOURCE_DIR) + "/logger/ats-logger.sample.toml", "/L");
    EXPECT_TRUE(r.Ok()) << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_FALSE(r.config.controllers.empty());
}

}  // namespace
