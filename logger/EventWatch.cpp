/*
 * Turns each cycle's record into a sample for the shared event deriver and reports what it
 * derives. OnState converts the record's local time to day-count seconds, notes the UTC offset
 * that time carried, and feeds the deriver. The deriver reports through Begun and Ended, which
 * count by kind, pass a JSON message to the sink when there is one, and update the ongoing list
 * and last event under m_viewMutex. Counts, Ongoing and Last read that state from other threads.
 * UtcOffsets keeps the offset changes, so each time is printed, and turned into real seconds, with
 * the offset that held then.
 */
#include "logger/EventWatch.h"

#include <cstdio>

#include "base/TextUtil.h"
#include "logger/StateJson.h"

namespace logger {

namespace {

// Enough for years of clock changes; older ones no longer matter to an event.
constexpr size_t kOffsetsKept = 16;

// Kinds whose input number means something; EventJson prints "input" only for these and gives null
// for every other kind.
bool AboutAnInput(qmp::EventKind k) {
    return k == qmp::EventKind::InputLost || k == qmp::EventKind::Alarm ||
           k == qmp::EventKind::TransferFailed;
}

}  // namespace

// Keeps only change points: a note with the same offset as the newest entry is dropped. For
// example, local 10000 at epoch 6400 gives +3600. Past kOffsetsKept entries the oldest goes.
void UtcOffsets::Note(int64_t localSeconds, int64_t epochSecond) {
    const int64_t offset = localSeconds - epochSecond;
    if (!m_changes.empty() && m_changes.back().second == offset) return;
    m_changes.emplace_back(localSeconds, offset);
    if (m_changes.size() > kOffsetsKept) m_changes.erase(m_changes.begin());
}

// Newest first: the latest change at or before localSeconds wins. With (1000,+3600) and
// (5000,+7200), At(4999) is 3600 and At(5000) is 7200. A time before every kept change gets the
// oldest offset; 0 comes only when nothing was noted.
int64_t UtcOffsets::At(int64_t localSeconds) const {
    for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it)
        if (it->first <= localSeconds) return it->second;
    return m_changes.empty() ? 0 : m_changes.front().second;
}

std::string IsoTime(int64_t localSeconds, int64_t offsetSeconds) {
    // The sign is written separately from the magnitude, so -16200 gives 16200, which prints as
    // "-04:30".
    const int64_t east = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+',
                  static_cast<int>(east / 3600), static_cast<int>(east / 60 % 60));
    return qmp::DateTimeText(localSeconds) + zone;
}

std::string EventJson(const std::string& controller, const qmp::Event& e, bool begin,
                      const UtcOffsets& offsets, const EventLanguage& language) {
    // local minus offset is the epoch second, because Note stored offset = local - epoch.
    const int64_t startOffset = offsets.At(e.start);
    const std::string kind = qmp::KindId(e.kind);
    // The start as a moment names the event across restarts; the input or
    // alarm tells apart events of one kind that start together.
    const std::string id = controller + ":" + kind + ":" + std::to_string(e.start - startOffset) + ":" +
                           std::to_string(e.kind == qmp::EventKind::Alarm ? e.alarm : e.input);
    const std::string detail =
        TextUtil::ToUtf8(qmp::EventDetail(e, &language.columnNames, language.texts.get()));
    std::string text = TextUtil::ToUtf8(qmp::KindText(e.kind, language.texts.get()));
    // The text is the kind's words, with ": detail" added only when there is a detail.
    if (!detail.empty()) text += ": " + detail;

    std::string json = "{\"id\":" + JsonString(id) + ",\"controller\":" + JsonString(controller) +
                       ",\"kind\":" + JsonString(kind) + ",\"state\":" + (begin ? "\"begin\"" : "\"end\"") +
                       ",\"start\":" + JsonString(IsoTime(e.start, startOffset)) + ",\"end\":";
    // The end gets the offset that held at the end, not at the start, so each printed time carries
    // its own zone.
    json += begin ? "null" : JsonString(IsoTime(e.end, offsets.At(e.end)));
    // Real seconds: a clock change inside the event is no time passing.
    if (!begin)
        json += ",\"seconds\":" + std::to_string((e.end - offsets.At(e.end)) - (e.start - startOffset));
    // An input of 0 is printed as null even for kinds about an input.
    json += ",\"input\":" + (AboutAnInput(e.kind) && e.input ? std::to_string(e.input) : std::string("null"));
    if (e.kind == qmp::EventKind::Transfer)
        json += ",\"from\":\"" + std::string(qmp::SourceId(e.from)) + "\",\"to\":\"" + qmp::SourceId(e.to) +
                "\",\"seconds_without_supply\":" + std::to_string(e.withoutSupply);
    json += ",\"detail\":" + JsonString(detail) + ",\"text\":" + JsonString(text) + "}";
    return json;
}

