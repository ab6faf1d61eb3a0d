// The metrics listener under slow and idle clients: a slowloris of twenty
// connections does not keep a scrape out, a request head that never ends is
// cut off, one client address cannot take every connection, and the replies
// (status, headers, which paths mean /metrics) are what scrapers already see.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "LogTestUtil.h"
#include "LoggerTestUtil.h"
#include "logger/HttpServer.h"
#include "logger/Metrics.h"

using namespace loggertest;

namespace {

// Collects the server's messages. One mutex guards the text, so Message and Text may be called
// from different threads.
class QuietSink final : public logger::IMessageSink {
public:
    void Message(logger::Severity, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += text + "\n";
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

// A loopback connection to port from the address from (127.x.y.z); -1 on failure.
int Connect(int port, const char* from = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A 10-second receive timeout, so a read in Exchange returns instead of blocking forever on a
    // server that never closes.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends back for request, to its end ("" on failure).
std::string Exchange(int port, const std::string& request, const char* from = "127.0.0.1") {
    const int fd = Connect(port, from);
    if (fd < 0) return "";
    std::string reply;
    // The reply is read until the server closes, an error occurs, or the receive timeout ends it.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, size_t(n));
    }
    ::close(fd);
    return reply;
}

// The status of a reply in HTTP/1.1 or 1.0, 0 for none.
int StatusOf(const std::string& reply) {
    const bool http1 = reply.rfind("HTTP/1.1 ", 0) == 0 || reply.rfind("HTTP/1.0 ", 0) == 0;
    // The number starts at offset 9, right after "HTTP/1.x ".
    return http1 ? std::atoi(reply.c_str() + 9) : 0;
}

// True once the server has closed fd (without waiting).
bool ClosedByServer(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout means nothing readable yet, so the connection is counted as still open.
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    // recv giving 0 (end of stream) or an error means closed. Data waiting to be read, such as a
    // reply, counts as open.
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Connections that send a request line and then one header line a second,
// never ending the head; each one the server drops is opened again, as a
// slowloris does. Stops when told, or after a bound.
class Slowloris {
public:
    // The thread starts at once. Every fd starts at -1, so the first round connects them all.
    Slowloris(int port, int connections) : m_port(port), m_fds(size_t(connections), -1) {
        m_thread = std::thread([this] { Run(); });
    }
    // m_stop ends Run within about 100 ms. The fds are closed only after the join, so Run cannot
    // use a closed one.
    ~Slowloris() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            if (fd >= 0) ::close(fd);
    }
    // Rounds in which every connection was open and sent a line.
    int Rounds() const { return m_rounds.load(); }
    // Turns false when Run returns, which happens on stop or after the 40-second bound.
    bool Running() const { return !m_done.load(); }

private:
    void Run() {
        const auto end = Clock::now() + std::chrono::seconds(40);
        for (int line = 0; !m_stop && Clock::now() < end; ++line) {
            bool all = true;
            for (int& fd : m_fds) {
                // A connection the server closed is dropped here and opened again on the next
                // line.
                if (fd >= 0 && ClosedByServer(fd)) {
                    ::close(fd);
                    fd = -1;
                }
                // A new connection sends the request line before its first header.
                if (fd < 0 && (fd = Connect(m_port)) >= 0 && !Send(fd, "GET /metrics HTTP/1.1\r\n")) fd = -1;
                // The round counts only if every connection was open and took its header line.
                all &= fd >= 0 && Send(fd, "X-Line-" + std::to_string(line) + ": slow\r\n");
            }
            if (all) ++m_rounds;
            // About one header line per second, slept in 100 ms steps so that a stop is seen
            // quickly.
            for (int i = 0; i < 10 && !m_stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        m_done = true;
    }
    static bool Send(int fd, const std::string& text) {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }

    int m_port;
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false}, m_done{false};
    std::atomic<int> m_rounds{0};
    std::thread m_thread;
};

// records of 7 is the value the scrape test looks for in ats_records_total.
logger::ControllerMetrics Controller(const std::string& name) {
    logger::ControllerMetrics c;
    c.name = name;
    c.records = 7;
    return c;
}

// A metrics server on a free loopback port.
class MetricsHttp : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = FreePort();
        ASSERT_GT(m_port, 0);
        // The callback gives the server its one controller "a" each time it renders the metrics.
        m_server = std::make_unique<logger::MetricsServer>(
            "127.0.0.1:" + std::to_string(m_port), [] { return std::vector{Controller("a")}; }, m_sink);
        ASSERT_TRUE(m_server->Start()) << m_sink.Text();
    }
    int m_port = -1;
    QuietSink m_sink;
    std::unique_ptr<logger::MetricsServer> m_server;
};

TEST_F(MetricsHttp, ScrapeGoesThroughTwentySlowClients) {
    Slowloris slow(m_port, 20);
    // Two full rounds mean all twenty slow connections are open and sending before the scrape.
    ASSERT_TRUE(WaitFor([&] { return slow.Rounds() >= 2; }));
    const std::string body = HttpGet(m_port, "/metrics");
    // The slowloris is still within its 40 seconds, so the scrape succeeded while it held its
    // connections.
    EXPECT_TRUE(slow.Running());
    EXPECT_NE(body.find("ats_records_total{controller=\"a\"} 7"), std::string::npos) << body;
}

TEST_F(MetricsHttp, HeadThatNeverEndsIsCutOff) {
    // One connection sends nothing. The other sends a head that never ends, one header line every
    // 200 ms.
    const int idle = Connect(m_port);
    const int dribbling = Connect(m_port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(dribbling, 0);
    ASSERT_EQ(::send(dribbling, "GET /metrics HTTP/1.1\r\n", 23, MSG_NOSIGNAL), 23);
    bool idleClosed = false, dribblingClosed = false;
    EXPECT_TRUE(WaitFor([&] {
        // Once the server has closed the dribbling one, no more is sent on it.
        if (!dribblingClosed) {
            ::send(dribbling, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        idleClosed = idleClosed || ClosedByServer(idle);
        dribblingClosed = dribblingClosed || ClosedByServer(dribbling);
        return idleClosed && dribblingClosed;
    })) << "idle closed "
        << idleClosed << ", dribbling closed " << dribblingClosed;
    ::close(idle);
    ::close(dribbling);
}

struct HttpCase {
    const char* what;
    std::string request;
    int status;
    bool body;  // the metrics text follows
};

class MetricsHttpReplies : public MetricsHttp, public ::testing::WithParamInterface<HttpCase> {};

TEST_P(MetricsHttpReplies, AsScrapersKnowThem) {
    const HttpCase& e = GetParam();
    const std::string reply = Exchange(m_port, e.request);
    EXPECT_EQ(StatusOf(reply), e.status) << e.what << "\n" << reply;
    // The first blank line ends the head. Everything after it is the body.
    const size_t end = reply.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << e.what << "\n" << reply;
    // head keeps the CRLF of its last header, so each header check can require CRLF on both sides.
    const std::string head = reply.substr(0, end + 2), body = reply.substr(end + 4);
    EXPECT_NE(head.find("\r\nCache-Control: no-cache, no-store, must-revalidate, private, max-age=0\r\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << head;
    if (e.body) {
        EXPECT_NE(head.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
                  std::string::npos)
            << head;
        // The length header must match the body as it was read up to the close.
        EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos)
            << head;
        EXPECT_EQ(body, logger::RenderMetrics({Controller("a")}));
    } else {
        // Error replies must not carry metrics.
        EXPECT_EQ(body.find("ats_"), std::string::npos) << e.what << "\n" << body;
    }
}

std::string Get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

// clang-format off
const HttpCase kHttpCases[] = {
    {"metrics", Get("/metrics"), 200, true},
    {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", 200, true},
    {"with a query", Get("/metrics?name[]=x"), 200, true},
    {"escaped letters", Get("/%6detrics"), 200, true},
    {"through a folder and back", Get("/a/../metrics"), 200, true},
    {"through the current folder", Get("/./metrics"), 200, true},
    {"another path", Get("/other"), 404, false},
    {"below metrics", Get("/metrics/x"), 404, false},
    {"the root", Get("/"), 404, false},
    {"POST", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, false},
    {"HEAD", "HEAD /metrics HTTP/1.1\r\n\r\n", 405, false},
    {"above the root", Get("/../etc/passwd"), 404, false},
    {"escaped dots above the root", Get("/%2e%2e/%2e%2e/etc/passwd"), 404, false},
    {"out of metrics and above", Get("/metrics/../../etc/passwd"), 404, false},
    {"above the root back to metrics", Get("/../../metrics"), 200, true},
    {"escaped slash", Get("/..%2fetc%2fpasswd"), 404, false},
    {"NUL", Get("/metrics%00"), 400, false},
    {"not a path", Get("metrics"), 400, false},
    {"no version", "GET /metrics\r\n\r\n", 400, false},
    {"a large head", "GET /metrics HTTP/1.1\r\nCookie: " + std::string(9000, 'x') + "\r\n\r\n", 200, true},
    {"head over 16 KiB", "GET /metrics HTTP/1.1\r\nX-Big: " + std::string(17000, 'x') + "\r\n\r\n", 431, false},
    {"a bad escape", Get("/metrics%zz"), 400, false},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Rows, MetricsHttpReplies, ::testing::ValuesIn(kHttpCases),
                         [](const ::testing::TestParamInfo<HttpCase>& info) {
                             // Parameter names may hold only letters, digits and underscores, so
                             // "HTTP/1.0" becomes "HTTP_1_0".
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The server itself, with limits a test can reach: no head deadline to
// help, so only the connection limits make room.
class HttpLimitsTest : public ::testing::Test {
protected:
    void Start(logger::HttpLimits limits, std::string body = "ok") {
        // Hour-long timeouts, so no deadline closes an idle connection and only the connection
        // limits can.
        limits.headTimeout = std::chrono::hours(1);
        limits.totalTimeout = std::chrono::hours(1);
        m_server = std::make_unique<logger::HttpServer>(
            [body](const logger::HttpRequest&) {
                // Every request gets 200 with the same body, whatever its path.
                return logger::HttpReply{200, "text/plain", body};
            },
            limits);
        m_port = FreePort();
        std::string error;
        ASSERT_TRUE(m_server->Start("127.0.0.1:" + std::to_string(m_port), error)) << error;
    }
    ~HttpLimitsTest() override {
        // Every fd opened is closed, including those the server has already closed.
        for (int fd : m_fds) ::close(fd);
    }
    // Opens n idle connections from the address.
    void Open(int n, const char* from = "127.0.0.1") {
        for (int i = 0; i < n; ++i) {
            m_fds.push_back(Connect(m_port, from));
            ASSERT_GE(m_fds.back(), 0);
        }
    }
    int OpenOnes() const {
        int n = 0;
        // ClosedByServer may consume one byte of data that is waiting, which does not change what
        // it decides.
        for (int fd : m_fds) n += !ClosedByServer(fd);
        return n;
    }
    int m_port = -1;
    std::vector<int> m_fds;
    std::unique_ptr<logger::HttpServer> m_server;
};

TEST_F(HttpLimitsTest, OneClientHoldsItsShareAndGivesWayToANewRequest) {
    logger::HttpLimits limits;
    limits.perClient = 8;
    Start(limits);
    // Thirty idle connections from one address, where the limit is eight.
    Open(30);
    // The oldest gave way to the newer ones.
    ASSERT_TRUE(WaitFor([&] { return OpenOnes() == 8; })) << OpenOnes();
    // The server closed the oldest 22 (30 - 8) of the idle connections, and the newest 8 stay
    // open.
    for (size_t i = 0; i < 22; ++i) EXPECT_TRUE(ClosedByServer(m_fds[i])) << i;
    EXPECT_EQ(StatusOf(Exchange(m_port, Get("/"))), 200);
    // Serving the new request closed one more of the old idle connections, leaving 7.
    EXPECT_TRUE(WaitFor([&] { return OpenOnes() == 7; })) << OpenOnes();
}

TEST_F(HttpLimitsTest, EveryAddressCountsAndTheServerHasATotal) {
    logger::HttpLimits limits;
    limits.perClient = 4;
    limits.total = 10;
    Start(limits);
    // Sixteen connections from four addresses, four each. Only the total of 10 holds them back.
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) Open(4, from);
    ASSERT_TRUE(WaitFor([&] { return OpenOnes() == 10; })) << OpenOnes();
    // A client from a fifth address is still served with all 10 taken.
    EXPECT_EQ(StatusOf(Exchange(m_port, Get("/"), "127.0.0.6")), 200);
}

TEST_F(HttpLimitsTest, AClientThatDoesNotReadHoldsNobodyUp) {
    // A 16 MiB body, too large to go out in one write.
    Start({}, std::string(16 * 1024 * 1024, 'x'));
    // Asks for a large reply and never reads it.
    Open(1);
    // This request is sent and its reply never read.
    ASSERT_EQ(::send(m_fds[0], "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    const std::string reply = Exchange(m_port, Get("/"));
    EXPECT_EQ(StatusOf(reply), 200);
    // The full body of 16 * 1024 * 1024 = 16777216 bytes reaches the second client.
    EXPECT_EQ(reply.size() - reply.find("\r\n\r\n") - 4, 16u * 1024 * 1024);
}

}  // namespace
