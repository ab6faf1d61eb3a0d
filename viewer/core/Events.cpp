/*
 * Turns logged seconds into events and writes them out as text. SampleFromRecord reduces a record
 * to flags, phase voltages and battery. EventDeriver::Feed takes samples in time order. When a
 * sample's StateKey matches the one before, only the counters move; otherwise FeedStates,
 * FeedSource and FeedSupply update the per-slot running conditions through Set, Begin and Push.
 * Push tells the listener and keeps the event, Finish closes what is still running, and Take hands
 * back the events sorted. Calendar helpers convert between day numbers and "YYYY-MM-DD" text, and
 * text helpers give the names, details and table cells of events.
 */
#include "viewer/core/Events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/CLanguage.h"
#include "base/TextArgs.h"
#include "base/TextUtil.h"
#include "log/LogFormat.h"
#include "viewer/core/AlarmMeanings.h"
#include "viewer/core/ViewerText.h"

namespace qmp {
namespace {

// Slots of the conditions followed by the deriver.
enum Slot : size_t {
    kLost1,
    kLost2,
    kGenerator,
    kBatteryLow,
    kBatteryAbsent,
    kNoMains,
    kTransferFailed,
    kFirstAlarm
};
// m_running is sized to this on the first Feed.
constexpr size_t kSlotCount = kFirstAlarm + kAlarmCount;

constexpr uint64_t Bit(unsigned c) {
    return uint64_t{1} << c;
}
// These are the columns that say which source carries the load. They are also the columns credited
// to no-mains and failed-transfer events.
constexpr uint64_t kRelayColumns = Bit(kColRelay1) | Bit(kColRelay2) | Bit(kColGenerator);

// The generator feeds through input 2, so its transfers name both the relay 2 column and the
// generator column.
uint64_t RelayColumn(Source s) {
    switch (s) {
        case Source::Input1:
            return Bit(kColRelay1);
        case Source::Input2:
            return Bit(kColRelay2);
        case Source::Generator:
            return Bit(kColRelay2) | Bit(kColGenerator);
        case Source::None:
            break;
    }
    return 0;
}

}  // namespace

// For example, relay 1 on alone gives Input1, relay 2 with the generator flag gives Generator, and
// both relays on give None.
Source SourceOf(uint64_t flags) {
    const bool r1 = flags & Bit(kColRelay1), r2 = flags & Bit(kColRelay2);
    if (r1 == r2) return Source::None;
    if (r1) return Source::Input1;
    return flags & Bit(kColGenerator) ? Source::Generator : Source::Input2;
}

namespace {

// All three phases of an input below the dead threshold.
bool Dead(const float* v) {
    // The test is written as "not at least" so that a NaN phase also counts as dead.
    return !(v[0] >= kDeadVolts) && !(v[1] >= kDeadVolts) && !(v[2] >= kDeadVolts);
}

// Everything of a sample that events depend on, as one word: the flags of the
// columns used and the conditions drawn from the values.
uint64_t KeyOf(const Sample& s) {
    // Only the relay and alarm columns go into the key, so changes in other columns do not break
    // the fast path in Feed. Bits 50 to 53 carry the conditions taken from the values.
    uint64_t used = kRelayColumns;
    for (const AlarmMeaning& a : kAlarmMeanings) used |= Bit(a.column);
    uint64_t key = s.flags & used;
    if (Dead(s.phase[0])) key |= Bit(50);
    if (Dead(s.phase[1])) key |= Bit(51);
    if (s.battery == 0.0f) key |= Bit(52);
    if (s.battery > 0.0f && s.battery < kBatteryLowVolts) key |= Bit(53);
    return key;
}

// Reads four bytes as a little-endian unsigned word.
uint32_t U32At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
bool Leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Converts a day number (0 = 1970-01-01) into a civil date. Adding 719468 counts days from
// 0000-03-01, so the leap day falls at the end of each year, and eras are 400-year cycles of
// 146097 days. Traced for z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives
// 1970-01-01.
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Also false when a position lies beyond the string.
bool Digits(const std::string& s, std::initializer_list<size_t> at) {
    for (size_t i : at)
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    return true;
}
// Does no checking, so callers first confirm the digits with Digits.
unsigned Number(const std::string& s, size_t at, size_t n) {
    unsigned v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + unsigned(s[i] - '0');
    return v;
}

}  // namespace

uint64_t StateKey(const Sample& s) {
    return KeyOf(s);
}

// Each column has an 8-byte slot starting at offset 4. A column's flag is set when the first byte
// of its slot is nonzero. Phase voltages are read as unsigned integers and converted to float,
// while the battery word is copied bit for bit into a float.
Sample SampleFromRecord(const uint8_t* record, int64_t t) {
    Sample s;
    s.t = t;
    for (unsigned c = 0; c < LogFormat::kColumnCount; ++c)
        if (record[4 + 8 * c]) s.flags |= Bit(c);
    for (int p = 0; p < 3; ++p) {
        s.phase[0][p] = static_cast<float>(U32At(record + 4 + 8 * kColPhase1[p]));
        s.phase[1][p] = static_cast<float>(U32At(record + 4 + 8 * kColPhase2[p]));
    }
    const uint32_t w = U32At(record + 4 + 8 * kColBattery);
    std::memcpy(&s.battery, &w, 4);
    return s;
}

// Turning on an idle slot starts an event. Staying on only widens its columns. Turning off closes
// the event with end t. Off while already off does nothing.
void EventDeriver::Set(size_t slot, bool on, int64_t t, uint64_t columns) {
    Running& r = m_running[slot];
    if (on && !r.on) {
        Begin(slot, t, columns);
    } else if (on) {
        r.columns |= columns;
    } else if (r.on) {
        Event e = Make(slot);
        e.end = t;
        r.on = false;
        Push(std::move(e), false);
    }
}

// The listener hears of the event now as open, with its end set to its start, because the real end
// is not known yet.
void EventDeriver::Begin(size_t slot, int64_t start, uint64_t columns) {
    Running& r = m_running[slot];
    r.on = true;
    r.start = start;
    r.columns = columns;
    if (m_listener) {
        Event e = Make(slot);
        e.end = start;
        e.open = true;
        m_listener->Begun(e);
    }
}

// seenWhole: the event was not told as begun before.
void EventDeriver::Push(Event e, bool seenWhole) {
    // Events passed with seenWhole were never announced as begun, so the listener gets both calls
    // together.
    if (m_listener) {
        if (seenWhole) m_listener->Begun(e);
        m_listener->Ended(e);
    }
    m_events.push_back(std::move(e));
}

// Builds the event of a running slot from its start and columns. The caller sets the end and the
// open mark.
Event EventDeriver::Make(size_t slot) const {
    const Running& r = m_running[slot];
    Event e;
    e.start = r.start;
    e.columns = r.columns;
    switch (slot) {
        case kLost1:
        case kLost2:
            e.kind = EventKind::InputLost;
            e.input = slot == kLost1 ? 1 : 2;
            break;
        case kGenerator:
            e.kind = EventKind::GeneratorRun;
            break;
        case kBatteryLow:
            e.kind = EventKind::BatteryLow;
            break;
        case kBatteryAbsent:
            e.kind = EventKind::BatteryAbsent;
            break;
        case kNoMains:
            e.kind = EventKind::NoMains;
            break;
        case kTransferFailed:
            e.kind = EventKind::TransferFailed;
            e.input = m_failedInput;
            e.from = m_failedFrom;
            break;
        default:
            e.kind = EventKind::Alarm;
            e.alarm = static_cast<int>(slot - kFirstAlarm);
            e.input = kAlarmMeanings[slot - kFirstAlarm].input;
            break;
    }
    return e;
}

// Called at a gap with open false and at Finish with open true. Resetting the source state keeps a
// transfer from being counted across the unlogged time.
void EventDeriver::CloseAll(int64_t end, bool open) {
    for (size_t slot = 0; slot < m_running.size(); ++slot) {
        if (!m_running[slot].on) continue;
        Event e = Make(slot);
        e.end = end;
        e.open = open;
        m_running[slot].on = false;
        Push(std::move(e), false);
    }
    m_source = m_leftFrom = Source::None;
    m_unsuppliedSince = m_failWatchFrom = -1;
}

void EventDeriver::Feed(const Sample& s) {
    // The slots are sized on first use, so a deriver that is never fed stays empty.
    if (m_running.empty()) m_running.resize(kSlotCount);
    if (m_have && s.t <= m_last) return;  // the same second twice: the first counts
    // For example, with the last second at 100 and the next at 131, 31 is more than 30. Everything
    // running is closed at 101, and a gap from 101 to 131 is recorded.
    const bool gap = m_have && s.t - m_last > kGapSeconds;
    if (gap) {
        CloseAll(m_last + 1, false);
        Event g;
        g.kind = EventKind::Gap;
        g.start = m_last + 1;
        g.end = s.t;
        Push(g, true);
    }
    // Most seconds repeat the one before: only the counters move then, unless
    // a failed transfer comes due.
    const uint64_t key = KeyOf(s);
    // A failed transfer must begin exactly 60 seconds into its watch even when nothing in the
    // sample has changed. Without this check the fast path below would skip it.
    const bool failDue = m_failWatchFrom >= 0 && !m_running[kTransferFailed].on &&
                         s.t - m_failWatchFrom >= kTransferFailSeconds;
    // On the fast path the source is unchanged, so m_source still names it for the per-source
    // count.
    if (m_have && !gap && key == m_key && !failDue) {
        ++m_logged;
        ++m_onSource[static_cast<int>(m_source)];
        m_last = s.t;
        return;
    }
    m_key = key;
    const int64_t t = s.t;
    // FeedStates must run before FeedSupply, because FeedSupply reads the lost-input slots set
    // here.
    FeedStates(s, t);
    const Source source = SourceOf(s.flags);
    // FeedSource runs before FeedSupply, so a transfer can still read m_unsuppliedSince before a
    // supplied second clears it.
    FeedSource(source, t);
    FeedSupply(s, source, t);
    // The load on the generator or on nothing counts as time without mains.
    Set(kNoMains, source == Source::None || source == Source::Generator, t, kRelayColumns);

    ++m_logged;
    ++m_onSource[static_cast<int>(source)];
    m_have = true;
    m_last = t;
}

// Alarms, lost inputs, the generator and the battery of one second.
void EventDeriver::FeedStates(const Sample& s, int64_t t) {
    uint64_t supplyAlarms[2] = {0, 0};
    for (size_t i = 0; i < kAlarmCount; ++i) {
        const AlarmMeaning& a = kAlarmMeanings[i];
        const bool on = s.flags & Bit(a.column);
        Set(kFirstAlarm + i, on, t, Bit(a.column));
        // Latched supply-lost alarms are gathered per input, 1 or 2, to decide below whether the
        // input still counts as lost.
        if (on && a.supplyLost) supplyAlarms[a.input - 1] |= Bit(a.column);
    }
    const bool generator = s.flags & Bit(kColGenerator);
    const Source source = SourceOf(s.flags);
    for (int in = 0; in < 2; ++in) {
        const uint8_t* cols = in == 0 ? kColPhase1 : kColPhase2;
        bool dead = true;
        for (int p = 0; p < 3; ++p) dead = dead && !(s.phase[in][p] >= kDeadVolts);
        // A stopped generator is no lost input: input 2 without voltage counts
        // only while the generator is asked to run.
        if (in == 1 && !generator) dead = false;
        // The generator feeds through input 2: the load is elsewhere only on the other input.
        const bool elsewhere =
            in == 0 ? source == Source::Input2 || source == Source::Generator : source == Source::Input1;
        // Supply alarms stay latched until someone resets them: they keep the
        // input lost only until its phases come back or the load it carried
        // is taken over by the other input, and count again once cleared.
        // An input on standby stays lost while its alarms are on.
        InputWatch& w = m_inputs[in];
        const size_t slot = in == 0 ? kLost1 : kLost2;
        // carried is fixed when a loss begins and held while it runs.
        if (!m_running[slot].on) w.carried = !elsewhere;
        if (supplyAlarms[in] == 0) w.alarmsSpent = false;
        bool lost = dead;
        // With phases present but supply alarms on, the input counts as lost unless it was dead
        // earlier in this loss, or the other input took over the load it carried. In those cases
        // the alarms are spent until they clear.
        if (!dead && supplyAlarms[in] != 0 && !w.alarmsSpent) {
            if (w.wasDead || (w.carried && elsewhere))
                w.alarmsSpent = true;
            else
                lost = true;
        }
        // wasDead stays true for the rest of a loss once its phases were dead, and drops when the
        // loss ends.
        w.wasDead = lost && (dead || w.wasDead);
        uint64_t cause = 0;
        // The event names the latched alarm columns, plus all three phase columns when they are
        // dead.
        if (lost) cause = supplyAlarms[in] | (dead ? Bit(cols[0]) | Bit(cols[1]) | Bit(cols[2]) : 0);
        Set(slot, lost, t, cause);
    }
    Set(kGenerator, generator, t, Bit(kColGenerator));
    Set(kBatteryAbsent, s.battery == 0.0f, t, Bit(kColBattery));
    Set(kBatteryLow, s.battery > 0.0f && s.battery < kBatteryLowVolts, t, Bit(kColBattery));
}

// A transfer is the load leaving one source and reaching another, however long
// it stayed on none in between.
void EventDeriver::FeedSource(Source source, int64_t t) {
    // When the load leaves a source, that source and the second are kept in m_leftFrom and
    // m_leftAt. A transfer is pushed only when the load reaches a different source. For example,
    // Input1 up to 100, none from 101 to 104, and Input2 at 105 give a transfer from 101 to 105.
    // Coming back to the same source clears the memory with no event.
    if (source != m_source) {
        if (m_source != Source::None) {
            m_leftFrom = m_source;
            m_leftAt = t;
        }
        if (source != Source::None) {
            if (m_leftFrom != Source::None && m_leftFrom != source) {
                Event e;
                e.kind = EventKind::Transfer;
                e.start = m_leftAt;
                e.end = t;
                e.from = m_leftFrom;
                e.to = source;
                e.columns = RelayColumn(m_leftFrom) | RelayColumn(source);
                // For example, if the load had no live source from 101, a transfer completed at
                // 105 reports 4 seconds.
                e.withoutSupply = m_unsuppliedSince >= 0 ? t - m_unsuppliedSince : 0;
                Push(e, true);
            }
            m_leftFrom = Source::None;
        }
        m_source = source;
    }
}

// Whether a live source carries the load; a failed transfer is the load
// without one for kTransferFailSeconds from the moment an input was lost (or
// from when the load lost its source, while an input was lost).
void EventDeriver::FeedSupply(const Sample& s, Source source, int64_t t) {
    // Input 1 must carry live phases of input 1. Input 2 and the generator must carry live phases
    // of input 2.
    const bool supplied =
        source == Source::Input1 ? !Dead(s.phase[0]) : source != Source::None && !Dead(s.phase[1]);
    if (supplied) {
        if (m_running[kTransferFailed].on) Set(kTransferFailed, false, t, 0);
        m_unsuppliedSince = m_failWatchFrom = -1;
        return;
    }
    if (m_unsuppliedSince < 0) m_unsuppliedSince = t;
    const Running &lost1 = m_running[kLost1], &lost2 = m_running[kLost2];
    // The watch starts at the first unsupplied second while an input is lost. It blames the input
    // whose loss began first (input 1 on a tie), and the source left is the current one, or the
    // one last left when the load is on none.
    if (m_failWatchFrom < 0 && (lost1.on || lost2.on)) {
        m_failWatchFrom = t;
        m_failedInput = lost1.on && (!lost2.on || lost1.start <= lost2.start) ? 1 : 2;
        m_failedFrom = source != Source::None ? source : m_leftFrom;
    }
    // The event is dated back to the start of the watch. For example, a watch from 200 begins a
    // failed transfer at 260 with start 200.
    if (m_failWatchFrom >= 0 && !m_running[kTransferFailed].on && t - m_failWatchFrom >= kTransferFailSeconds)
        Begin(kTransferFailed, m_failWatchFrom, kRelayColumns);
}

void EventDeriver::Finish() {
    // Nothing happens when no sample was fed.
    if (m_have) CloseAll(m_last + 1, true);
}

std::vector<Event> EventDeriver::Take() {
    // Events sharing a start are ordered by their kind number, and a stable sort keeps events
    // equal in both in the order they were pushed.
    std::stable_sort(m_events.begin(), m_events.end(), [](const Event& a, const Event& b) {
        if (a.start != b.start) return a.start < b.start;
        return static_cast<int>(a.kind) < static_cast<int>(b.kind);
    });
    std::vector<Event> out;
    // The swap leaves the deriver's list empty, so a second Take returns only events pushed since.
    out.swap(m_events);
    return out;
}

// Outage and generator figures are sums over the event list, while the per-source seconds and the
// logged count come from the deriver's counters. Both should come from the same run.
SpanSummary Summarise(const std::vector<Event>& events, const EventDeriver& deriver, int64_t spanSeconds) {
    SpanSummary s;
    for (const Event& e : events) {
        switch (e.kind) {
            case EventKind::NoMains:
                ++s.outages;
                s.withoutMains += e.Duration();
                s.longestWithoutMains = std::max(s.longestWithoutMains, e.Duration());
                break;
            case EventKind::Transfer:
                ++s.transfers;
                break;
            case EventKind::TransferFailed:
                ++s.failedTransfers;
                break;
            case EventKind::GeneratorRun:
                s.generatorRun += e.Duration();
                break;
            default:
                break;
        }
    }
    for (int i = 0; i < 4; ++i) s.onSource[i] = deriver.SecondsOn(static_cast<Source>(i));
    s.logged = deriver.LoggedSeconds();
    s.span = spanSeconds;
    return s;
}

// The inverse of CivilFromDays. January and February count as the end of the year before. Traced
// for 2000-03-01: era 5, yoe 0, doy 0, which gives 730485 - 719468 = 11017.
int64_t DayNumber(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool ParseDay(const std::string& s, int64_t& day) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !Digits(s, {0, 1, 2, 3, 5, 6, 8, 9})) return false;
    const int y = static_cast<int>(Number(s, 0, 4));
    const unsigned m = Number(s, 5, 2), d = Number(s, 8, 2);
    // Years before 1970 are refused. The check below allows February 29 only in leap years.
    if (y < 1970 || m < 1 || m > 12 || d < 1) return false;
    if (d > kMonthDays[m - 1] + (m == 2 && Leap(y) ? 1 : 0)) return false;
    day = DayNumber(y, m, d);
    return true;
}

