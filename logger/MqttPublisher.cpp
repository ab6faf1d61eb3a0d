/*
 * Publishes one controller's state, availability and events to a broker through libmosquitto, from
 * two threads. Start must run first: it creates the client, sets the will, credentials and TLS,
 * starts the network thread and only then connects. The poll thread calls OnState, OnAvailability
 * and OnEvent, while the network thread calls OnConnect and OnDisconnect. These share m_connected,
 * which decides whether state goes out. Under m_eventMutex they share m_eventsFlow and the event
 * queue, which OnConnect drains. Under m_reportMutex they share m_reported, so each change of
 * connection is said once.
 */
#include "logger/MqttPublisher.h"

#include <mosquitto.h>

#include "base/TextUtil.h"
#include "logger/StateJson.h"

namespace logger {

namespace {
// Sent as the keepalive interval; after about one and a half intervals without traffic the broker
// counts the client as gone and sends its will.
constexpr int kKeepAliveSeconds = 30;
// Availability and events use QoS 1, so the broker acknowledges them; a lost state sample is
// replaced by the next one, so it uses QoS 0.
constexpr int kQosAvailability = 1;
constexpr int kQosState = 0;
constexpr int kQosEvent = 1;
}  // namespace

void MqttLibraryInit() {
    // A function-local static runs mosquitto_lib_init a single time, even when several publishers
    // start together, since the language runs such an initializer once.
    static const int once = mosquitto_lib_init();
    (void)once;
}

MqttPublisher::MqttPublisher(const MqttConfig& broker, const std::string& controller,
                             const DayLog::Descriptors& columns, IMessageSink& messages)
    : m_broker(broker), m_name(controller), m_columns(columns), m_messages(messages) {}

bool MqttPublisher::Start() {
    MqttLibraryInit();
    // The controller name makes each publisher's client id distinct; a broker drops an earlier
    // session that has the same id.
    const std::string clientId = m_broker.clientId + "-" + m_name;
    // Clean session: the broker keeps nothing across reconnects. this becomes the userdata that
    // the static callbacks cast back.
    m_mosq = mosquitto_new(clientId.c_str(), true, this);
    if (!m_mosq) {
        m_messages.Message(Severity::Error, m_name + ": mqtt: cannot create a client");
        return false;
    }
    mosquitto_connect_callback_set(m_mosq, &MqttPublisher::OnConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttPublisher::OnDisconnect);
    const std::string will = AvailabilityTopic();
    // 7 is the length of "offline". It is retained, so a subscriber arriving after the logger died
    // still reads it.
    int rc = mosquitto_will_set(m_mosq, will.c_str(), 7, "offline", kQosAvailability, true);
    // A password is sent only alongside a username, and as null when empty.
    if (rc == MOSQ_ERR_SUCCESS && !m_broker.username.empty())
        rc = mosquitto_username_pw_set(m_mosq, m_broker.username.c_str(),
                                       m_broker.password.empty() ? nullptr : m_broker.password.c_str());
    // TLS is on only when a CA file is given; no client certificate or key is set.
    if (rc == MOSQ_ERR_SUCCESS && !m_broker.caFile.empty())
        rc = mosquitto_tls_set(m_mosq, m_broker.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_messages.Message(Severity::Error, m_name + ": mqtt: " + mosquitto_strerror(rc));
        return false;
    }
    // Retries wait 1 s at first, doubling up to 30 s.
    mosquitto_reconnect_delay_set(m_mosq, 1, 30, true);
    rc = mosquitto_loop_start(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_messages.Message(Severity::Error, m_name + ": mqtt: " + mosquitto_strerror(rc));
        return false;
    }
    // Tells the destructor there is a network thread to stop.
    m_loopStarted = true;
    // The network thread runs first: only then does a broker that is not up
    // yet get retried until it is (connecting first leaves the thread idle).
    rc = mosquitto_connect_async(m_mosq, m_broker.host.c_str(), m_broker.port, kKeepAliveSeconds);
    // The warning is said here once; m_reported -1 keeps the callbacks from repeating it until a
    // connection succeeds.
    if (rc != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_messages.Message(Severity::Warning, m_name + ": mqtt: broker " + m_broker.host + ":" +
                                                  std::to_string(m_broker.port) +
                                                  " not reachable yet; retrying");
        m_reported = -1;
    }
    return true;
}

MqttPublisher::~MqttPublisher() {
    // Start never created a client: nothing to release.
    if (!m_mosq) return;
    if (m_loopStarted) {
        // Read once, so publishing "offline" and choosing a forced stop agree.
        const bool connected = m_connected.load();
        if (connected) PublishAvailability(false);
        // Queued after the "offline" above, so that goes out first.
        mosquitto_disconnect(m_mosq);
        // Without a connection the thread may sit in a connect to an
        // unreachable broker: cancelled rather than waited for.
        mosquitto_loop_stop(m_mosq, !connected);
    }
    mosquitto_destroy(m_mosq);
}

void MqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
    auto* p = static_cast<MqttPublisher*>(self);
    // rc is the broker's connection answer; a broker refusing every retry is reported only on the
    // first refusal.
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(p->m_reportMutex);
        if (p->m_reported != -1)
            p->m_messages.Message(Severity::Warning,
                                  p->m_name + ": mqtt: broker refused: " + mosquitto_connack_string(rc));
        p->m_reported = -1;
        return;
    }
    // Set before availability and events go out, so OnState publishes from now on.
    p->m_connected = true;
    {
        std::lock_guard<std::mutex> lock(p->m_reportMutex);
        if (p->m_reported != 1)
            p->m_messages.Message(Severity::Info, p->m_name + ": mqtt: connected to " + p->m_broker.host +
                                                      ":" + std::to_string(p->m_broker.port));
        p->m_reported = 1;
    }
    // A fresh session: the retained availability may be the will's "offline".
    {
        // Held so that OnAvailability cannot publish a newer value between the read of m_online
        // and this publish and then be overtaken by it.
        std::lock_guard<std::mutex> lock(p->m_availabilityMutex);
        p->PublishAvailability(p->m_online.load());
    }
    // The config messages are republished, retained, on every connect: one per log column.
    if (p->m_broker.discovery)
        for (const auto& [topic, payload] : p->DiscoveryMessages())
            mosquitto_publish(p->m_mosq, nullptr, topic.c_str(), int(payload.size()), payload.data(),
                              kQosAvailability, true);
    // While the queue drains, an OnEvent waits on this lock and then goes behind it, keeping
    // order; a failed publish leaves m_eventsFlow false and the rest queued.
    std::lock_guard<std::mutex> lock(p->m_eventMutex);
    p->m_eventsFlow = p->SendQueuedEvents();
    // The drop count of one outage is said after the reconnect, then reset.
    if (p->m_droppedInOutage > 0) {
        p->m_messages.Message(Severity::Warning, p->m_name +
                                                     ": mqtt: " + std::to_string(p->m_droppedInOutage) +
                                                     " events were dropped while the broker was away");
        p->m_droppedInOutage = 0;
    }
}

