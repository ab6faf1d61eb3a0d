// The configuration file: what a valid file gives, and that each mistake is
// refused with its line, rather than run with a silent default.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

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
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Rows, LoggerConfigBad, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(LoggerConfig, DiscoveryPrefixOfSeveralLevels) {
    const auto r = ParseConfig(std::string(kFirst) + "[mqtt]\ndiscovery_prefix = \"site-7/home_assistant\"\n",
                               "p.toml", "/L");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    EXPECT_EQ(r.config.mqtt.discoveryPrefix, "site-7/home_assistant");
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
    std::string key = "k1";
    for (int i = 2; i <= levels; ++i) key += ".k" + std::to_string(i);
    return key;
}
std::string InlineTables(int levels) {
    std::string text = "t1 = ";
    for (int i = 2; i <= levels; ++i) text += "{ t" + std::to_string(i) + " = ";
    return text + "1" + std::string(size_t(levels - 1), '}');
}
std::string Arrays(int levels) {  // the key, and levels - 1 arrays inside each other
    return "a = " + std::string(size_t(levels - 1), '[') + "1" + std::string(size_t(levels - 1), ']');
}

struct ShapeCase {
    const char* what;
    std::string text;  // from line 1, before a valid controller
    int refusedLine;   // 0: within the limits
};

class LoggerConfigShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LoggerConfigShape, DeepNestingIsRefusedBeforeParsing) {
    const ShapeCase& c = GetParam();
    const auto r = ParseConfig(c.text + kFirst, "deep.toml", "/L");
    std::string deep;
    for (const auto& e : r.errors)
        if (e.find("deeper than 16 levels") != std::string::npos) deep = e;
    if (c.refusedLine == 0) {
        EXPECT_EQ(deep, "") << c.what;
    } else {
        EXPECT_EQ(deep.rfind("deep.toml:" + std::to_string(c.refusedLine) + ": ", 0), 0u)
            << c.what << ": " << (r.errors.empty() ? "accepted" : r.errors.front());
        EXPECT_EQ(r.errors.size(), 1u) << c.what;
    }
}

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
    const auto r =
        ParseConfig("\xEF\xBB\xBF# with a byte order mark\n" + std::string(kFirst), "bom.toml", "/L");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    EXPECT_EQ(r.config.controllers.at(0).name, "a");
}

TEST(LoggerConfig, OneMebibyteAtMost) {
    const size_t limit = 1024 * 1024;
    std::string text = std::string(kFirst);
    const std::string filler = "#" + std::string(62, '-') + "\n";
    while (text.size() + 2 * filler.size() <= limit) text += filler;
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
    EXPECT_EQ(Echo("ats-1"), "\"ats-1\"");
    EXPECT_EQ(Echo(std::string(80, 'a')), "\"" + std::string(80, 'a') + "\"");
    EXPECT_EQ(Echo(std::string(81, 'a')), "\"" + std::string(80, 'a') + "...\" (81 bytes)");
    // "я" is two bytes: the one that would be split at byte 80 is left out whole.
    std::string cyrillic = std::string(79, 'a');
    for (int i = 0; i < 10; ++i) cyrillic += "я";
    EXPECT_EQ(Echo(cyrillic), "\"" + std::string(79, 'a') + "...\" (99 bytes)");
    EXPECT_EQ(Echo(std::string(78, 'a') + "яя"), "\"" + std::string(78, 'a') + "я...\" (82 bytes)");
    // Terminal controls are not passed on.
    EXPECT_EQ(Echo("a\x1b[2Jb\tc\x7f"), "\"a?[2Jb?c?\"");
}

// A hostile value is quoted short, however often it is named.
TEST(LoggerConfig, LongValuesAreQuotedShort) {
    const std::string huge(1000000, 'x');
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
        for (const auto& e : r.errors) EXPECT_LT(e.size(), 400u) << e.substr(0, 400);
    }
    // The name was said three times, each time cut to its first 80 bytes and its length.
    const auto r = ParseConfig("[[controller]]\nname = \"" + huge + "\"\n", "l.toml", "/L");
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
