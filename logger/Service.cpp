/*
 * Builds each controller's parts from a configuration and runs them. BuildControllers loads each
 * language file once and shares its descriptors and event texts among the controllers that name
 * it. Start hangs a broker publisher, an event watch, a metrics observer and a request tally on
 * each controller. It then groups the controllers into one LinkWorker per link key, starts the
 * workers, and then starts the log keeper and the HTTP server. Event watches and tallies carry
 * over by name from the previous Start. CollectMetrics and CollectViews serve scrapes, and Stop
 * takes the scrape server down before the workers.
 */
#include "logger/Service.h"

#include <map>

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "log/LogFile.h"
#include "logger/MqttPublisher.h"

namespace logger {

bool BuildControllers(const LoggerConfig& config, std::vector<LinkWorker::Controller>& out,
                      std::vector<std::string>& errors) {
    // The language table is one per process: each file is loaded once, here,
    // before any worker runs, and only its descriptors are kept.
    struct Language {
        DayLog::Descriptors descriptors;
        std::shared_ptr<const qmp::EventTexts> eventTexts;
    };
    std::map<std::string, Language> byLanguage;
    bool ok = true;
    for (const auto& c : config.controllers) {
        auto it = byLanguage.find(c.language);
        if (it == byLanguage.end()) {
            // A controller whose file cannot be loaded is left out, and the loop goes on, so every
            // unreadable file gets its own error.
            if (CLanguage::LoadFile(TextUtil::FromUtf8(c.language).c_str()) != 1) {
                errors.push_back(c.name + ": language file " + c.language + " cannot be read");
                ok = false;
                continue;
            }
            // Descriptors and event texts are captured right after loading, before another file
            // replaces the process's language table.
            it = byLanguage
                     .emplace(c.language,
                              Language{LogFormat::BuildDescriptors(),
                                       std::make_shared<const qmp::EventTexts>(qmp::EventTexts::Capture())})
                     .first;
        }
        out.push_back({c, it->second.descriptors, {}, nullptr, it->second.eventTexts});
    }
    return ok;
}

bool BuildWebLanguages(const LoggerConfig& config, const std::string& languageDir,
                       std::vector<WebLanguage>& out, std::vector<std::string>& errors) {
    // Nothing to load when the page is not served, which counts as success.
    if (!config.http.WebServed()) return true;
    std::string error;
    if (CaptureWebLanguages(languageDir, out, error)) return true;
    errors.push_back("the fleet page: " + error);
    return false;
}

void Service::Start(const LoggerConfig& config, std::vector<LinkWorker::Controller> controllers,
                    std::vector<WebLanguage> webLanguages) {
    // Everything running stops before the new parts are built.
    Stop();
    m_logs.clear();
    for (const auto& c : controllers) m_logs[c.config.name] = {c.config.logFolder, c.descriptors};
    std::map<std::string, std::shared_ptr<EventWatch>> events;
    for (auto& c : controllers) {
        std::shared_ptr<MqttPublisher> publisher;
        if (config.mqtt.enabled) {
            publisher =
                std::make_shared<MqttPublisher>(config.mqtt, c.config.name, c.descriptors, m_messages);
            // A publisher whose Start fails is dropped, and the controller runs without a broker.
            if (publisher->Start())
                c.observers.push_back(publisher);
            else
                publisher.reset();
        }
        // An event watch is built only when the broker or the HTTP side can use it.
        if (!config.mqtt.enabled && !config.http.enabled) continue;
        EventLanguage language{c.eventTexts, {}};
        for (const auto& d : c.descriptors) language.columnNames.push_back(d.Name());
        auto& watch = events[c.config.name];
        // A watch already kept under this name is reattached to the new language and publisher;
        // names no longer configured drop out when m_events is replaced.
        if (auto it = m_events.find(c.config.name); it != m_events.end()) watch = it->second;
        if (watch)
            watch->Reattach(std::move(language), publisher);
        else
            watch = std::make_shared<EventWatch>(c.config.name, std::move(language), publisher);
        c.observers.push_back(watch);
    }
    m_events = std::move(events);
    if (config.http.enabled) {
        for (auto& c : controllers) {
            // Metrics observers start afresh on each Start, since Stop clears m_metrics.
            auto observer = std::make_shared<MetricsObserver>();
            m_metrics[c.config.name] = observer;
            c.observers.push_back(std::move(observer));
        }
    }
    std::map<std::string, std::shared_ptr<ModbusTally>> modbus;
    for (auto& c : controllers) {
        auto& tally = modbus[c.config.name];
        if (auto it = m_modbus.find(c.config.name); it != m_modbus.end()) tally = it->second;
        // Every controller gets a tally, whether or not HTTP is enabled.
        if (!tally) tally = std::make_shared<ModbusTally>();
        c.modbus = tally;
    }
    m_modbus = std::move(modbus);  // a controller taken out starts afresh if it comes back
    std::map<std::string, std::vector<LinkWorker::Controller>> byLink;
    // The controllers are moved into their link groups; the vector is not read after this.
    for (auto& c : controllers) byLink[LinkKey(c.config)].push_back(std::move(c));
    for (auto& [key, list] : byLink)
        m_workers.push_back(std::make_unique<LinkWorker>(std::move(list), m_messages, m_clock));
    // Every worker is constructed before any of them starts.
    for (auto& w : m_workers) w->Start();
    if (config.keep.Any()) {
        std::vector<std::pair<std::string, std::string>> folders;
        for (const auto& [name, log] : m_logs) folders.emplace_back(name, log.first);
        m_keeper = std::make_unique<LogKeeper>(std::move(folders), config.keep, m_messages);
    }
    if (config.http.enabled) {
        HttpServer::Handler web;
        if (config.http.WebServed() && !webLanguages.empty()) {
            // The second of webLanguages when the configured language file ends in /russian.lng,
            // else the first.
            const size_t language = config.http.language.ends_with("/russian.lng") ? 1 : 0;
            auto auth = config.http.NeedsLogin() ? std::make_shared<BasicAuth>(config.http.users) : nullptr;
            // These lambdas capture this; Stop resets the server and page before clearing the
            // workers they read.
            m_web = std::make_unique<WebService>([this] { return CollectViews(); }, std::move(webLanguages),
                                                 language, std::move(auth));
            web = [this](const HttpRequest& r) { return m_web->Handle(r); };
        }
        m_server = std::make_unique<MetricsServer>(
            config.http.listen, [this] { return CollectMetrics(); }, m_messages, std::move(web));
        // Logging goes on without the metrics when the address is taken.
        if (!m_server->Start()) m_server.reset();
    }
}

std::vector<ControllerMetrics> Service::CollectMetrics() const {
    std::vector<ControllerMetrics> out;
    for (const auto& w : m_workers) {
        for (size_t i = 0; i < w->Count(); ++i) {
            ControllerMetrics m;
            m.name = w->Name(i);
            const ControllerStatus& s = w->Status(i);
            m.records = s.records.load();
            m.failedCycles = s.failedCycles.load();
            m.reconnects = s.reconnects.load();
            m.lastCycleUs = s.lastCycleUs.load();
            m.modbus = w->Modbus(i).Get();
            // Values exist only for controllers given an observer, that is, when HTTP is enabled.
            if (auto it = m_metrics.find(m.name); it != m_metrics.end()) m.values = it->second->Get();
            if (auto it = m_events.find(m.name); it != m_events.end()) {
                m.hasEvents = true;
                m.events = it->second->Counts();
            }
            out.push_back(std::move(m));
        }
    }
    return out;
}

std::vector<ControllerView> Service::CollectViews() const {
    std::vector<ControllerView> out;
    for (const auto& w : m_workers) {
        for (size_t i = 0; i < w->Count(); ++i) {
            ControllerView v;
            v.name = w->Name(i);
            const ControllerStatus& s = w->Status(i);
            v.online = s.online.load();
            v.lastCycleUs = s.lastCycleUs.load();
            v.modbus = w->Modbus(i).Get();
            if (auto it = m_metrics.find(v.name); it != m_metrics.end()) {
                const MetricsObserver::Values values = it->second->Get();
                v.hasRecord = values.hasRecord;
                v.record = values.record;
                v.firmware = values.firmware;
            }
            if (auto it = m_events.find(v.name); it != m_events.end()) {
                v.ongoing = it->second->Ongoing();
                v.hasLast = it->second->Last(v.last);
            }
            if (auto it = m_logs.find(v.name); it != m_logs.end()) {
                v.logFolder = it->second.first;
                v.columns = it->second.second;
            }
            out.push_back(std::move(v));
        }
    }
    return out;
}

void Service::Stop() {
    m_keeper.reset();
    // The server first: a scrape in progress reads the workers.
    m_server.reset();
    m_web.reset();
    // m_events and m_modbus are kept for the next Start.
    m_metrics.clear();
    // Every worker is told first, so the waits for calls in progress overlap.
    for (auto& w : m_workers) w->RequestStop();
    m_workers.clear();
}

}  // namespace logger
