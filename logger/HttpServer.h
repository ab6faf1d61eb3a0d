#pragma once
// A small HTTP/1.x server for a few fixed GET endpoints, on one thread that
// waits on every connection at once. No client can hold it: a request head
// must arrive whole within a deadline, each client address has a bounded
// number of connections (its oldest unfinished one gives way to a new one),
// the server a bounded total, and replies are written without blocking. It
// serves no files: what a path means is up to the handler alone.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace logger {

struct HttpLimits {
    std::chrono::milliseconds headTimeout{5000};    // from accept to the end of the request head
    std::chrono::milliseconds totalTimeout{10000};  // from accept to the last byte of the reply
    size_t maxHeadBytes = 16384;
    int perClient = 8;  // connections of one client address
    int total = 64;
};

struct HttpRequest {
    std::string method;
    std::string path;   // decoded, without the query, "." and ".." resolved
    std::string query;  // as sent, after the '?'
    // The headers the handlers read (empty when not sent).
    std::string authorization;
    std::string acceptLanguage;
};

struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    // More header lines, "Name: value" each, without the line end.
    std::vector<std::string> headers = {};
    // A body of "Error N: REASON\nDETAIL", as the error pages always read.
    static HttpReply Error(int status, const std::string& detail);
};

class HttpServer {
public:
    // Called on the server's thread for each whole request.
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    HttpServer(Handler handler, HttpLimits limits = {});
    ~HttpServer();  // stops serving, every connection closed
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on "A.B.C.D:PORT" and starts the thread; false with error set
    // when the address cannot be served.
    bool Start(const std::string& listen, std::string& error);

private:
    struct Connection;
    void Run();
    void Accept(std::chrono::steady_clock::time_point now);
    bool MakeRoom(in_addr_t client);
    void Read(Connection& c);
    void Answer(Connection& c, const std::string& head);
    void Write(Connection& c);

    Handler m_handler;
    HttpLimits m_limits;
    int m_listenFd = -1;
    int m_wakeFd = -1;  // an eventfd: written once to stop the thread
    std::vector<Connection> m_connections;
    std::thread m_thread;
};

}  // namespace logger
