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
            if (CLanguage::LoadFile(TextUtil::FromUtf8(c.language).c_str()) != 1) {
                errors.push_back(c.name + ": language file " + c.language + " cannot be read");
                ok = false;
                continue;
            }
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

void Service::Start(const LoggerConfig& config, std::vector<LinkWorker::Controller> controllers) {
    Stop();
    std::map<std::string, std::shared_ptr<EventWatch>> events;
    for (auto& c : controllers) {
        std::shared_ptr<MqttPublisher> publisher;
        if (config.mqtt.enabled) {
            publisher =
                std::make_shared<MqttPublisher>(config.mqtt, c.config.name, c.descriptors, m_messages);
            if (publisher->Start())
                c.observers.push_back(publisher);
            else
                publisher.reset();
        }
        if (!config.mqtt.enabled && !config.prometheus.enabled) continue;
        EventLanguage language{c.eventTexts, {}};
        for (const auto& d : c.descriptors) language.columnNames.push_back(d.Name());
        auto& watch = events[c.config.name];
        if (auto it = m_events.find(c.config.name); it != m_events.end()) watch = it->second;
        if (watch)
            watch->Reattach(std::move(language), publisher);
        else
            watch = std::make_shared<EventWatch>(c.config.name, std::move(language), publisher);
        c.observers.push_back(watch);
    }
    m_events = std::move(events);
    if (config.prometheus.enabled) {
        for (auto& c : controllers) {
            auto observer = std::make_shared<MetricsObserver>();
            m_metrics[c.config.name] = observer;
            c.observers.push_back(std::move(observer));
        }
    }
    std::map<std::string, std::shared_ptr<ModbusTally>> modbus;
    for (auto& c : controllers) {
        auto& tally = modbus[c.config.name];
        if (auto it = m_modbus.find(c.config.name); it != m_modbus.end()) tally = it->second;
        if (!tally) tally = std::make_shared<ModbusTally>();
        c.modbus = tally;
    }
    m_modbus = std::move(modbus);  // a controller taken out starts afresh if it comes back
    std::map<std::string, std::vector<LinkWorker::Controller>> byLink;
    for (auto& c : controllers) byLink[LinkKey(c.config)].push_back(std::move(c));
    for (auto& [key, list] : byLink)
        m_workers.push_back(std::make_unique<LinkWorker>(std::move(list), m_messages, m_clock));
    for (auto& w : m_workers) w->Start();
    if (config.prometheus.enabled) {
        m_server = std::make_unique<MetricsServer>(
            config.prometheus.listen, [this] { return CollectMetrics(); }, m_messages);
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

void Service::Stop() {
    // The server first: a scrape in progress reads the workers.
    m_server.reset();
    m_metrics.clear();
    // Every worker is told first, so the waits for calls in progress overlap.
    for (auto& w : m_workers) w->RequestStop();
    m_workers.clear();
}

}  // namespace logger
