// The fleet page's server side: its users and their passwords, the choice of
// language, and end to end the API's JSON against what simulated controllers
// serve, the hardening against requests no browser sends, and the rules of
// who may see the page.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>

#include "LogTestUtil.h"
#include "LoggerTestUtil.h"
#include "logger/LoggerConfig.h"
#include "logger/WebAuth.h"
#include "logger/WebText.h"

using namespace loggertest;

namespace {

// Result of one raw exchange. status stays 0 when the reply is too short to hold a status line,
// head is the status line plus headers, and body is everything after the blank line that ends
// them.
struct Reply {
    int status = 0;
    std::string head, body;
};

// Sends one HTTP/1.1 request over a raw socket and splits the reply. Each entry in headers must
// end in CRLF, and the CRLF added last closes the header block. method lets the same helper send
// HEAD, POST, PUT and DELETE.
Reply Get(int port, const std::string& target, const std::string& headers = "",
          const std::string& method = "GET") {
    const std::string raw =
        RawHttp(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    Reply r;
    // "HTTP/1.1 " is 9 characters, so for "HTTP/1.1 404 Not Found" atoi reads "404 Not Found" and
    // stops at the space, giving 404. The length test makes sure the three digits are there.
    if (raw.size() > 12) r.status = std::atoi(raw.c_str() + 9);
    const size_t end = raw.find("\r\n\r\n");
    // Without a blank line, find gives npos and substr keeps the whole reply as head, leaving body
    // empty.
    r.head = raw.substr(0, end);
    if (end != std::string::npos) r.body = raw.substr(end + 4);
    return r;
}

// Text that is not a JSON object gives an empty QJsonObject, so a failed read shows up as missing
// fields rather than a crash.
QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Builds a complete "Authorization: Basic" header line ending in CRLF, in the form Get's headers
// argument takes. For example, "ops:wrong" is sent base64-encoded.
std::string Basic(const std::string& userPassword) {
    return "Authorization: Basic " + QByteArray::fromStdString(userPassword).toBase64().toStdString() +
           "\r\n";
}

}  // namespace

// Each case pairs an auth file's text with the number of users ParseAuthFile returns and a piece
// of its first error. A duplicated user still yields two users but also reports the line where it
// appears the second time.
TEST(WebAuth, AuthFileLinesAndTheirFaults) {
    // A value in crypt(3) form that the parser accepts as a hash. No password is ever checked
    // against it.
    const std::string good = "$y$j9T$abcdefghijklmnop$0123456789012345678901234567890123456789012";
    struct Case {
        std::string text;
        size_t users;
        const char* fault;  // part of the first error, "" for none
    } cases[] = {
        {"# site users\n\nadmin:" + good + "\r\nops.team@site:" + good + "\n", 2, ""},
        {"", 0, "no users"},
        {"admin " + good + "\n", 0, "line 1: not \"user:hash\""},
        {"ad min:" + good + "\n", 0, "user name"},
        {"admin:secret\n", 0, "not one crypt(3) makes"},
        {"admin:$1$saltsalt$abcdefghijklmnopqrstuv\n", 0, "not one crypt(3) makes"},  // MD5: refused
        {"admin:" + good + "\nadmin:" + good + "\n", 2, "line 2: admin is given twice"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> errors;
        const auto users = logger::ParseAuthFile(c.text, errors);
        EXPECT_EQ(users.size(), c.users) << c.text;
        // fault is "" for a clean file, so the first character tells the two kinds of case apart.
        if (*c.fault) {
            ASSERT_FALSE(errors.empty()) << c.text;
            EXPECT_NE(errors[0].find(c.fault), std::string::npos) << errors[0];
        } else {
            // Gtest builds the message after << only when the expectation fails, so errors[0] is
            // read only when errors is not empty.
            EXPECT_TRUE(errors.empty()) << errors[0];
        }
    }
}

// Round trip: MakeAuthLine's output must parse back into one user, and BasicAuth must then accept
// exactly that name and password. An invalid name or an empty password gives "" instead of a line.
TEST(WebAuth, APasswordHashedIsCheckedOverBasicAuth) {
    const std::string line = logger::MakeAuthLine("admin", "correct horse");
    // rfind with position 0 checks for a prefix, here the user name followed by a hash that starts
    // with '$'.
    ASSERT_EQ(line.rfind("admin:$", 0), 0u) << line;
    std::vector<std::string> errors;
    const auto users = logger::ParseAuthFile(line + "\n", errors);
    ASSERT_EQ(users.size(), 1u) << (errors.empty() ? "" : errors[0]);
    EXPECT_NE(logger::MakeAuthLine("admin", "correct horse"), line) << "a fresh salt each time";
    EXPECT_EQ(logger::MakeAuthLine("bad name", "x"), "");
    EXPECT_EQ(logger::MakeAuthLine("admin", ""), "");

    // Allows takes only the header's value, the scheme and base64 without "Authorization: ", which
    // is why the header lambda below builds just that.
    logger::BasicAuth auth(users);
    const auto header = [](const std::string& pair) {
        return "Basic " + QByteArray::fromStdString(pair).toBase64().toStdString();
    };
    EXPECT_TRUE(auth.Allows(header("admin:correct horse")));
    // A second identical check must give the same answer as the first.
    EXPECT_TRUE(auth.Allows(header("admin:correct horse"))) << "again, remembered";
    // Refused: a trailing space added to the password, an empty password, an unknown user, no
    // colon, characters outside base64, another scheme, an empty value, and "basic" in lower case.
    // So the scheme name is matched with its case.
    for (const std::string& bad :
         {header("admin:correct horse "), header("admin:"), header("root:correct horse"), header("admin"),
          std::string("Basic !!!!"), std::string("Bearer x"), std::string(""),
          "basic " + header("admin:correct horse").substr(6)})
        EXPECT_FALSE(auth.Allows(bad)) << bad;
}

// DecodeBase64 returns false for a length that is not a multiple of four, a character outside the
// alphabet, three padding characters, or data after padding. out is compared only for the inputs
// it accepts.
TEST(WebAuth, Base64AsRfc4648HasIt) {
    const struct {
        const char* text;
        bool ok;
        const char* decoded;
    } cases[] = {{"", true, ""},          {"Zg==", true, "f"},        {"Zm8=", true, "fo"},
                 {"Zm9v", true, "foo"},   {"Zm9vYg==", true, "foob"}, {"Zm9", false, ""},
                 {"Zm9v!A==", false, ""}, {"Z===", false, ""},        {"Zg=a", false, ""}};
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(logger::DecodeBase64(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.decoded) << c.text;
        }
    }
}

// ChooseLanguage returns an index into languages. An empty or unmatched header gives fallback,
// region suffixes and case are ignored, and q weights win over order. For example, in "en;q=0.4,
// ru;q=0.6" ru weighs 0.6, so index 1 is chosen even though en comes first. "ru;q=0" marks ru as
// unwanted, so fallback 0 stands.
TEST(WebText, AcceptLanguageChoosesOneOfTheTwo) {
    std::vector<logger::WebLanguage> languages(2);
    languages[0].code = "en";
    languages[1].code = "ru";
    const struct {
        const char* header;
        size_t fallback, chosen;
    } cases[] = {{"", 1, 1},
                 {"ru-RU,ru;q=0.9,en-US;q=0.8,en;q=0.7", 0, 1},
                 {"de-DE,de;q=0.9,en;q=0.5", 1, 0},
                 {"de-DE,fr;q=0.9", 1, 1},
                 {"en;q=0.4, ru;q=0.6", 0, 1},
                 {"RU", 0, 1},
                 {"ru;q=0", 0, 0},
                 {"english", 1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(logger::ChooseLanguage(c.header, languages, c.fallback), c.chosen) << c.header;
}

// Reads the shipped Language folder. English is index 0 and Russian index 1. Both page tables must
// have the same size, and every English key must have a Russian text that differs from the English
// one.
TEST(WebText, BothLanguagesHaveEveryTextOfThePage) {
    std::vector<logger::WebLanguage> languages;
    std::string error;
    ASSERT_TRUE(logger::CaptureWebLanguages(std::string(ATS_SOURCE_DIR) + "/Language", languages, error))
        << error;
    ASSERT_EQ(languages.size(), 2u);
    ASSERT_EQ(languages[0].page.size(), languages[1].page.size());
    for (const auto& [key, english] : languages[0].page) {
        const std::string russian = languages[1].Get(key);
        EXPECT_NE(russian, english) << key << ": the Russian page shows English";
    }
    EXPECT_EQ(languages[1].Get("WEB_TITLE"), "Парк АВР");
}

// An auth_file path in [http] is read along with the configuration. A good file gives one user and
// makes NeedsLogin true, even with listen on 0.0.0.0. A plain-text password, or a file that does
// not exist, makes the whole load fail, and the error names the path and the line.
TEST(LoggerConfigHttp, TheAuthFileIsReadWithTheConfiguration) {
    TempDir dir;
    const std::string line = logger::MakeAuthLine("ops", "pw");
    WriteFile(dir.Folder() + "users", line + "\n");
    WriteFile(dir.Folder() + "bad-users", "ops:plain\n");
    const std::string controller = TcpController("a", 1502, 1, 300, dir.Folder() + "a");
    // The lambda rewrites the same l.toml on each call, changing only auth_file. The controller
    // section stays the same.
    const auto load = [&](const std::string& auth) {
        WriteFile(dir.Folder() + "l.toml",
                  "[http]\nlisten = \"0.0.0.0:9105\"\nauth_file = \"" + auth + "\"\n\n" + controller);
        return logger::LoadConfigFile(dir.Folder() + "l.toml", std::string(ATS_SOURCE_DIR) + "/Language");
    };
    auto r = load(dir.Folder() + "users");
    ASSERT_TRUE(r.Ok()) << r.errors.front();
    ASSERT_EQ(r.config.http.users.size(), 1u);
    EXPECT_EQ(r.config.http.users[0].name, "ops");
    EXPECT_TRUE(r.config.http.NeedsLogin());
    r = load(dir.Folder() + "bad-users");
    ASSERT_FALSE(r.Ok());
    EXPECT_NE(r.errors[0].find("auth_file " + dir.Folder() + "bad-users: line 1"), std::string::npos)
        << r.errors[0];
    r = load(dir.Folder() + "missing");
    ASSERT_FALSE(r.Ok());
    EXPECT_NE(r.errors[0].find("cannot be read"), std::string::npos) << r.errors[0];
}

namespace {

// ats-logger serving [http] on a free loopback port, for the controllers given.
struct WebLogger {
    // Starts ats-logger on a free loopback port with the given extra [http] lines and controller
    // sections. Its stdout goes to /dev/null and its stderr to web.err. up is true only if the
    // process started and the port accepted a connection within WaitFor, so each test checks up
    // before making requests.
    WebLogger(TempDir& dir, const std::string& httpExtra, const std::string& controllers) {
        port = FreePort();
        const std::string config = dir.Folder() + "web.toml";
        WriteFile(config, "[http]\nlisten = \"127.0.0.1:" + std::to_string(port) + "\"\n" + httpExtra + "\n" +
                              controllers);
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{std::string(ATS_BIN_DIR) + "/ats-logger", "--config", config},
            "/dev/null", dir.Folder() + "web.err");
        up = process->Started() && WaitFor([this] { return Accepts(port); });
    }
    std::string Stderr() const { return process->Stderr(); }
    int port = 0;
    bool up = false;
    std::unique_ptr<ChildProcess> process;
};

}  // namespace

// The JSON carries what the controllers serve: their worst phases, the source
// of the load, the alarms in words of the language asked for, and link health.
TEST(LoggerWeb, TheApiTellsWhatTheControllersServe) {
    // Each simulator is served with the number given to ServeTcp (210 and 310), and the voltages
    // expected below follow from it. b-2 is configured before a-1, so the API's order must come
    // from the names.
    TempDir dir;
    atssim::SimController simA, simB;
    const int portA = ServeTcp(simA, 210), portB = ServeTcp(simB, 310);
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    WebLogger logger(dir, "language = \"russian\"\n",
                     TcpController("b-2", portB, 1, 300, dir.Folder() + "b") +
                         TcpController("a-1", portA, 1, 300, dir.Folder() + "a"));
    ASSERT_TRUE(logger.up) << logger.Stderr();
    QJsonObject all;
    // Polls until both controllers are online with inputs and a-1 has made at least one request.
    // Only then are the figures stable enough to compare. all keeps the last reply.
    ASSERT_TRUE(WaitFor([&] {
        all = Json(Get(logger.port, "/api/v1/controllers").body);
        const QJsonArray list = all["controllers"].toArray();
        return list.size() == 2 && list[0].toObject()["online"].toBool() &&
               list[1].toObject()["online"].toBool() && !list[0].toObject()["inputs"].toArray().isEmpty() &&
               !list[1].toObject()["inputs"].toArray().isEmpty() &&
               list[0].toObject()["link"].toObject()["requests"].toInt() > 0;
    })) << logger.Stderr();
    const QJsonArray list = all["controllers"].toArray();
    const QJsonObject a = list[0].toObject(), b = list[1].toObject();
    EXPECT_EQ(a["name"].toString(), "a-1") << "sorted by name";
    EXPECT_EQ(b["name"].toString(), "b-2");
    // Phases of input 1 are registers 11, 13, 15 (base, +2, +4); of input 2, 12, 14, 16.
    EXPECT_EQ(a["inputs"][0]["worst_phase_volts"].toInt(), 210);
    EXPECT_EQ(a["inputs"][1]["worst_phase_volts"].toInt(), 211);
    EXPECT_EQ(b["inputs"][0]["worst_phase_volts"].toInt(), 310);
    EXPECT_EQ(a["source"].toString(), "input1");
    // The Russian text comes from language = "russian" in [http], because this request carries no
    // Accept-Language.
    EXPECT_EQ(a["source_text"].toString(), QString::fromUtf8("Ввод 1")) << "the [http] language";
    ASSERT_EQ(a["alarms"].toArray().size(), 1);
    EXPECT_EQ(a["alarms"][0]["key"].toString(), "in1_voltage_high");
    EXPECT_GT(a["link"]["success_rate"].toDouble(), 0.99);
    EXPECT_GT(a["link"]["requests"].toInt(), 0);

    // The browser's language wins over the configured one.
    const QJsonObject en =
        Json(Get(logger.port, "/api/v1/controllers/a-1", "Accept-Language: en-GB,en;q=0.9\r\n").body);
    EXPECT_EQ(en["source_text"].toString(), "Input 1");
    EXPECT_EQ(en["firmware"].toInt(), 23);
    EXPECT_EQ(en["values"]["in1_u_l2"]["value"].toInt(), 212);
    EXPECT_EQ(en["values"]["battery_voltage"]["unit"].toString(), "V");

    // Events and the chart of the day files: the alarm raised since the start.
    const QJsonObject events = Json(Get(logger.port, "/api/v1/controllers/a-1/events").body);
    EXPECT_EQ(events["days_read"].toInt(), 1);
    bool alarm = false;
    for (const QJsonValue e : events["events"].toArray())
        alarm = alarm || (e["kind"].toString() == "alarm" && e["end"].isNull() &&
                          e["detail"].toString() == QString::fromUtf8("Ввод 1: Напряжение выше нормы"));
    EXPECT_TRUE(alarm) << Get(logger.port, "/api/v1/controllers/a-1/events").body;
    // The chart holds 1440 per-minute entries, null where nothing was logged. latest must land on
    // one of the last two indexes, so the end of the array is the most recent minute.
    const QJsonObject chart = Json(Get(logger.port, "/api/v1/controllers/a-1/chart").body);
    ASSERT_EQ(chart["input1"].toArray().size(), 1440);
    // The latest minute logged (the one going on may not have begun yet).
    int latest = 1439;
    while (latest > 0 && chart["input1"][latest].isNull()) --latest;
    EXPECT_EQ(chart["input1"][latest].toInt(), 210);
    EXPECT_EQ(chart["input2"][latest].toInt(), 211);
    // The source chart codes input 1 as 1, matching a["source"] == "input1" above.
    EXPECT_EQ(chart["source"][latest].toInt(), 1);
    EXPECT_GE(latest, 1438);

    // The page names the controller it shows, and only a known one.
    EXPECT_EQ(Get(logger.port, "/c/a-1").status, 200);
    EXPECT_EQ(Get(logger.port, "/c/nobody").status, 404);
    EXPECT_EQ(Get(logger.port, "/api/v1/controllers/nobody").status, 404);
}

// Read-only, nothing from disk, limits on what a request may be.
TEST(LoggerWeb, RequestsNoBrowserSendsAreRefused) {
    // Traversal attempts, raw and percent-encoded, in the static, page and API paths, give 404. A
    // NUL byte gives 400. Events ranges that are impossible, reversed, or about two months long
    // give 400, while one month passes. Methods other than GET and HEAD give 405, a 20000-byte
    // header gives 431, and /index.html is not served.
    TempDir dir;
    atssim::SimController sim;
    const int port = ServeTcp(sim, 150);
    ASSERT_GT(port, 0);
    WebLogger logger(dir, "", TcpController("a", port, 1, 300, dir.Folder() + "a"));
    ASSERT_TRUE(logger.up) << logger.Stderr();
    const struct {
        const char* method;
        std::string target;
        std::string headers;
        int status;
    } cases[] = {
        {"GET", "/", "", 200},
        {"GET", "/static/fleet.js", "", 200},
        {"GET", "/../../etc/passwd", "", 404},
        {"GET", "/static/%2e%2e/%2e%2e/etc/passwd", "", 404},
        {"GET", "/static/..%2f..%2fetc%2fpasswd", "", 404},
        {"GET", "/c/..%2f..%2fetc", "", 404},
        {"GET", "/api/v1/controllers/a/../../../../etc/passwd", "", 404},
        {"GET", "/%00", "", 400},
        {"GET", "/api/v1/controllers/a/events?from=2026-01-01&to=2026-03-01", "", 400},
        {"GET", "/api/v1/controllers/a/events?from=2026-02-30", "", 400},
        {"GET", "/api/v1/controllers/a/events?from=2026-03-02&to=2026-03-01", "", 400},
        {"GET", "/api/v1/controllers/a/events?from=2026-01-01&to=2026-01-31", "", 200},
        {"POST", "/api/v1/controllers", "Content-Length: 0\r\n", 405},
        {"PUT", "/", "", 405},
        {"DELETE", "/api/v1/controllers/a", "", 405},
        {"GET", "/", "X-Big: " + std::string(20000, 'x') + "\r\n", 431},
        {"GET", "/index.html", "", 404},
        {"GET", "/metrics", "", 200},
    };
    // Each 405 must name the allowed methods. Each 200 other than /metrics must carry the CSP and
    // nosniff headers. No body may contain "root:", which any copy of the system password file
    // would.
    for (const auto& c : cases) {
        const Reply r = Get(logger.port, c.target, c.headers, c.method);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target.substr(0, 80) << "\n" << r.head;
        if (c.status == 405) {
            EXPECT_NE(r.head.find("Allow: GET, HEAD"), std::string::npos) << r.head;
        }
        if (c.status == 200 && c.target != "/metrics") {
            EXPECT_NE(r.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos)
                << r.head;
            EXPECT_NE(r.head.find("X-Content-Type-Options: nosniff"), std::string::npos) << r.head;
        }
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << "a file from disk: " << c.target;
    }
    // HEAD answers like GET but with no body.
    const Reply head = Get(logger.port, "/", "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
}

// With an auth_file the page and the API want one of its users; /metrics
// stays open as Prometheus set-ups expect it.
TEST(LoggerWeb, OnlyUsersOfTheAuthFileSeeThePage) {
    // The same four targets, which cover the page, the API, the controller page and a static file,
    // are tried with no credentials, a wrong password, an unknown user and the right pair. Only
    // the right pair gets 200. /metrics is checked without any credentials.
    TempDir dir;
    atssim::SimController sim;
    const int port = ServeTcp(sim, 150);
    ASSERT_GT(port, 0);
    WriteFile(dir.Folder() + "users", logger::MakeAuthLine("ops", "s3cret pass") + "\n");
    WebLogger logger(dir, "auth_file = \"" + dir.Folder() + "users\"\n",
                     TcpController("a", port, 1, 300, dir.Folder() + "a"));
    ASSERT_TRUE(logger.up) << logger.Stderr();
    for (const std::string target : {"/", "/api/v1/controllers", "/c/a", "/static/fleet.js"}) {
        const Reply none = Get(logger.port, target);
        EXPECT_EQ(none.status, 401) << target;
        EXPECT_NE(none.head.find("WWW-Authenticate: Basic realm=\"ats-logger\""), std::string::npos)
            << none.head;
        EXPECT_EQ(Get(logger.port, target, Basic("ops:wrong")).status, 401) << target;
        EXPECT_EQ(Get(logger.port, target, Basic("nobody:s3cret pass")).status, 401) << target;
        EXPECT_EQ(Get(logger.port, target, Basic("ops:s3cret pass")).status, 200) << target;
    }
    EXPECT_EQ(Get(logger.port, "/metrics").status, 200);
}

// A page for the whole network without users is refused before anything
// listens; the older [prometheus] name is not.
TEST(LoggerWeb, ThePageBeyondLoopbackWithoutUsersIsRefusedAtStart) {
    // check runs ats-logger with --check on a freshly written c.toml and returns its exit code and
    // stderr.
    TempDir dir;
    const std::string controller = TcpController("a", 1502, 1, 300, dir.Folder() + "a");
    const auto check = [&](const std::string& section) {
        WriteFile(dir.Folder() + "c.toml", section + "\n" + controller);
        ChildProcess p(
            {std::string(ATS_BIN_DIR) + "/ats-logger", "--config", dir.Folder() + "c.toml", "--check"},
            "/dev/null", dir.Folder() + "check.err");
        const int rc = p.Wait();
        return std::make_pair(rc, p.Stderr());
    };
    auto [rc, said] = check("[http]\nlisten = \"0.0.0.0:9105\"\n");
    EXPECT_EQ(rc, 2);
    EXPECT_NE(said.find("c.toml:2: listen 0.0.0.0:9105 is not a loopback address"), std::string::npos)
        << said;
    std::tie(rc, said) = check("[http]\nlisten = \"0.0.0.0:9105\"\nallow_anonymous = true\n");
    EXPECT_EQ(rc, 0) << said;
    std::tie(rc, said) = check("[prometheus]\nlisten = \"0.0.0.0:9105\"\n");
    EXPECT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("/metrics is served there as before"), std::string::npos) << said;
}
