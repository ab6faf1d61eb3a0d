/*
 * Serves HTTP on one background thread, with one request per connection and every socket
 * non-blocking. Start binds an IPv4 listener, makes an eventfd for stopping and runs Run. Run
 * closes expired connections, polls the eventfd, the listener and each connection, and dispatches
 * to Read, Write and Accept. A connection moves Head, then Reply, then Drain. Read gathers the
 * head up to a blank line, and Answer parses the request line and two headers and calls the
 * handler. It builds a whole response with "Connection: close", and Write sends it, shuts down the
 * send side and lingers briefly. HttpLimits caps connections per client and in total, the head's
 * size, and the time spent waiting for the head and for the whole exchange.
 */
#include "logger/HttpServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

namespace logger {

namespace {

using Clock = std::chrono::steady_clock;

// Any status not listed reads "Internal Server Error", both in the status line and in Error
// bodies.
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Internal Server Error";
    }
}

// "Wed, 16 Dec 2026 23:30:15 GMT", whatever the locale.
std::string HttpDate() {
    // Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January).
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = ::time(nullptr);
    tm t{};
    ::gmtime_r(&now, &t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
                  kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// -1 marks a character that is not a hex digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a request target: decoded, without query, with "." and ".."
// resolved (".." stops at the root). False for a target no endpoint can mean
// (not a path, a bad escape, a NUL).
bool TargetPath(const std::string& target, std::string& path) {
    if (target.empty() || target[0] != '/') return false;
    // Query and fragment are cut off before decoding, so an encoded "?" stays part of the path.
    const std::string raw = target.substr(0, target.find_first_of("?#"));
    std::string decoded;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            decoded += raw[i];
            continue;
        }
        // An escape needs two more characters, so a trailing "%4" fails. "%41" decodes to 'A', and
        // %00 is refused. An encoded "/" becomes a real separator below.
        const int hi = i + 2 < raw.size() ? HexDigit(raw[i + 1]) : -1;
        const int lo = hi >= 0 ? HexDigit(raw[i + 2]) : -1;
        if (lo < 0 || (hi == 0 && lo == 0)) return false;
        decoded += char(hi * 16 + lo);
        i += 2;
    }
    std::vector<std::string> segments;
    bool folder = false;  // ends in "/.", "/.." (or "/", an empty last segment)
    // Each segment between slashes: "." is dropped, ".." pops a segment, and empty segments are
    // kept. "/a/b/../c/." gives segments a and c with folder set, so the path is "/a/c/", and
    // "/.." gives "/".
    for (size_t at = 1;;) {
        const size_t slash = decoded.find('/', at);
        const std::string segment = decoded.substr(at, slash == std::string::npos ? slash : slash - at);
        folder = segment == "." || segment == "..";
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    path.clear();
    for (const auto& s : segments) path += "/" + s;
    // An empty path becomes "/". A path ending in "/" comes out right because its empty last
    // segment adds "/" itself.
    if (path.empty() || folder) path += "/";
    return true;
}

// The value of header name (case-insensitive) in a request head; the first
// one when sent twice.
std::string HeaderValue(const std::string& head, const char* name) {
    const size_t length = std::strlen(name);
    // Only text right after a newline is tried, so the request line never matches. The size check
    // keeps head[at+1+length] in range, and the colon must follow the name directly.
    for (size_t at = head.find('\n'); at != std::string::npos; at = head.find('\n', at + 1)) {
        if (head.size() - at - 1 < length + 1 || ::strncasecmp(head.c_str() + at + 1, name, length) != 0 ||
            head[at + 1 + length] != ':')
            continue;
        // Skips the newline, the name and the colon; the value runs to the end of the line and is
        // trimmed of spaces and tabs.
        const size_t from = at + 2 + length;
        const size_t to = head.find_first_of("\r\n", from);
        const std::string value = head.substr(from, to == std::string::npos ? to : to - from);
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t");
        return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return "";
}

}  // namespace

// Deadlines are absolute. Reset by Answer and cut by Write, they decide when Run closes the
// connection.
struct HttpServer::Connection {
    enum class Phase { Head, Reply, Drain };
    int fd = -1;
    in_addr_t client = 0;
    Clock::time_point accepted;
    Clock::time_point deadline;
    Phase phase = Phase::Head;
    std::string in;
    std::string out;
    size_t sent = 0;

    bool Open() const { return fd >= 0; }
    // A connection still waiting for its head, or done and lingering, may
    // give way to a new one; one being answered finishes.
    bool MayGiveWay() const { return fd >= 0 && phase != Phase::Reply; }
    // Can be called more than once. fd -1 makes Run's erase_if drop the connection on its next
    // pass.
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// A plain text body such as "Error 404: Not Found", followed by the detail on its own line.
HttpReply HttpReply::Error(int status, const std::string& detail) {
    return {status, "text/plain; charset=utf-8",
            "Error " + std::to_string(status) + ": " + Reason(status) + "\n" + detail};
}

HttpServer::HttpServer(Handler handler, HttpLimits limits)
    : m_handler(std::move(handler)), m_limits(limits) {}

// The eventfd write makes poll return with fds[0] set, so Run returns before the join. Sockets are
// closed only after that, so the thread never uses a closed fd.
HttpServer::~HttpServer() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    for (auto& c : m_connections) c.Close();
    if (m_listenFd >= 0) ::close(m_listenFd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

bool HttpServer::Start(const std::string& listen, std::string& error) {
    // "address:port", split at the last colon, IPv4 only. atoi gives 0 for a port that is not a
    // number, and the uint16_t cast wraps 65536 to 0; port 0 lets the kernel pick one.
    const size_t colon = listen.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (colon == std::string::npos ||
        ::inet_pton(AF_INET, listen.substr(0, colon).c_str(), &address.sin_addr) != 1) {
        error = "not an address";
        return false;
    }
    address.sin_port = htons(uint16_t(std::atoi(listen.c_str() + colon + 1)));
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_REUSEADDR lets a restart bind again while old connections are still in TIME_WAIT.
    if (m_listenFd < 0 || ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 128) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // A descriptor opened before a failure here stays open until the destructor closes it.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        error = std::strerror(errno);
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void HttpServer::Run() {
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        for (auto& c : m_connections)
            if (c.Open() && now >= c.deadline) c.Close();
        // Closed connections leave only here. Until then the list stays index-aligned with fds,
        // where connection i is fds[i + 2].
        std::erase_if(m_connections, [](const Connection& c) { return !c.Open(); });

        fds.assign({{m_wakeFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}});
        auto next = Clock::time_point::max();
        for (const auto& c : m_connections) {
            fds.push_back({c.fd, short(c.phase == Connection::Phase::Reply ? POLLOUT : POLLIN), 0});
            next = std::min(next, c.deadline);
        }
        int timeoutMs = -1;  // nothing open: only a new connection or the stop wakes it
        if (next != Clock::time_point::max()) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
            // Rounding up keeps poll from waking just before a deadline and spinning. The clamp
            // keeps a passed deadline at 0.
            timeoutMs = int(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
        }
        // A failed poll, such as one interrupted by a signal, just goes round again.
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) continue;
        // The eventfd is never read, so once it is signalled it stays readable and the loop ends.
        if (fds[0].revents) return;
        // Connections first: accepting appends to the list the poll set mirrors.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // Read or Write may close c, but it stays in the list until the next pass, so later
            // indexes still match.
            Connection& c = m_connections[i - 2];
            if (c.phase == Connection::Phase::Reply)
                Write(c);
            else
                Read(c);
        }
        if (fds[1].revents) Accept(Clock::now());
    }
}

void HttpServer::Accept(Clock::time_point now) {
    // A bounded number at a time, so a flood cannot keep the others waiting.
    for (int n = 0; n < m_limits.total; ++n) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // A client turned away is closed at once with no reply.
        if (!MakeRoom(peer.sin_addr.s_addr)) {
            ::close(fd);
            continue;
        }
        Connection c;
        c.fd = fd;
        c.client = peer.sin_addr.s_addr;
        c.accepted = now;
        c.deadline = now + m_limits.headTimeout;
        m_connections.push_back(std::move(c));
    }
}