EventWatch::EventWatch(std::string controller, EventLanguage language, std::shared_ptr<IEventSink> sink)
    : m_name(std::move(controller)), m_language(std::move(language)), m_sink(std::move(sink)) {
    // Registering here makes Feed report its events through Begun and Ended.
    m_deriver.SetListener(this);
}

// Takes no lock, while Begun and Ended read m_language and m_sink without one. The deriver,
// offsets, counts and views are kept.
void EventWatch::Reattach(EventLanguage language, std::shared_ptr<IEventSink> sink) {
    m_language = std::move(language);
    m_sink = std::move(sink);
}

void EventWatch::OnState(const LocalTime& t, int64_t epochSecond, const LinkState&,
                         const LogFormat::LogRecord& record) {
    // The time the log viewer gives this record in its day file.
    const int64_t local = qmp::DayNumber(static_cast<int>(t.year), t.month, t.day) * 86400 +
                          int64_t{t.hour} * 3600 + t.minute * 60 + t.second;
    // Noted before Feed, so events derived from this record already see its offset.
    m_offsets.Note(local, epochSecond);
    const LogFormat::RecordBytes bytes = LogFormat::EncodeRecord(record);
    m_deriver.Feed(qmp::SampleFromRecord(bytes.data(), local));
    m_deriver.Take();  // told already; nothing is kept
}

namespace {

// Identity leaves out the end, so an ending event matches the entry its begin added.
bool SameEvent(const qmp::Event& a, const qmp::Event& b) {
    return a.kind == b.kind && a.start == b.start && a.input == b.input && a.alarm == b.alarm;
}

}  // namespace

void EventWatch::Begun(const qmp::Event& e) {
    // Only begins are counted, atomically, so Counts can read them without the mutex.
    m_counts[static_cast<size_t>(e.kind)].fetch_add(1);
    // The sink is called before the mutex is taken, so readers of the view are not held up by it.
    if (m_sink) m_sink->OnEvent(EventJson(m_name, e, true, m_offsets, m_language));
    // No end yet, so both offsets are the start's.
    const EventView view{e, true, m_offsets.At(e.start), m_offsets.At(e.start)};
    std::lock_guard<std::mutex> lock(m_viewMutex);
    m_ongoing.push_back(view);
    m_last = view;
    m_haveLast = true;
}

void EventWatch::Ended(const qmp::Event& e) {
    if (m_sink) m_sink->OnEvent(EventJson(m_name, e, false, m_offsets, m_language));
    const EventView view{e, false, m_offsets.At(e.start), m_offsets.At(e.end)};
    std::lock_guard<std::mutex> lock(m_viewMutex);
    // Removes every ongoing entry that is the same event; when none matches, only m_last changes.
    std::erase_if(m_ongoing, [&e](const EventView& v) { return SameEvent(v.event, e); });
    m_last = view;
    m_haveLast = true;
}

std::vector<EventView> EventWatch::Ongoing() const {
    std::lock_guard<std::mutex> lock(m_viewMutex);
    return m_ongoing;
}

bool EventWatch::Last(EventView& out) const {
    std::lock_guard<std::mutex> lock(m_viewMutex);
    // out is overwritten even when false, then with a default view.
    out = m_last;
    return m_haveLast;
}

std::array<uint64_t, qmp::kEventKindCount> EventWatch::Counts() const {
    std::array<uint64_t, qmp::kEventKindCount> out{};
    // Each kind is loaded on its own, so the array is not one instant's snapshot across kinds.
    for (size_t k = 0; k < out.size(); ++k) out[k] = m_counts[k].load();
    return out;
}

}  // namespace logger
