/*
 * Turns the last state of each controller into Prometheus exposition text and serves it over HTTP.
 * The link threads report to one MetricsObserver per controller, which copies the newest record,
 * contactor bits, firmware word and availability under its own mutex. Get hands out a copy of
 * those values. For each scrape, MetricsServer::Handle calls the collect function on the server's
 * thread. RenderMetrics then feeds the collected controllers through one Writer, family by family:
 * identity, measurements, switching, counters and Modbus. Families built from the record skip
 * controllers that have not yet delivered one.
 */
#include "logger/Metrics.h"

#include <cstdio>

#include "logger/StateJson.h"
#include "viewer/core/Events.h"

namespace logger {

// Copies the whole record and the two atomics in one locked step, so a scrape never mixes values
// from two cycles.
void MetricsObserver::OnState(const LocalTime&, int64_t, const LinkState& state,
                              const LogFormat::LogRecord& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // From here on, the record-based families include this controller.
    m_values.hasRecord = true;
    m_values.record = record;
    m_values.contactors = state.m_snapshot.m_nContactors.load();
    m_values.firmware = state.m_nFwVersion.load();
}

// Availability is kept apart from the record, so a controller that goes offline keeps its last
// readings while ats_up drops to 0.
void MetricsObserver::OnAvailability(bool online) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.online = online;
}

// Returns a copy, so rendering runs without holding the lock that the link thread needs.
MetricsObserver::Values MetricsObserver::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values;
}

