#pragma once
// One controller's broker connection: its state as JSON on ats/<name>/state,
// "online"/"offline" retained on ats/<name>/availability, and that topic as
// the connection's will, so the broker says "offline" when the logger dies;
// its events on ats/<name>/event. libmosquitto's own network thread does the
// talking and reconnects; the poll thread only queues. State is dropped while
// the broker is away; events wait for it, in order, up to kEventQueueLimit.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "logger/EventWatch.h"
#include "logger/LinkWorker.h"
#include "logger/LoggerConfig.h"

struct mosquitto;

namespace logger {

// Once per process, before the first publisher.
void MqttLibraryInit();

// Events kept per controller while the broker is away; beyond it the oldest
// are dropped (the newest tell the situation now), counted and said.
constexpr size_t kEventQueueLimit = 1000;

class MqttPublisher final : public IControllerObserver, public IEventSink {
public:
    MqttPublisher(const MqttConfig& broker, const std::string& controller, const DayLog::Descriptors& columns,
                  IMessageSink& messages);
    // Publishes "offline" (the stop is no crash, but the controller is no
    // longer watched), then disconnects.
    ~MqttPublisher() override;

    // Connects in the background; false (with a message) when the settings
    // are refused outright (TLS file, out of memory).
    bool Start();

    void OnState(const LocalTime& t, int64_t epochSecond, const LinkState& state,
                 const LogFormat::LogRecord& record) override;
    void OnAvailability(bool online) override;
    // QoS 1, not retained.
    void OnEvent(const std::string& json) override;
    // Events dropped from a full queue since the start.
    uint64_t EventsDropped() const { return m_eventsDropped.load(); }

    std::string StateTopic() const { return "ats/" + m_name + "/state"; }
    std::string AvailabilityTopic() const { return "ats/" + m_name + "/availability"; }
    std::string EventTopic() const { return "ats/" + m_name + "/event"; }
    // The retained Home Assistant config messages: (topic, payload) per column.
    std::vector<std::pair<std::string, std::string>> DiscoveryMessages() const;

private:
    static void OnConnect(mosquitto* m, void* self, int rc);
    static void OnDisconnect(mosquitto* m, void* self, int rc);
    void PublishAvailability(bool online);
    // With m_eventMutex held: sends what waits, in order; false when the
    // connection went away meanwhile (the rest stays queued).
    bool SendQueuedEvents();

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
    std::mutex m_eventMutex;
    std::deque<std::string> m_events;  // waiting for the broker, oldest first
    bool m_eventsFlow = false;         // connected, and nothing waits before a new event
    uint64_t m_droppedInOutage = 0;
    std::atomic<uint64_t> m_eventsDropped{0};
};

}  // namespace logger