// Room for one more connection of client: the oldest connection that may
// give way does, first of that client, then of anyone. False when every
// connection in the way is being answered.
bool HttpServer::MakeRoom(in_addr_t client) {
    // Counts the open connections that match. Under the limit there is room; otherwise the oldest
    // that may give way is closed. For example, with perClient 2 and a client holding one
    // connection being answered and one waiting for its head, the waiting one goes. The total
    // check then counts one fewer.
    const auto makeRoom = [this](int limit, auto&& counts) {
        Connection* oldest = nullptr;
        int n = 0;
        for (auto& c : m_connections) {
            if (!c.Open() || !counts(c)) continue;
            ++n;
            if (c.MayGiveWay() && (!oldest || c.accepted < oldest->accepted)) oldest = &c;
        }
        if (n < limit) return true;
        if (!oldest) return false;
        oldest->Close();
        return true;
    };
    return makeRoom(m_limits.perClient, [client](const Connection& c) { return c.client == client; }) &&
           makeRoom(m_limits.total, [](const Connection&) { return true; });
}

void HttpServer::Read(Connection& c) {
    char buf[4096];
    // A bounded number of reads, so a client sending without end cannot hold the thread.
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        // EOF, or any error other than would-block or EINTR, ends the connection. EINTR is treated
        // like would-block and waits for the next poll.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            c.Close();
            return;
        }
        if (n < 0) return;
        // Once answered, whatever else the client sends is read and dropped,
        // so closing does not reset the connection under the reply.
        if (c.phase == Connection::Phase::Drain) continue;
        c.in.append(buf, size_t(n));
        // A bare "\n\n" is accepted too. The head passed on leaves out the blank line, and
        // anything after it is ignored.
        size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) end = c.in.find("\n\n");
        // A head that ends at or past maxHeadBytes is not answered here; the size check below
        // turns it into a 431.
        if (end != std::string::npos && end < m_limits.maxHeadBytes) {
            Answer(c, c.in.substr(0, end));
            return;
        }
        if (c.in.size() >= m_limits.maxHeadBytes) {
            c.in.clear();
            // An empty head tells Answer to reply 431.
            Answer(c, "");
            return;
        }
    }
}