std::string DayText(int64_t day) {
    int y;
    unsigned m, d;
    CivilFromDays(day, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
    return buf;
}

std::string DateTimeText(int64_t t) {
    // Floor division keeps negative times on the right day. For example, t = -1 gives day -1 and
    // second 86399, that is 1969-12-31T23:59:59.
    const int64_t day = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    const auto sec = static_cast<uint32_t>(t - day * 86400);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%sT%02u:%02u:%02u", DayText(day).c_str(), sec / 3600, sec / 60 % 60,
                  sec % 60);
    return buf;
}

std::string DurationText(int64_t s) {
    // A negative duration shows as 0:00:00. Hours are not wrapped, so 90061 seconds gives
    // "25:01:01".
    if (s < 0) s = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02d:%02d", static_cast<long long>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return buf;
}

bool ParseDateTime(const std::string& s, int64_t& t) {
    int64_t day;
    if (s.size() != 19 || s[10] != 'T' || s[13] != ':' || s[16] != ':' || !ParseDay(s.substr(0, 10), day) ||
        !Digits(s, {11, 12, 14, 15, 17, 18}))
        return false;
    const unsigned h = Number(s, 11, 2), mi = Number(s, 14, 2), se = Number(s, 17, 2);
    if (h > 23 || mi > 59 || se > 59) return false;
    // ParseDay already refused dates before 1970, so t is never negative.
    t = day * 86400 + h * 3600 + mi * 60 + se;
    return true;
}

