#pragma once
// Events derived from the logged columns alone (the log does not say which
// kind of system wrote it): inputs lost and restored, transfers between the
// sources, generator runs, alarms, battery states, time without mains and gaps
// in the log. Times are local seconds counted from 1970-01-01 00:00 (a day
// number times 86,400 plus the time of day), so no time zone is involved.
#include <cstdint>
#include <iterator>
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

// Below this every phase counts as dead.
constexpr float kDeadVolts = 30.0f;
// Battery below this (and above 0) is low: the panel's lower battery mark.
constexpr float kBatteryLowVolts = 11.5f;
// Records further apart than this leave a gap: the panel was not logging.
constexpr int64_t kGapSeconds = 30;

// Numbered as the logger's ats_load_source metric gives them.
enum class Source { None, Input1, Input2, Generator };

// The source carrying the load, from a sample's flags: the one input relay
// that is on; input 2 is the generator while the generator relay is on too.
// Both or neither input relay on: none.
Source SourceOf(uint64_t flags);

enum class EventKind {
    InputLost,
    Transfer,
    GeneratorRun,
    Alarm,
    BatteryLow,
    BatteryAbsent,
    NoMains,
    Gap,
    ParameterWrite
};
constexpr int kEventKindCount = 9;

struct Event {
    EventKind kind = EventKind::Gap;
    int64_t start = 0;
    int64_t end = 0;                                // first second after the event
    bool open = false;                              // still going on where the log ends
    int input = 0;                                  // 1 or 2 for an input or its alarm
    Source from = Source::None, to = Source::None;  // a transfer
    int alarm = -1;                                 // index into kAlarmMeanings
    uint64_t columns = 0;                           // bit c: column c is involved
    std::string detail;                             // a parameter write: the rest of its line
    int64_t Duration() const { return end - start; }
    bool operator==(const Event&) const = default;
};

// Feeds samples in time order and collects the events. An event that holds
// on both sides of a gap is ended at the gap and begun again after it: what
// happened while nothing was logged is not known.
class EventDeriver {
public:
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
    void CloseAll(int64_t end, bool open);
    void FeedStates(const Sample& s, int64_t t);
    void FeedSource(Source source, int64_t t);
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

// Texts of the user's language.
std::u16string KindText(EventKind kind);
std::u16string SourceText(Source s);
// An alarm whose item text the language lacks is named by its log column
// (columnNames: the file's own names, when known).
std::u16string EventDetail(const Event& e, const std::vector<std::u16string>* columnNames = nullptr);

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