namespace {

// The load-source gauge exports the enum's integer values as they are, so this pins them to the
// numbers its help text states.
static_assert(static_cast<int>(qmp::Source::None) == 0 && static_cast<int>(qmp::Source::Input1) == 1 &&
                  static_cast<int>(qmp::Source::Input2) == 2 && static_cast<int>(qmp::Source::Generator) == 3,
              "ats_load_source numbers the sources as the man page does");

// Label values here are controller names and fixed words: letters, digits,
// '-' and '_', so they need no escaping.
class Writer {
public:
    // Writes the HELP and TYPE lines; every sample of the family must follow before the next
    // Family call.
    void Family(const char* name, const char* type, const char* help) {
        m_out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // Doubles keep 15 significant digits, enough for counters and whole voltages to print exactly,
    // so 230 prints as 230.
    void Sample(const char* name, const std::string& labels, double value) {
        Put(name, labels, "%.15g", value);
    }
    // A single-precision value of the log record: its own digits, not the
    // double's tail (13.2, not 13.1999998).
    void Sample(const char* name, const std::string& labels, float value) {
        Put(name, labels, "%.7g", value);
    }

private:
    // 64 bytes hold any %.15g or %.7g value, sign and exponent included.
    void Put(const char* name, const std::string& labels, const char* format, double value) {
        char buf[64];
        std::snprintf(buf, sizeof buf, format, value);
        // Example: name ats_up, labels controller="a" and value 1 give the line
        // ats_up{controller="a"} 1.
        m_out += std::string(name) + "{" + labels + "} " + buf + "\n";
    }

public:
    // Moves the text out; RenderMetrics calls it once, after the last family.
    std::string Take() { return std::move(m_out); }

private:
    std::string m_out;
};

// The name is quoted as it is, with no escaping, per the rule stated above the Writer.
std::string Label(const std::string& controller) {
    return "controller=\"" + controller + "\"";
}

const char* const kPhaseNames[3] = {"L1", "L2", "L3"};
const char* const kLineNames[3] = {"L1-L2", "L2-L3", "L3-L1"};

// The columns of each input's readings in the log record.
using LogFormat::ColumnOf;
using LogFormat::Source;
// The column indices of one input's readings, computed at compile time so that a scrape only reads
// them.
struct InputColumns {
    const char* input;
    int number;
    size_t phase[3], line[3], frequency, relay;
};
// phase and line take the input's three PhaseVoltage and LineVoltage columns, frequency takes its
// Frequency column, and relay takes the bit relayBit of the shared relay column.
constexpr InputColumns InputOf(const char* name, int input, uint8_t relayBit) {
    return {name,
            input,
            {ColumnOf(Source::PhaseVoltage, input, 0), ColumnOf(Source::PhaseVoltage, input, 1),
             ColumnOf(Source::PhaseVoltage, input, 2)},
            {ColumnOf(Source::LineVoltage, input, 0), ColumnOf(Source::LineVoltage, input, 1),
             ColumnOf(Source::LineVoltage, input, 2)},
            ColumnOf(Source::Frequency, input),
            ColumnOf(Source::Relay, 0, relayBit)};
}
// input is the label text; number is the input's number as the alarm columns record it.
constexpr InputColumns kInputs[2] = {InputOf("1", 1, LogFormat::RelayBit::kInput1),
                                     InputOf("2", 2, LogFormat::RelayBit::kInput2)};
// The battery and the generator and battery relays belong to no input, hence input 0.
constexpr size_t kBattery = ColumnOf(Source::Battery, 0);
constexpr size_t kGeneratorRelay = ColumnOf(Source::Relay, 0, LogFormat::RelayBit::kGenerator);
constexpr size_t kBatteryRelay = ColumnOf(Source::Relay, 0, LogFormat::RelayBit::kBattery);

// Whether each controller answers, and its firmware.
void WriteIdentity(Writer& w, const std::vector<ControllerMetrics>& controllers) {
    w.Family("ats_up", "gauge", "1 while the controller answers every status read");
    // Every controller gets ats_up, even before its first record; the firmware word waits for a
    // record because it is copied together with one.
    for (const auto& c : controllers) w.Sample("ats_up", Label(c.name), c.values.online ? 1.0 : 0.0);
    w.Family("ats_firmware_version", "gauge", "Firmware version word of the controller");
    for (const auto& c : controllers)
        if (c.values.hasRecord) w.Sample("ats_firmware_version", Label(c.name), double(c.values.firmware));
}

// Voltages, frequencies and the battery from the last record.
void WriteMeasurements(Writer& w, const std::vector<ControllerMetrics>& controllers) {
    w.Family("ats_voltage_volts", "gauge",
             "Voltage of an input, phase to neutral (phase) or between phases (line)");
    for (const auto& c : controllers) {
        if (!c.values.hasRecord) continue;
        for (const auto& in : kInputs)
            for (int p = 0; p < 3; ++p) {
                // Example: controller a, input 1 and p 0 give
                // controller="a",input="1",kind="phase",phase="L1", and phase="L1-L2" for the line
                // voltage.
                const std::string base = Label(c.name) + ",input=\"" + in.input + "\"";
                w.Sample("ats_voltage_volts", base + ",kind=\"phase\",phase=\"" + kPhaseNames[p] + "\"",
                         double(c.values.record.GetUInt(in.phase[p])));
                w.Sample("ats_voltage_volts", base + ",kind=\"line\",phase=\"" + kLineNames[p] + "\"",
                         double(c.values.record.GetUInt(in.line[p])));
            }
    }
    w.Family("ats_frequency_hertz", "gauge", "Frequency of an input");
    for (const auto& c : controllers)
        if (c.values.hasRecord)
            for (const auto& in : kInputs)
                w.Sample("ats_frequency_hertz", Label(c.name) + ",input=\"" + in.input + "\"",
                         c.values.record.GetFloat(in.frequency));
    w.Family("ats_battery_volts", "gauge", "Battery voltage (0 without a battery)");
    for (const auto& c : controllers)
        if (c.values.hasRecord)
            w.Sample("ats_battery_volts", Label(c.name), c.values.record.GetFloat(kBattery));
}

// Relays, contactor outputs and alarms from the last record.
void WriteSwitching(Writer& w, const std::vector<ControllerMetrics>& controllers) {
    w.Family("ats_relay", "gauge", "1 while the relay is on");
    for (const auto& c : controllers) {
        if (!c.values.hasRecord) continue;
        const auto& r = c.values.record;
        // Four fixed relays, each exported as 1 or 0 from its flag in the record.
        w.Sample("ats_relay", Label(c.name) + ",relay=\"input1\"", r.GetFlag(kInputs[0].relay) ? 1.0 : 0.0);
        w.Sample("ats_relay", Label(c.name) + ",relay=\"input2\"", r.GetFlag(kInputs[1].relay) ? 1.0 : 0.0);
        w.Sample("ats_relay", Label(c.name) + ",relay=\"generator\"", r.GetFlag(kGeneratorRelay) ? 1.0 : 0.0);
        w.Sample("ats_relay", Label(c.name) + ",relay=\"battery\"", r.GetFlag(kBatteryRelay) ? 1.0 : 0.0);
    }
    // The source as the log's events see it, from the same record.
    w.Family("ats_load_source", "gauge",
             "Source carrying the load: 0 none, 1 input 1, 2 input 2, 3 generator");
    for (const auto& c : controllers) {
        if (!c.values.hasRecord) continue;
        // Encoding the record into its byte form lets qmp::SampleFromRecord read it at offset 0
        // just as it reads a logged sample; SourceOf then picks the source from that sample's
        // flags.
        const LogFormat::RecordBytes bytes = LogFormat::EncodeRecord(c.values.record);
        w.Sample("ats_load_source", Label(c.name),
                 double(static_cast<int>(qmp::SourceOf(qmp::SampleFromRecord(bytes.data(), 0).flags))));
    }
    w.Family("ats_contactor_output", "gauge",
             "1 while voltage is present at the contactor output of a phase");
    for (const auto& c : controllers)
        if (c.values.hasRecord)
            for (int p = 0; p < 3; ++p)
                w.Sample("ats_contactor_output", Label(c.name) + ",phase=\"" + kPhaseNames[p] + "\"",
                         double((c.values.contactors >> (p + 1)) & 1u));
    w.Family("ats_alarm", "gauge", "1 while the alarm is raised");
    // Scans the whole column table once per input and exports each Alarm column whose input
    // matches that input's number, labelled by the column's key; alarm columns with any other
    // input number are left out.
    for (const auto& c : controllers)
        if (c.values.hasRecord)
            for (const auto& in : kInputs)
                for (size_t k = 0; k < LogFormat::kColumnCount; ++k)
                    if (LogFormat::kColumns[k].source == Source::Alarm &&
                        LogFormat::kColumns[k].input == in.number)
                        w.Sample("ats_alarm", Label(c.name) + ",alarm=\"" + LogFormat::kColumns[k].key + "\"",
                                 c.values.record.GetFlag(k) ? 1.0 : 0.0);
}

void WriteCounters(Writer& w, const std::vector<ControllerMetrics>& controllers) {
    // These counters come from ControllerMetrics as collected, not from the observer's record, so
    // every controller has them, with or without a record.
    w.Family("ats_records_total", "counter", "Records written to the day file");
    for (const auto& c : controllers) w.Sample("ats_records_total", Label(c.name), double(c.records));
    w.Family("ats_link_errors_total", "counter",
             "Poll cycles that failed (no answer, damaged answer, link lost)");
    for (const auto& c : controllers)
        w.Sample("ats_link_errors_total", Label(c.name), double(c.failedCycles));
    w.Family("ats_reconnects_total", "counter", "Times the controller came back after being offline");
    for (const auto& c : controllers) w.Sample("ats_reconnects_total", Label(c.name), double(c.reconnects));
    w.Family("ats_poll_cycle_seconds", "gauge", "Duration of the last whole poll cycle");
    // Microseconds to seconds: 250000 becomes 0.25.
    for (const auto& c : controllers) w.Sample("ats_poll_cycle_seconds", Label(c.name), c.lastCycleUs / 1e6);
    w.Family("ats_events_total", "counter", "Events begun since the logger started, by kind");
    // Event counts appear only where events are watched; with none watched, the family has its
    // HELP and TYPE lines and no samples.
    for (const auto& c : controllers)
        if (c.hasEvents)
            for (int k = 0; k < qmp::kEventKindCount; ++k)
                w.Sample("ats_events_total",
                         Label(c.name) + ",kind=\"" + qmp::KindId(static_cast<qmp::EventKind>(k)) + "\"",
                         double(c.events[size_t(k)]));
}

// The bucket bounds in seconds, as the le label gives them.
const std::vector<std::string>& BucketBounds() {
    // Built once, on first use; C++ makes that initialisation thread-safe, which matters because
    // scrapes run on server threads. A bound of 5000 microseconds prints as 0.005.
    static const std::vector<std::string> bounds = [] {
        std::vector<std::string> out;
        for (uint32_t us : kMbusResponseBucketUs) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.15g", us / 1e6);
            out.push_back(buf);
        }
        // The +Inf bucket closes the list, as the histogram format requires.
        out.push_back("+Inf");
        return out;
    }();
    return bounds;
}

void WriteModbus(Writer& w, const std::vector<ControllerMetrics>& controllers) {
    w.Family("ats_modbus_requests_total", "counter",
             "Modbus requests to the controller by outcome (foreign counts dropped answers, busy counts "
             "requests not sent)");
    // Every outcome is exported for every controller, zeros included, in the order of
    // kModbusOutcomeNames.
    for (const auto& c : controllers)
        for (int o = 0; o < kModbusOutcomes; ++o)
            w.Sample("ats_modbus_requests_total",
                     Label(c.name) + ",outcome=\"" + kModbusOutcomeNames[o] + "\"",
                     double(c.modbus.outcomes[o]));
    w.Family("ats_modbus_response_seconds", "histogram",
             "Time from the end of a request to the end of its answer (regular or exception)");
    const auto& bounds = BucketBounds();
    for (const auto& c : controllers) {
        // Prometheus buckets are cumulative: below adds each bucket to all those before it, so
        // counts 3, 5, 2 print as 3, 8, 10.
        uint64_t below = 0;
        for (int b = 0; b < kMbusResponseBuckets; ++b) {
            below += c.modbus.histogram[b];
            w.Sample("ats_modbus_response_seconds_bucket", Label(c.name) + ",le=\"" + bounds[b] + "\"",
                     double(below));
        }
        w.Sample("ats_modbus_response_seconds_sum", Label(c.name), c.modbus.responseSumUs / 1e6);
        // The count is the running total after the last bucket (10 in the example above), so it
        // always agrees with the buckets.
        w.Sample("ats_modbus_response_seconds_count", Label(c.name), double(below));
    }
}

}  // namespace