namespace {

// Indexed by EventKind, so the order here must follow the enum.
const char16_t* const kKindKeys[kEventKindCount] = {
    u"QMP_EV_INPUT_LOST",  u"QMP_EV_TRANSFER",       u"QMP_EV_GENERATOR", u"QMP_EV_ALARM",
    u"QMP_EV_BATTERY_LOW", u"QMP_EV_BATTERY_ABSENT", u"QMP_EV_NO_MAINS",  u"QMP_EV_GAP",
    u"QMP_EV_PARAM_WRITE", u"QMP_EV_TRANSFER_FAILED"};
const char16_t* const kSourceKeys[] = {u"QMP_SRC_NONE", u"QMP_SRC_INPUT1", u"QMP_SRC_INPUT2",
                                       u"QMP_SRC_GENERATOR"};
const char16_t* const kDetailKeys[] = {u"QMP_EV_FROM_TO", u"QMP_EV_WITHOUT_SUPPLY"};

std::u16string Lookup(const char16_t* key, const EventTexts* texts) {
    // Without captured texts the loaded language is used.
    return texts ? texts->Get(key) : Text(key);
}

std::u16string Args(const char16_t* key, const EventTexts* texts,
                    std::initializer_list<std::u16string> args) {
    const std::vector<std::u16string_view> views(args.begin(), args.end());
    return TextUtil::Substitute(Lookup(key, texts), std::span<const std::u16string_view>(views));
}

}  // namespace

