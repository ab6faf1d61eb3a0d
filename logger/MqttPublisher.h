#pragma once
// One controller's broker connection: its state as JSON on ats/<name>/state,
// "online"/"offline" retained on ats/<name>/availability, and that topic as
// the connection's will, so the broker says "offline" when the logger dies.
// libmosquitto's own network thread does the talking and reconnects; the
// poll thread only queues, and drops state while the broker is away.
#include <atomic>
#include <mutex>
#include <string>

#include "logger/LinkWorker.h"
#include "logger/LoggerConfig.h"

struct mosquitto;

namespace logger {

// Once per process, before the first publisher.
void MqttLibraryInit();

class MqttPublisher final : public IControllerObserver {
public:
    MqttPublisher(const MqttConfig& broker, const std::string& controller, const DayLog::Descriptors& columns,
                  IMessageSink& messages);
    // Publishes "offline" (the stop is no crash, but the controller is no
    // longer watched), then disconnects.
    ~MqttPublisher() override;

    // Connects in the background; false (with a message) when the settings
    // are refused outright (TLS file, out of memory).
    bool Start();

    void OnState(const LocalTime& t, const LinkState& state, const LogFormat::LogRecord& record) override;
    void OnAvailability(bool online) override;

    std::string StateTopic() const { return "ats/" + m_name + "/state"; }
    std::string AvailabilityTopic() const { return "ats/" + m_name + "/availability"; }
    // The retained Home Assistant config messages: (topic, payload) per column.
    std::vector<std::pair<std::string, std::string>> DiscoveryMessages() const;

private:
    static void OnConnect(mosquitto* m, void* self, int rc);
    static void OnDisconnect(mosquitto* m, void* self, int rc);
    void PublishAvailability(bool online);

    MqttConfig m_broker;
    std::string m_name;
    DayLog::Descriptors m_columns;
    IMessageSink& m_messages;
    mosquitto* m_mosq = nullptr;
    bool m_loopStarted = false;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_online{false};
    std::mutex m_availabilityMutex;  // the last "online"/"offline" queued is the current one
    std::mutex m_reportMutex;
    int m_reported = 0;  // 1 connected, -1 lost: each change said once
};

}  // namespace logger
