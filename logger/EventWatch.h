#pragma once
// A controller's events, live: every whole cycle's record goes through the
// event code the log viewer uses on the day files, so what the logger tells
// as it happens is what qmPlot later finds in the log. Each event is told as
// a JSON message when it begins and when it ends, and counted by kind.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/LinkWorker.h"
#include "viewer/core/Events.h"

namespace logger {

// The UTC offsets the records were stamped with, so that an event's local
// times are told with the offset that held then, across a clock change.
class UtcOffsets {
public:
    // The record at localSeconds (the event code's time) was the moment epochSecond.
    void Note(int64_t localSeconds, int64_t epochSecond);
    // Seconds east of UTC at localSeconds; 0 before anything was noted.
    int64_t At(int64_t localSeconds) const;

private:
    std::vector<std::pair<int64_t, int64_t>> m_changes;  // (local from, offset), oldest first
};

// "2026-03-29T01:59:59+01:00".
std::string IsoTime(int64_t localSeconds, int64_t offsetSeconds);

// What the event messages are told in: the controller's language and columns.
struct EventLanguage {
    std::shared_ptr<const qmp::EventTexts> texts;
    std::vector<std::u16string> columnNames;
};

// The message of an event beginning (begin true) or ending:
// {"id", "controller", "kind", "state", "start", "end", "input", "detail", "text"},
// plus "from", "to" and "seconds_without_supply" for a transfer.
std::string EventJson(const std::string& controller, const qmp::Event& e, bool begin,
                      const UtcOffsets& offsets, const EventLanguage& language);

// Takes the event messages; called on the link's thread, must not block.
class IEventSink {
public:
    virtual ~IEventSink() = default;
    virtual void OnEvent(const std::string& json) = 0;
};

// An event as the fleet page shows it: with the UTC offsets of its times and
// whether the last word of it was its begin.
struct EventView {
    qmp::Event event;
    bool begin = true;
    int64_t startOffset = 0, endOffset = 0;
};

class EventWatch final : public IControllerObserver, private qmp::IEventListener {
public:
    // sink may be null: the events are then only counted.
    EventWatch(std::string controller, EventLanguage language, std::shared_ptr<IEventSink> sink);
    // A new language and sink after a reload, while no worker feeds this
    // watch: what goes on carries on, and the counts go on counting.
    void Reattach(EventLanguage language, std::shared_ptr<IEventSink> sink);

    void OnState(const LocalTime& t, int64_t epochSecond, const LinkState& state,
                 const LogFormat::LogRecord& record) override;
    void OnAvailability(bool) override {}

    // Events begun so far, by kind (from any thread).
    std::array<uint64_t, qmp::kEventKindCount> Counts() const;
    // The events going on and the last one told (from any thread).
    std::vector<EventView> Ongoing() const;
    bool Last(EventView& out) const;

private:
    void Begun(const qmp::Event& e) override;
    void Ended(const qmp::Event& e) override;

    std::string m_name;
    EventLanguage m_language;
    std::shared_ptr<IEventSink> m_sink;
    qmp::EventDeriver m_deriver;
    UtcOffsets m_offsets;
    std::array<std::atomic<uint64_t>, qmp::kEventKindCount> m_counts{};
    mutable std::mutex m_viewMutex;
    std::vector<EventView> m_ongoing;
    EventView m_last;
    bool m_haveLast = false;
};

}  // namespace logger