const char* KindId(EventKind kind) {
    // Indexed by EventKind, in the enum's order.
    static const char* const ids[kEventKindCount] = {
        "input_lost",     "transfer_completed", "generator_run", "alarm",           "battery_low",
        "battery_absent", "without_mains",      "gap",           "parameter_write", "transfer_failed"};
    return ids[static_cast<int>(kind)];
}

const char* SourceId(Source s) {
    static const char* const ids[] = {"none", "input1", "input2", "generator"};
    return ids[static_cast<int>(s)];
}

EventTexts EventTexts::Capture() {
    EventTexts t;
    for (const char16_t* key : kKindKeys) t.m_texts[key] = Text(key);
    for (const char16_t* key : kSourceKeys) t.m_texts[key] = Text(key);
    for (const char16_t* key : kDetailKeys) t.m_texts[key] = Text(key);
    // Alarm items are the panel's own keys: the language has them or not.
    for (const AlarmMeaning& a : kAlarmMeanings) t.m_texts[a.itemKey] = CLanguage::GetText(a.itemKey);
    return t;
}

std::u16string EventTexts::Get(const char16_t* key) const {
    const auto it = m_texts.find(key);
    // A key missing from the capture comes back as the key itself.
    return it != m_texts.end() ? it->second : std::u16string(key);
}

