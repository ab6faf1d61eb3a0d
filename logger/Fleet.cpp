/*
 * Builds the fleet page's JSON by hand, from ControllerView snapshots and from day files.
 * ControllerJson decodes the last record through the event code's sample reading to name the load
 * source. It finds each input's lowest phase and puts set alarm flags into words through the event
 * detail text. It also adds the link's figures, and with detail the firmware, the ongoing events
 * and the values block cut out of StateJson. ControllersJson sorts the tiles by name and joins
 * them. SpanEventsJson and ChartJson read day files through the viewer's span readers. Text values
 * go through JsonString, while numbers and ids are written in directly.
 */
#include "logger/Fleet.h"

#include <algorithm>
#include <cstdio>

#include "base/TextUtil.h"
#include "logger/StateJson.h"
#include "viewer/core/AlarmMeanings.h"
#include "viewer/core/SpanEvents.h"

namespace logger {

namespace {

// printf-style formatting. The default %.15g keeps a double close to full precision; callers pass
// "%.4f" or "%.0f" for rates, seconds and volts.
std::string Number(double v, const char* format = "%.15g") {
    char buf[48];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string Utf8(const std::u16string& s) {
    return TextUtil::ToUtf8(s);
}

// An event for the page, in its language; times with their offset when known.
std::string EventViewJson(const EventView& v, const WebLanguage& language,
                          const std::vector<std::u16string>& columnNames) {
    // Same arithmetic as EventJson but without id or controller, using the offsets stored in the
    // view. Here "input" is printed whenever it is nonzero, whatever the kind.
    const qmp::Event& e = v.event;
    const std::string detail = Utf8(qmp::EventDetail(e, &columnNames, language.events.get()));
    std::string kindText = Utf8(qmp::KindText(e.kind, language.events.get()));
    std::string json =
        "{\"kind\":\"" + std::string(qmp::KindId(e.kind)) + "\",\"kind_text\":" + JsonString(kindText) +
        ",\"state\":\"" + (v.begin ? "begin" : "end") +
        "\",\"start\":" + JsonString(IsoTime(e.start, v.startOffset)) +
        ",\"end\":" + (v.begin ? std::string("null") : JsonString(IsoTime(e.end, v.endOffset)));
    if (!v.begin) json += ",\"seconds\":" + std::to_string((e.end - v.endOffset) - (e.start - v.startOffset));
    return json + ",\"input\":" + (e.input ? std::to_string(e.input) : std::string("null")) +
           ",\"detail\":" + JsonString(detail) + "}";
}

// In descriptor order, so EventDetail can name columns by their index.
std::vector<std::u16string> Names(const DayLog::Descriptors& columns) {
    std::vector<std::u16string> names;
    for (const auto& d : columns) names.push_back(d.Name());
    return names;
}

}  // namespace

std::string ControllerJson(const ControllerView& c, const WebLanguage& language, bool detail) {
    const std::vector<std::u16string> names = Names(c.columns);
    std::string json = "{\"name\":" + JsonString(c.name) + ",\"online\":" + (c.online ? "true" : "false");
    if (c.hasRecord) {
        const LogFormat::RecordBytes bytes = LogFormat::EncodeRecord(c.record);
        // Time 0 is passed because only the flags of this sample are read.
        const qmp::Sample s = qmp::SampleFromRecord(bytes.data(), 0);
        const qmp::Source source = qmp::SourceOf(s.flags);
        json += ",\"source\":\"" + std::string(qmp::SourceId(source)) +
                "\",\"source_text\":" + JsonString(Utf8(qmp::SourceText(source, language.events.get())));
        json += ",\"inputs\":[";
        // Inputs 1 and 2. worst is the lowest of the three phase columns, so one sagging phase
        // shows even when the others are fine.
        for (int in = 0; in < 2; ++in) {
            const uint8_t* cols = in == 0 ? qmp::kColPhase1 : qmp::kColPhase2;
            uint32_t worst = c.record.GetUInt(cols[0]);
            for (int p = 1; p < 3; ++p) worst = std::min(worst, c.record.GetUInt(cols[p]));
            // "lost" comes from the ongoing InputLost events, not from the voltages. Event input
            // numbers are 1-based while in is 0-based.
            const bool lost = std::any_of(c.ongoing.begin(), c.ongoing.end(), [in](const EventView& v) {
                return v.event.kind == qmp::EventKind::InputLost && v.event.input == in + 1;
            });
            const qmp::Source self = in == 0 ? qmp::Source::Input1 : qmp::Source::Input2;
            json += std::string(in ? "," : "") + "{\"input\":" + std::to_string(in + 1) +
                    ",\"name\":" + JsonString(Utf8(qmp::SourceText(self, language.events.get()))) +
                    ",\"lost\":" + (lost ? "true" : "false") +
                    ",\"worst_phase_volts\":" + std::to_string(worst) + "}";
        }
        json += "],\"alarms\":[";
        bool first = true;
        // One entry per alarm meaning whose flag column is set. A throwaway alarm Event is built
        // so EventDetail words it as the event messages do.
        for (size_t i = 0; i < qmp::kAlarmCount; ++i) {
            const qmp::AlarmMeaning& a = qmp::kAlarmMeanings[i];
            if (!c.record.GetFlag(a.column)) continue;
            qmp::Event e;
            e.kind = qmp::EventKind::Alarm;
            e.alarm = static_cast<int>(i);
            e.input = a.input;
            json += std::string(first ? "" : ",") + "{\"key\":\"" + LogFormat::kColumns[a.column].key +
                    "\",\"text\":" + JsonString(Utf8(qmp::EventDetail(e, &names, language.events.get()))) +
                    "}";
            first = false;
        }
        json += "]";
    } else {
        json += ",\"source\":null,\"inputs\":[],\"alarms\":[]";
    }
    json += ",\"last_event\":" + (c.hasLast ? EventViewJson(c.last, language, names) : std::string("null"));
    // Foreign outcomes are left out of the total. 980 answered of 1000 requests gives "0.9800",
    // and with no requests the rate is null.
    uint64_t requests = 0;
    for (int o = 0; o < kModbusOutcomes; ++o)
        if (o != kOutcomeForeign) requests += c.modbus.outcomes[o];
    json +=
        ",\"link\":{\"requests\":" + std::to_string(requests) + ",\"success_rate\":" +
        (requests ? Number(double(c.modbus.outcomes[kOutcomeAnswered]) / double(requests), "%.4f")
                  : std::string("null")) +
        ",\"cycle_seconds\":" + (c.lastCycleUs ? Number(c.lastCycleUs / 1e6, "%.4f") : std::string("null")) +
        "}";
    if (detail) {
        json += ",\"firmware\":" + std::to_string(c.firmware) + ",\"ongoing\":[";
        for (size_t i = 0; i < c.ongoing.size(); ++i)
            json += (i ? "," : "") + EventViewJson(c.ongoing[i], language, names);
        json += "]";
        // StateJson is called with a default LocalTime, and only its values member is kept.
        if (c.hasRecord) {
            // The values as the logger publishes them on MQTT, named in the controller's language.
            const std::string state = StateJson(c.name, LocalTime{}, c.firmware, c.record, c.columns);
            // The text runs from "values": up to, but not including, StateJson's closing brace, so
            // the member is spliced into this object.
            const size_t values = state.find("\"values\":");
            json += "," + state.substr(values, state.size() - 1 - values);
        }
    }
    return json + "}";
}

std::string ControllersJson(const std::vector<ControllerView>& controllers, const WebLanguage& language) {
    // Pointers are sorted, so the views are not copied; names compare bytewise.
    std::vector<const ControllerView*> sorted;
    for (const auto& c : controllers) sorted.push_back(&c);
    std::sort(sorted.begin(), sorted.end(),
              [](const ControllerView* a, const ControllerView* b) { return a->name < b->name; });
    std::string json = "{\"controllers\":[";
    for (size_t i = 0; i < sorted.size(); ++i)
        json += (i ? "," : "") + ControllerJson(*sorted[i], language, false);
    return json + "]}";
}

std::string SpanEventsJson(const std::string& folder, int64_t fromDay, int64_t toDay,
                           const std::vector<std::u16string>& columnNames, const WebLanguage& language) {
    const qmp::SpanEvents span = qmp::DeriveSpanEvents(folder, fromDay, toDay);
    // Names from the day files win; the caller's names are used only when the files gave none.
    const std::vector<std::u16string>& names =
        span.info.columnNames.empty() ? columnNames : span.info.columnNames;
    std::string json = "{\"from\":\"" + qmp::DayText(fromDay) + "\",\"to\":\"" + qmp::DayText(toDay) +
                       "\",\"days_read\":" + std::to_string(span.info.filesRead) + ",\"events\":[";
    for (size_t i = 0; i < span.events.size(); ++i) {
        const qmp::Event& e = span.events[i];
        // Times are local text without offset, as the day files hold them. An open event ends as
        // null, and seconds come from Duration.
        json += std::string(i ? "," : "") + "{\"kind\":\"" + qmp::KindId(e.kind) +
                "\",\"kind_text\":" + JsonString(Utf8(qmp::KindText(e.kind, language.events.get()))) +
                ",\"start\":\"" + qmp::DateTimeText(e.start) +
                "\",\"end\":" + (e.open ? std::string("null") : "\"" + qmp::DateTimeText(e.end) + "\"") +
                ",\"seconds\":" + std::to_string(e.Duration()) + ",\"columns\":" +
                JsonString(Utf8(qmp::EventCell(e, qmp::EventColumn::Columns, qmp::EventForm::Csv, names))) +
                ",\"detail\":" + JsonString(Utf8(qmp::EventDetail(e, &names, language.events.get()))) + "}";
    }
    return json + "]}";
}

std::string ChartJson(const std::string& folder, int64_t nowLocal) {
    constexpr int kMinutes = 24 * 60;
    // The end is the start of the next minute: nowLocal 90030 gives 90030 - 30 + 60 = 90060, and
    // start = 90060 - 86400 = 3660.
    const int64_t end = nowLocal - nowLocal % 60 + 60;  // the minute going on is the last
    const int64_t start = end - int64_t{kMinutes} * 60;
    struct Minute {
        bool have = false;
        float worst[2] = {0, 0};
        int source = 0;
    };
    std::vector<Minute> minutes(kMinutes);
    qmp::SpanReadInfo info;
    // Floor division, so negative times fall on the earlier day: -1 gives (-1-86399)/86400 = -1.
    const auto dayOf = [](int64_t t) { return t >= 0 ? t / 86400 : (t - 86399) / 86400; };
    qmp::ReadSpan(
        folder, dayOf(start), dayOf(end - 1),
        [&](const std::vector<qmp::Sample>& samples) {
            for (const qmp::Sample& s : samples) {
                // Samples of the read days outside the window are skipped. The rest go in bucket
                // (t - start) / 60, which always lies between 0 and 1439.
                if (s.t < start || s.t >= end) continue;
                Minute& m = minutes[size_t((s.t - start) / 60)];
                for (int in = 0; in < 2; ++in) {
                    const float w = std::min({s.phase[in][0], s.phase[in][1], s.phase[in][2]});
                    // The first sample of a minute sets its value, and later ones can only lower
                    // it.
                    m.worst[in] = m.have ? std::min(m.worst[in], w) : w;
                }
                // The source of the last sample read in the minute is kept.
                m.source = static_cast<int>(qmp::SourceOf(s.flags));
                m.have = true;
            }
        },
        info);
    std::string json = "{\"start\":\"" + qmp::DateTimeText(start) + "\",\"step_seconds\":60";
    for (int in = 0; in < 2; ++in) {
        // Keys "input1" and "input2", each with 1440 values rounded to whole volts.
        json += std::string(",\"input") + char('1' + in) + "\":[";
        for (int i = 0; i < kMinutes; ++i)
            json += (i ? "," : "") +
                    (minutes[size_t(i)].have ? Number(minutes[size_t(i)].worst[in], "%.0f") : "null");
        json += "]";
    }
    json += ",\"source\":[";
    // The source is the enum's integer value; a minute with no sample gives null.
    for (int i = 0; i < kMinutes; ++i)
        json +=
            (i ? "," : "") + (minutes[size_t(i)].have ? std::to_string(minutes[size_t(i)].source) : "null");
    return json + "]}";
}

}  // namespace logger
