#include "Service.h"

#include <map>

#include "CLanguage.h"
#include "LogFile.h"
#include "MqttPublisher.h"
#include "TextUtil.h"

namespace logger {

bool BuildControllers(const LoggerConfig& config, std::vector<LinkWorker::Controller>& out,
                      std::vector<std::string>& errors) {
    // The language table is one per process: each file is loaded once, here,
    // before any worker runs, and only its descriptors are kept.
    std::map<std::string, DayLog::Descriptors> byLanguage;
    bool ok = true;
    for (const auto& c : config.controllers) {
        auto it = byLanguage.find(c.language);
        if (it == byLanguage.end()) {
            if (CLanguage::LoadFile(TextUtil::FromUtf8(c.language).c_str()) != 1) {
                errors.push_back(c.name + ": language file " + c.language + " cannot be read");
                ok = false;
                continue;
            }
            it = byLanguage.emplace(c.language, LogFormat::BuildDescriptors()).first;
        }
        out.push_back({c, it->second, {}});
    }
    return ok;
}

void Service::Start(const LoggerConfig& config, std::vector<LinkWorker::Controller> controllers) {
    Stop();
    if (config.mqtt.enabled) {
        for (auto& c : controllers) {
            auto publisher = std::make_shared<MqttPublisher>(config.mqtt, c.config.name, c.descriptors, m_messages);
            if (publisher->Start()) c.observers.push_back(std::move(publisher));
        }
    }
    std::map<std::string, std::vector<LinkWorker::Controller>> byLink;
    for (auto& c : controllers) byLink[LinkKey(c.config)].push_back(std::move(c));
    for (auto& [key, list] : byLink) m_workers.push_back(std::make_unique<LinkWorker>(std::move(list), m_messages));
    for (auto& w : m_workers) w->Start();
}

void Service::Stop() {
    // Every worker is told first, so the waits for calls in progress overlap.
    for (auto& w : m_workers) w->RequestStop();
    m_workers.clear();
}

}  // namespace logger