// The fixed order keeps each family's samples together, right after its HELP and TYPE lines.
std::string RenderMetrics(const std::vector<ControllerMetrics>& controllers) {
    Writer w;
    WriteIdentity(w, controllers);
    WriteMeasurements(w, controllers);
    WriteSwitching(w, controllers);
    WriteCounters(w, controllers);
    WriteModbus(w, controllers);
    return w.Take();
}

MetricsServer::MetricsServer(std::string listen, Collect collect, IMessageSink& messages,
                             HttpServer::Handler other)
    : m_listen(std::move(listen)),
      m_collect(std::move(collect)),
      m_messages(messages),
      m_other(std::move(other)) {}

// The handler captures this, so the server lives in m_server and ends together with the
// MetricsServer.
bool MetricsServer::Start() {
    // One thread for every connection: a scrape is small and rare, and a
    // large fleet's logger stays lean.
    m_server = std::make_unique<HttpServer>([this](const HttpRequest& r) { return Handle(r); });
    std::string error;
    if (!m_server->Start(m_listen, error)) {
        // On failure the server is dropped, and only the message remains.
        m_server.reset();
        m_messages.Message(Severity::Error, "metrics: cannot listen on " + m_listen + ": " + error);
        return false;
    }
    m_messages.Message(Severity::Info, "metrics: serving http://" + m_listen + "/metrics");
    if (m_other) m_messages.Message(Severity::Info, "fleet page: serving http://" + m_listen + "/");
    return true;
}

HttpReply MetricsServer::Handle(const HttpRequest& request) const {
    // Paths are matched exactly: any other path goes to the fleet handler when one is given, and
    // gets 404 otherwise. The method is checked only for /metrics, so other applies its own rules.
    if (request.path != "/metrics") return m_other ? m_other(request) : HttpReply::Error(404, "Not Found");
    if (request.method != "GET") return HttpReply::Error(405, "only GET");
    // m_collect runs here, on the connection's thread, once per scrape.
    return {200, "text/plain; version=0.0.4; charset=utf-8", RenderMetrics(m_collect())};
}

}  // namespace logger
