#pragma once
// Prometheus metrics: the current values of every controller as gauges with a
// controller label, counters of records, failed cycles and reconnects, and the
// poll cycle time, the outcomes and response times of the Modbus requests,
// in the text exposition format; served over HTTP.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/HttpServer.h"
#include "logger/LinkWorker.h"
#include "logger/ModbusTally.h"
#include "viewer/core/Events.h"

namespace logger {

// The last whole cycle of one controller, kept for the next scrape.
class MetricsObserver final : public IControllerObserver {
public:
    struct Values {
        bool online = false;
        bool hasRecord = false;
        LogFormat::LogRecord record;
        uint32_t contactors = 0;  // bits 1-3: voltage at the contactor output L1-L3
        uint32_t firmware = 0;
    };
    void OnState(const LocalTime& t, int64_t epochSecond, const LinkState& state,
                 const LogFormat::LogRecord& record) override;
    void OnAvailability(bool online) override;
    Values Get() const;

private:
    mutable std::mutex m_mutex;
    Values m_values;
};

struct ControllerMetrics {
    std::string name;
    MetricsObserver::Values values;
    uint64_t records = 0;
    uint64_t failedCycles = 0;
    uint64_t reconnects = 0;
    uint32_t lastCycleUs = 0;
    ModbusFigures modbus;
    bool hasEvents = false;  // events are watched
    std::array<uint64_t, qmp::kEventKindCount> events{};
};

// The exposition text (version 0.0.4) for these controllers.
std::string RenderMetrics(const std::vector<ControllerMetrics>& controllers);

// Serves GET /metrics on address "A.B.C.D:PORT"; collect is called on the
// server's thread for each scrape. Slow or idle clients cannot keep a scrape
// out (see HttpServer).
class MetricsServer {
public:
    using Collect = std::function<std::vector<ControllerMetrics>()>;
    // other, when given, answers every path but /metrics.
    MetricsServer(std::string listen, Collect collect, IMessageSink& messages,
                  HttpServer::Handler other = nullptr);
    ~MetricsServer() = default;  // stops serving
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // False (with a message) when the address cannot be served.
    bool Start();

private:
    HttpReply Handle(const HttpRequest& request) const;

    std::string m_listen;
    Collect m_collect;
    IMessageSink& m_messages;
    HttpServer::Handler m_other;
    std::unique_ptr<HttpServer> m_server;
};

}  // namespace logger