bool MqttPublisher::SendQueuedEvents() {
    const std::string topic = EventTopic();
    while (!m_events.empty()) {
        const std::string& json = m_events.front();
        // The front is popped only after its publish succeeds, so a failed one stays first for the
        // next connection.
        if (mosquitto_publish(m_mosq, nullptr, topic.c_str(), int(json.size()), json.data(), kQosEvent,
                              false) != MOSQ_ERR_SUCCESS)
            return false;
        m_events.pop_front();
    }
    return true;
}

void MqttPublisher::OnEvent(const std::string& json) {
    // Without a client, events are not kept.
    if (!m_mosq) return;
    std::lock_guard<std::mutex> lock(m_eventMutex);
    // Sent straight away only when connected with nothing waiting; otherwise it is queued behind
    // the earlier events.
    if (m_eventsFlow) {
        const std::string topic = EventTopic();
        if (mosquitto_publish(m_mosq, nullptr, topic.c_str(), int(json.size()), json.data(), kQosEvent,
                              false) == MOSQ_ERR_SUCCESS)
            return;
        m_eventsFlow = false;  // the connection is going: keep it for the next one
    }
    // With 1000 waiting, the oldest is dropped and counted for the metrics; only the first drop of
    // an outage is said at once.
    if (m_events.size() >= kEventQueueLimit) {
        m_events.pop_front();
        m_eventsDropped.fetch_add(1);
        if (m_droppedInOutage++ == 0)
            m_messages.Message(Severity::Warning, m_name + ": mqtt: " + std::to_string(kEventQueueLimit) +
                                                      " events wait for the broker; the oldest are dropped");
    }
    m_events.push_back(json);
}

