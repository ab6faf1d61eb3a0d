#pragma once
// The running service: a worker per link, built from a configuration, taken
// down whole (every file closed) and rebuilt when the configuration changes.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logger/EventWatch.h"
#include "logger/Fleet.h"
#include "logger/LinkWorker.h"
#include "logger/LogKeeper.h"
#include "logger/LoggerConfig.h"
#include "logger/Messages.h"
#include "logger/Metrics.h"
#include "logger/WebService.h"
#include "logger/WebText.h"

namespace logger {

// The column descriptors of each controller from its language file. False
// with errors added when a language file cannot be read.
bool BuildControllers(const LoggerConfig& config, std::vector<LinkWorker::Controller>& out,
                      std::vector<std::string>& errors);
// The fleet page's languages from languageDir when config serves the page;
// false with errors added when they cannot be read.
bool BuildWebLanguages(const LoggerConfig& config, const std::string& languageDir,
                       std::vector<WebLanguage>& out, std::vector<std::string>& errors);

class Service {
public:
    // Every worker runs on clock.
    explicit Service(IMessageSink& messages, IWorkerClock& clock = SystemWorkerClock())
        : m_messages(messages), m_clock(clock) {}
    ~Service() { Stop(); }

    // Stops what runs and starts the controllers given, a worker per link,
    // each with its broker connection when config names a broker; with the
    // fleet page in webLanguages when config serves it.
    void Start(const LoggerConfig& config, std::vector<LinkWorker::Controller> controllers,
               std::vector<WebLanguage> webLanguages = {});
    void Stop();

    const std::vector<std::unique_ptr<LinkWorker>>& Workers() const { return m_workers; }

    // The metrics of every controller now (any thread while running).
    std::vector<ControllerMetrics> CollectMetrics() const;
    // What the fleet page shows of every controller now (any thread while running).
    std::vector<ControllerView> CollectViews() const;

private:
    IMessageSink& m_messages;
    IWorkerClock& m_clock;
    std::vector<std::unique_ptr<LinkWorker>> m_workers;
    std::map<std::string, std::shared_ptr<MetricsObserver>> m_metrics;
    // Request totals by controller name, kept across reloads so that a
    // controller that stays never counts backwards.
    std::map<std::string, std::shared_ptr<ModbusTally>> m_modbus;
    // Each controller's events, kept across reloads likewise, with what goes on.
    std::map<std::string, std::shared_ptr<EventWatch>> m_events;
    std::unique_ptr<LogKeeper> m_keeper;
    std::unique_ptr<WebService> m_web;
    std::unique_ptr<MetricsServer> m_server;
    // Each controller's log folder and column names, for the page.
    std::map<std::string, std::pair<std::string, DayLog::Descriptors>> m_logs;
};

}  // namespace logger