std::u16string KindText(EventKind kind, const EventTexts* texts) {
    return Lookup(kKindKeys[static_cast<int>(kind)], texts);
}

std::u16string SourceText(Source s, const EventTexts* texts) {
    return Lookup(kSourceKeys[static_cast<int>(s)], texts);
}

std::u16string EventDetail(const Event& e, const std::vector<std::u16string>* columnNames,
                           const EventTexts* texts) {
    const std::u16string input =
        e.input == 2 ? SourceText(Source::Input2, texts) : SourceText(Source::Input1, texts);
    switch (e.kind) {
        case EventKind::InputLost:
        case EventKind::TransferFailed:
            return input;
        case EventKind::Transfer:
            return Args(u"QMP_EV_FROM_TO", texts, {SourceText(e.from, texts), SourceText(e.to, texts)}) +
                   u", " +
                   Args(u"QMP_EV_WITHOUT_SUPPLY", texts, {TextUtil::FromUtf8(DurationText(e.withoutSupply))});
        case EventKind::Alarm:
            if (e.alarm >= 0 && static_cast<size_t>(e.alarm) < kAlarmCount) {
                const AlarmMeaning& a = kAlarmMeanings[e.alarm];
                // The column name is used only when the item text equals its own key and the file
                // gives a name for that column. Otherwise the detail is the input followed by the
                // item text.
                const std::u16string item = texts ? texts->Get(a.itemKey) : CLanguage::GetText(a.itemKey);
                if (item != a.itemKey || !columnNames || a.column >= columnNames->size() ||
                    (*columnNames)[a.column].empty())
                    return input + u": " + item;
                return (*columnNames)[a.column];
            }
            return input;
        case EventKind::ParameterWrite:
            return TextUtil::FromUtf8(e.detail);
        default:
            return {};
    }
}

