#pragma once
// Events derived from the logged columns alone (the log does not say which
// kind of system wrote it): inputs lost and restored, transfers between the
// sources, generator runs, alarms, battery states, time without mains and gaps
// in the log. Times are local seconds counted from 1970-01-01 00:00 (a day
// number times 86,400 plus the time of day), so no time zone is involved.
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace qmp {

// One logged second, reduced to what events are made from.
struct Sample {
    int64_t t = 0;
    uint64_t flags = 0;  // bit c: first byte of column c's slot is not zero
    float phase[2][3] = {};
    float battery = 0;
};

// Sample of one 332-byte record placed at time t.
Sample SampleFromRecord(const uint8_t* record, int64_t t);
// Everything of a sample that events depend on, as one word: two samples
// with the same key make the same events.
uint64_t StateKey(const Sample& s);

// Below this every phase counts as dead.
constexpr float kDeadVolts = 30.0f;
// Battery below this (and above 0) is low: the panel's lower battery mark.
constexpr float kBatteryLowVolts = 11.5f;
// Records further apart than this leave a gap: the panel was not logging.
constexpr int64_t kGapSeconds = 30;
// A transfer has failed when, after an input was lost, no live source has
// carried the load for this long.
constexpr int64_t kTransferFailSeconds = 60;

// Numbered as the logger's ats_load_source metric gives them.
enum class Source { None, Input1, Input2, Generator };

// The source carrying the load, from a sample's flags: the one input relay
// that is on; input 2 is the generator while the generator relay is on too.
// Both or neither input relay on: none.
Source SourceOf(uint64_t flags);

// Transfer is a completed transfer: the load left one source and reached
// another. New kinds go at the end: the numbers order events of one second.
enum class EventKind {
    InputLost,
    Transfer,
    GeneratorRun,
    Alarm,
    BatteryLow,
    BatteryAbsent,
    NoMains,
    Gap,
    ParameterWrite,
    TransferFailed
};
constexpr int kEventKindCount = 10;

// The kind's name for programs ("input_lost", "transfer_completed", ...), the
// same in every language: MQTT messages and metric labels carry it.
const char* KindId(EventKind kind);
// The source's name for programs: "none", "input1", "input2", "generator".
const char* SourceId(Source s);

struct Event {
    EventKind kind = EventKind::Gap;
    int64_t start = 0;
    int64_t end = 0;                                // first second after the event
    bool open = false;                              // still going on where the log ends
    int input = 0;                                  // 1 or 2 for an input or its alarm
    Source from = Source::None, to = Source::None;  // a transfer; the source a failed one left
    int64_t withoutSupply = 0;                      // a transfer: seconds the load had no live source
    int alarm = -1;                                 // index into kAlarmMeanings
    uint64_t columns = 0;                           // bit c: column c is involved
    std::string detail;                             // a parameter write: the rest of its line
    int64_t Duration() const { return end - start; }
    bool operator==(const Event&) const = default;
};

// Told of events as the samples show them: a live watch. Begun comes when an
// event starts to hold (open, its end not known yet); Ended with the whole
// event. Events seen only once they are over (a transfer, a gap) come as
// Begun and Ended at once. A transfer failed begins kTransferFailSeconds
// after its start, when it is known.
class IEventListener {
public:
    virtual ~IEventListener() = default;
    virtual void Begun(const Event& e) = 0;
    virtual void Ended(const Event& e) = 0;
};

// Feeds samples in time order and collects the events. An event that holds
// on both sides of a gap is ended at the gap and begun again after it: what
// happened while nothing was logged is not known.
class EventDeriver {
public:
    // listener: told of each event as it begins and ends; null for none.
    void SetListener(IEventListener* listener) { m_listener = listener; }
    void Feed(const Sample& s);
    // Ends what is still going on at the last logged second (marked open).
    void Finish();
    // Events sorted by start.
    std::vector<Event> Take();

    int64_t LoggedSeconds() const { return m_logged; }
    int64_t SecondsOn(Source s) const { return m_onSource[static_cast<int>(s)]; }

private:
    struct Running {
        bool on = false;
        int64_t start = 0;
        uint64_t columns = 0;
    };
    void Set(size_t slot, bool on, int64_t t, uint64_t columns);
    void Begin(size_t slot, int64_t start, uint64_t columns);
    void Push(Event e, bool seenWhole);
    void CloseAll(int64_t end, bool open);
    void FeedStates(const Sample& s, int64_t t);
    void FeedSource(Source source, int64_t t);
    void FeedSupply(const Sample& s, Source source, int64_t t);
    Event Make(size_t slot) const;

    // Per input: its phases were dead in the loss going on; the load was not on
    // the other input when it began; its latched supply alarms no longer count
    // (the input came back, or the other input took over its load).
    struct InputWatch {
        bool wasDead = false;
        bool carried = false;
        bool alarmsSpent = false;
    };
    InputWatch m_inputs[2];
    // The load with no live source since m_unsuppliedSince (-1: it has one);
    // a failed transfer is watched for from m_failWatchFrom (-1: not).
    int64_t m_unsuppliedSince = -1;
    int64_t m_failWatchFrom = -1;
    int m_failedInput = 0;
    Source m_failedFrom = Source::None;
    IEventListener* m_listener = nullptr;
    std::vector<Running> m_running;
    std::vector<Event> m_events;
    bool m_have = false;
    int64_t m_last = 0;
    Source m_source = Source::None;
    Source m_leftFrom = Source::None;
    int64_t m_leftAt = 0;
    int64_t m_logged = 0;
    int64_t m_onSource[4] = {};
    uint64_t m_key = 0;
};

// Figures for a span.
struct SpanSummary {
    int outages = 0;  // periods without mains
    int transfers = 0;
    int failedTransfers = 0;
    int64_t withoutMains = 0, longestWithoutMains = 0;
    int64_t generatorRun = 0;
    int64_t onSource[4] = {};
    int64_t logged = 0, span = 0;
};
SpanSummary Summarise(const std::vector<Event>& events, const EventDeriver& deriver, int64_t spanSeconds);

// Local calendar helpers.
int64_t DayNumber(int y, unsigned m, unsigned d);
// "YYYY-MM-DD" of a real date; false otherwise.
bool ParseDay(const std::string& text, int64_t& day);
std::string DayText(int64_t day);
// "YYYY-MM-DDTHH:MM:SS".
std::string DateTimeText(int64_t t);
// "H:MM:SS", hours counted on past a day.
std::string DurationText(int64_t seconds);
// Reads "YYYY-MM-DDTHH:MM:SS"; false when it is not a real time.
bool ParseDateTime(const std::string& text, int64_t& t);

// The texts of events in one language, kept apart from the loaded language
// table: a program that tells events in several languages (one per
// controller) captures each while it is loaded.
class EventTexts {
public:
    // The texts of the language loaded now (English for keys it lacks).
    static EventTexts Capture();
    std::u16string Get(const char16_t* key) const;

private:
    std::map<std::u16string, std::u16string> m_texts;
};

// Texts of the user's language, or of texts when given.
std::u16string KindText(EventKind kind, const EventTexts* texts = nullptr);
std::u16string SourceText(Source s, const EventTexts* texts = nullptr);
// An alarm whose item text the language lacks is named by its log column
// (columnNames: the file's own names, when known).
std::u16string EventDetail(const Event& e, const std::vector<std::u16string>* columnNames = nullptr,
                           const EventTexts* texts = nullptr);

// The columns of an event list. The window's table and the PDF report show
// kShownEventColumns, the CSV holds kCsvEventColumns; headings and cells
// come from EventHead and EventCell. A new column is a value here, its
// heading and cell there, and its place in the lists.
enum class EventColumn { Kind, Start, End, Duration, Columns, Detail };
inline constexpr EventColumn kShownEventColumns[] = {EventColumn::Kind, EventColumn::Start, EventColumn::End,
                                                     EventColumn::Duration, EventColumn::Detail};
inline constexpr EventColumn kCsvEventColumns[] = {EventColumn::Kind,    EventColumn::Start,
                                                   EventColumn::End,     EventColumn::Duration,
                                                   EventColumn::Columns, EventColumn::Detail};
inline constexpr int kShownEventColumnCount = static_cast<int>(std::size(kShownEventColumns));
// Where a column stands among the shown ones; -1 when it is not shown.
constexpr int ShownEventColumn(EventColumn c) {
    for (int i = 0; i < kShownEventColumnCount; ++i)
        if (kShownEventColumns[i] == c) return i;
    return -1;
}
// Shown: for people (a duration as H:MM:SS, an open event's end "going on").
// Csv: for programs (a duration in seconds, an open event's end empty).
enum class EventForm { Shown, Csv };
std::u16string EventHead(EventColumn c, EventForm form);
// columnNames: the log file's own column names, when known.
std::u16string EventCell(const Event& e, EventColumn c, EventForm form,
                         const std::vector<std::u16string>& columnNames);

}  // namespace qmp