void MqttPublisher::OnDisconnect(mosquitto*, void* self, int rc) {
    auto* p = static_cast<MqttPublisher*>(self);
    p->m_connected = false;
    {
        // Taken so an OnEvent already publishing finishes before events start to queue.
        std::lock_guard<std::mutex> lock(p->m_eventMutex);
        p->m_eventsFlow = false;
    }
    // rc 0 follows mosquitto_disconnect, called by the destructor.
    if (rc == 0) return;  // our own disconnect
    std::lock_guard<std::mutex> lock(p->m_reportMutex);
    // 1 means a connection was lost; 0 means none was made since Start, said as "not reachable";
    // -1 was already said.
    if (p->m_reported == 1)
        p->m_messages.Message(Severity::Warning,
                              p->m_name + ": mqtt: connection to the broker lost; reconnecting");
    else if (p->m_reported == 0)
        p->m_messages.Message(Severity::Warning, p->m_name + ": mqtt: broker " + p->m_broker.host + ":" +
                                                     std::to_string(p->m_broker.port) +
                                                     " not reachable yet; retrying");
    p->m_reported = -1;
}

void MqttPublisher::PublishAvailability(bool online) {
    const char* text = online ? "online" : "offline";
    const std::string topic = AvailabilityTopic();
    // Retained, so new subscribers get the latest value. A failed publish is ignored, since
    // OnConnect publishes the current value again on the next session.
    mosquitto_publish(m_mosq, nullptr, topic.c_str(), int(std::char_traits<char>::length(text)), text,
                      kQosAvailability, true);
}

void MqttPublisher::OnAvailability(bool online) {
    std::lock_guard<std::mutex> lock(m_availabilityMutex);
    // Stored even while disconnected, so the next OnConnect publishes the current value.
    m_online = online;
    if (m_mosq && m_connected.load()) PublishAvailability(online);
}

void MqttPublisher::OnState(const LocalTime& t, int64_t, const LinkState& state,
                            const LogFormat::LogRecord& record) {
    // Nothing is queued for a broker that is away: the queue would only grow.
    if (!m_mosq || !m_connected.load()) return;
    // Built from the record and the column descriptors; sent with QoS 0, not retained, and its
    // result is ignored.
    const std::string json = StateJson(m_name, t, state.m_nFwVersion.load(), record, m_columns);
    const std::string topic = StateTopic();
    mosquitto_publish(m_mosq, nullptr, topic.c_str(), int(json.size()), json.data(), kQosState, false);
}

std::vector<std::pair<std::string, std::string>> MqttPublisher::DiscoveryMessages() const {
    std::vector<std::pair<std::string, std::string>> out;
    // A single device object is shared by every column's config, so they group under one device
    // built from the controller name.
    const std::string device = "{\"identifiers\":[" + JsonString("ats-logger-" + m_name) +
                               "],\"name\":" + JsonString(m_name) + ",\"model\":\"ATS controller\"}";
    // m_columns is indexed with the same k as LogFormat::kColumns, so it needs an entry for each
    // column.
    for (size_t k = 0; k < LogFormat::kColumnCount; ++k) {
        const std::string key = LogFormat::kColumns[k].key;
        // Flag columns become binary sensors whose template maps a true value to ON. The others
        // become sensors with their unit and the measurement state class.
        const bool flag = LogFormat::kColumns[k].type == LogFormat::kTypeFlag;
        const std::string component = flag ? "binary_sensor" : "sensor";
        // Controller "ats-1" and key "u1" give unique_id "ats_ats-1_u1" and topic
        // <prefix>/sensor/ats_ats-1_u1/config.
        const std::string uniqueId = "ats_" + m_name + "_" + key;
        std::string payload = "{\"name\":" + JsonString(TextUtil::ToUtf8(m_columns[k].Name())) +
                              ",\"unique_id\":" + JsonString(uniqueId) +
                              ",\"state_topic\":" + JsonString(StateTopic()) +
                              ",\"availability_topic\":" + JsonString(AvailabilityTopic());
        if (flag) {
            payload += ",\"value_template\":\"{{ 'ON' if value_json['values']['" + key +
                       "']['value'] else 'OFF' }}\"";
        } else {
            payload += ",\"value_template\":\"{{ value_json['values']['" + key + "']['value'] }}\"";
            const std::string unit = TextUtil::ToUtf8(m_columns[k].Unit());
            // A column without a unit gets no unit_of_measurement.
            if (!unit.empty()) payload += ",\"unit_of_measurement\":" + JsonString(unit);
            payload += ",\"state_class\":\"measurement\"";
        }
        payload += ",\"device\":" + device + "}";
        out.emplace_back(m_broker.discoveryPrefix + "/" + component + "/" + uniqueId + "/config", payload);
    }
    return out;
}

}  // namespace logger