void HttpServer::Answer(Connection& c, const std::string& head) {
    HttpRequest request;
    HttpReply reply;
    const std::string line = head.substr(0, head.find_first_of("\r\n"));
    // Method, target and version come from the first and last spaces, so a line with only one
    // space is refused.
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (head.empty()) {
        reply =
            HttpReply::Error(431, "request head over " + std::to_string(m_limits.maxHeadBytes) + " bytes");
    } else if (sp1 == std::string::npos || sp1 == sp2 || line.compare(sp2 + 1, 7, "HTTP/1.") != 0 ||
               !TargetPath(line.substr(sp1 + 1, sp2 - sp1 - 1), request.path)) {
        reply = HttpReply::Error(400, "Bad Request");
    } else {
        request.method = line.substr(0, sp1);
        const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        // The query is passed raw, still percent-encoded, without any fragment.
        if (const size_t q = target.find('?'); q != std::string::npos) {
            const size_t hash = target.find('#', q);
            request.query = target.substr(q + 1, hash == std::string::npos ? hash : hash - q - 1);
        }
        request.authorization = HeaderValue(head, "Authorization");
        request.acceptLanguage = HeaderValue(head, "Accept-Language");
        try {
            // A handler exception becomes a 500 whose detail is the exception's message.
            reply = m_handler(request);
        } catch (const std::exception& e) {
            reply = HttpReply::Error(500, e.what());
        }
    }
    // A 1.0 client is answered in 1.0, as it asked.
    const bool http10 = line.compare(sp2 + 1, std::string::npos, "HTTP/1.0") == 0;
    // Content-Length is the body's size even for HEAD, where the body itself is left out.
    c.out = std::string(http10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(reply.status) + " " +
            Reason(reply.status) +
            "\r\nCache-Control: no-cache, no-store, must-revalidate, private, max-age=0\r\n"
            "Expires: 0\r\nPragma: no-cache\r\nContent-Type: " +
            reply.contentType + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
            "\r\nDate: " + HttpDate() + "\r\nConnection: close\r\n";
    // Each extra header must already be a whole "Name: value" line.
    for (const std::string& h : reply.headers) c.out += h + "\r\n";
    c.out += "\r\n";
    if (request.method != "HEAD") c.out += reply.body;
    c.in.clear();
    c.phase = Connection::Phase::Reply;
    // The whole exchange is timed from accept, not from the answer.
    c.deadline = c.accepted + m_limits.totalTimeout;
    // Writing at once often sends the whole reply without waiting for POLLOUT.
    Write(c);
}

void HttpServer::Write(Connection& c) {
    while (c.sent < c.out.size()) {
        // MSG_NOSIGNAL makes a peer that has gone away give an error instead of SIGPIPE. A partial
        // send loops, and would-block waits for the next POLLOUT.
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {
            c.Close();
            return;
        }
        c.sent += size_t(n);
    }
    // Done: the client sees the end, and gets a moment to close its side.
    ::shutdown(c.fd, SHUT_WR);
    c.out.clear();
    c.phase = Connection::Phase::Drain;
    // Lingers at most one second, or less when the total deadline is sooner. Read closes the
    // connection when the client closes, and otherwise Run closes it at the deadline.
    c.deadline = std::min(c.deadline, Clock::now() + std::chrono::seconds(1));
}

}  // namespace logger