namespace {

// The names of the log columns an event is about, "; " between them.
std::u16string ColumnList(uint64_t columns, const std::vector<std::u16string>& columnNames) {
    std::u16string list;
    // All 64 bits are checked. A column without a name of its own is named by the language text
    // whose key is "DB_PARAM_" followed by its two-digit number.
    for (unsigned c = 0; c < 64; ++c) {
        if (!(columns >> c & 1)) continue;
        if (!list.empty()) list += u"; ";
        if (c < columnNames.size() && !columnNames[c].empty()) {
            list += columnNames[c];
        } else {
            char key[16];
            std::snprintf(key, sizeof key, "DB_PARAM_%02u", c);
            list += CLanguage::GetText(TextUtil::FromUtf8(key).c_str());
        }
    }
    return list;
}

}  // namespace

std::u16string EventHead(EventColumn c, EventForm form) {
    switch (c) {
        case EventColumn::Kind:
            return Text(u"QMP_EVCSV_KIND");
        case EventColumn::Start:
            return Text(u"QMP_EVCSV_START");
        case EventColumn::End:
            return Text(u"QMP_EVCSV_END");
        case EventColumn::Duration:
            // The CSV heading says seconds, because the CSV cell holds a plain second count.
            return Text(form == EventForm::Csv ? u"QMP_EVCSV_SECONDS" : u"QMP_EV_DURATION");
        case EventColumn::Columns:
            return Text(u"QMP_EVCSV_COLUMNS");
        case EventColumn::Detail:
            return Text(u"QMP_EVCSV_DETAIL");
    }
    return {};
}

std::u16string EventCell(const Event& e, EventColumn c, EventForm form,
                         const std::vector<std::u16string>& columnNames) {
    const bool csv = form == EventForm::Csv;
    switch (c) {
        case EventColumn::Kind:
            return KindText(e.kind);
        case EventColumn::Start:
            return TextUtil::FromUtf8(DateTimeText(e.start));
        case EventColumn::End:
            // An open event has no real end, so the CSV leaves the cell empty and the shown table
            // says it is going on.
            if (e.open) return csv ? std::u16string() : Text(u"QMP_EV_GOING_ON");
            return TextUtil::FromUtf8(DateTimeText(e.end));
        case EventColumn::Duration:
            return TextUtil::FromUtf8(csv ? std::to_string(e.Duration()) : DurationText(e.Duration()));
        case EventColumn::Columns:
            return ColumnList(e.columns, columnNames);
        case EventColumn::Detail:
            return EventDetail(e, &columnNames);
    }
    return {};
}

}  // namespace qmp
