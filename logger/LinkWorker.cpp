#include "logger/LinkWorker.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "link/Connection.h"
#include "log/LogFile.h"

namespace logger {

namespace {

// Rounds without any answer after which a TCP connection is taken for dead
// (a peer that vanished without closing only ever times out).
constexpr int kSilentRoundsBeforeReconnect = 3;
constexpr int kReadRetries = 1;

// PollLoop runs cycles until the run flag drops; its pause between cycles is
// where one cycle has ended, so the pause drops the flag of this thread's state.
thread_local LinkState* t_singleCycle = nullptr;
void EndAfterOneCycle(int) {
    if (t_singleCycle) t_singleCycle->m_bRunning.store(0);
}

std::string CodeText(int code) {
    return Mbus_ErrorText(code);
}

std::string ErrnoText(int err) {
    return std::error_code(err, std::generic_category()).message();
}

std::string ConnectFailureText(const ControllerConfig& c, int err, int connectMs) {
    const std::string where = EndpointText(c.host, c.port);
    switch (err) {
        case ECONNREFUSED:
            return where +
                   " refused the connection (nothing listens there, or a device server that takes one client "
                   "is busy with another)";
        case ENXIO:
            return "the host name " + c.host + " does not resolve";
        case ETIMEDOUT:
            return "no connection to " + where + " within " + std::to_string(connectMs) + " ms";
        default:
            return "cannot connect to " + where + ": " + ErrnoText(err);
    }
}

// "the port refused the speed 19200": the setting with the value asked for.
std::string RefusedSettingText(const SerialLine& line, const MbusLineSetup& setup, int err) {
    std::string what = Mbus_LineSettingName(setup.refused);
    switch (setup.refused) {
        case MBUS_LINE_SPEED:
            what += " " + std::to_string(line.speed);
            break;
        case MBUS_LINE_DATA_BITS:
            what += line.protocol == 0 ? " 8" : " 7";
            break;
        case MBUS_LINE_PARITY:
            what += line.parity == 1 ? " odd" : line.parity == 2 ? " even" : " none";
            break;
        case MBUS_LINE_STOP_BITS:
            what += " " + std::to_string(line.stopBits);
            break;
        case MBUS_LINE_RS485:
            if (err != 0) what += " (" + ErrnoText(err) + ")";
            break;
        case MBUS_LINE_OK:
            return "the port's line settings failed: " + CodeText(setup.result);
    }
    return "the port refused the " + what;
}

}  // namespace

int UnitReader::Read03(int start, int count, uint16_t* buffer, int capacity) {
    if (m_failure != 0) return m_failure;
    if (m_stopping.load()) return m_failure = MBUS_ERR_HANDLE;
    const int r = Mbus_Read03(m_handle, m_unit, start, count, buffer, capacity, m_timeoutMs, m_retries);
    if (r <= 0 && m_failure == 0) m_failure = r < 0 ? r : MBUS_ERR_IO;
    return r;
}

bool PollOnce(LinkState& state, IRegisterReader& reader) {
    state.m_bRunning.store(1);
    t_singleCycle = &state;
    PollLoop(&state, reader, EndAfterOneCycle);
    t_singleCycle = nullptr;
    state.m_bRunning.store(0);
    // The loop counts every failed read, so no error means all eight succeeded.
    return state.m_nErrCount.load() == 0;
}

bool IsLinkFailure(int code) {
    return code == MBUS_ERR_CLOSED || code == MBUS_ERR_IO || code == MBUS_ERR_HANDLE;
}

namespace {

class SystemClock final : public IWorkerClock {
public:
    int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t ms) override {
        // On the system clock, so a change of the time of day moves the wake-up with it.
        wake.wait_until(lock, std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    }
};

}  // namespace

IWorkerClock& SystemWorkerClock() {
    static SystemClock clock;
    return clock;
}

LinkWorker::LinkWorker(std::vector<Controller> controllers, IMessageSink& messages, IWorkerClock& clock)
    : m_messages(messages), m_clock(clock) {
    for (auto& c : controllers) {
        auto slot = std::make_unique<Slot>();
        slot->log = std::make_unique<DayLog>(c.config.logFolder, c.descriptors);
        slot->config = std::move(c.config);
        slot->observers = std::move(c.observers);
        slot->modbus = c.modbus ? std::move(c.modbus) : std::make_shared<ModbusTally>();
        m_slots.push_back(std::move(slot));
    }
    if (!m_slots.empty()) m_linkName = LinkKey(m_slots.front()->config);
}

LinkWorker::~LinkWorker() {
    Stop();
}

void LinkWorker::Start() {
    if (m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_stopping.store(false);
    m_cancel.Reset();
    m_thread = std::thread([this] { Run(); });
}

void LinkWorker::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_stopping.store(true);
    m_cancel.Cancel();
    m_wake.notify_all();
}

void LinkWorker::Stop() {
    RequestStop();
    if (m_thread.joinable()) m_thread.join();
}

bool LinkWorker::WaitUntil(int64_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop && m_clock.NowMs() < ms) m_clock.WaitUntil(lock, m_wake, ms);
    return !m_stop;
}

bool LinkWorker::OpenLink(std::string& why) {
    const ControllerConfig& c = m_slots.front()->config;
    if (c.isTcp) {
        const int connectMs = std::max(c.timeoutMs, 1000);
        errno = 0;
        m_handle = c.rtuOverTcp ? Mbus_RtuOverTcpOpen(c.host.c_str(), c.port, connectMs, &m_cancel)
                                : Mbus_TcpOpen(c.host.c_str(), c.port, connectMs, &m_cancel);
        if (!m_handle) {
            why = ConnectFailureText(c, errno, connectMs);
            return false;
        }
    } else {
        const MbusSerialLine line{c.serial.device,
                                  MapProtocol(c.serial.protocol),
                                  c.serial.speed,
                                  MBUS_COM_PARITY(c.serial.parity),
                                  c.serial.stopBits == 2 ? MBUS_COM_STOP_2 : MBUS_COM_STOP_1,
                                  c.serial.rs485};
        MbusLineSetup setup;
        errno = 0;
        m_handle = Mbus_SerialOpen(line, &setup);
        const int err = errno;
        if (!m_handle) {
            why = "cannot open the port: " + ErrnoText(err);
            return false;
        }
        // A line at other settings than its devices' only garbles their
        // frames: better down, and said so, than polled.
        if (setup.result <= 0) {
            Mbus_ComClose(m_handle);
            m_handle = nullptr;
            why = RefusedSettingText(c.serial, setup, err);
            return false;
        }
    }
    if (c.turnaroundMs > 0) {
        const int r = Mbus_SetTurnaround(m_handle, c.turnaroundMs);
        if (r <= 0) {
            Mbus_TcpClose(m_handle);
            m_handle = nullptr;
            why = "the turnaround time was refused: " + CodeText(r);
            return false;
        }
    }
    return true;
}

std::string LinkWorker::LinkFailureText(int code) const {
    const ControllerConfig& c = m_slots.front()->config;
    if (c.isTcp && code == MBUS_ERR_CLOSED)
        return EndpointText(c.host, c.port) +
               " closed the connection (a device server that takes one client may have taken another)";
    if (c.isTcp && code == MBUS_ERR_IO) return "the connection to " + EndpointText(c.host, c.port) + " broke";
    return CodeText(code);
}

void LinkWorker::CloseLink(const std::string& reason) {
    // The handle's counts go with it: what the unit served last did on it is its own.
    if (m_handle && m_serving) Count(*m_serving);
    m_serving = nullptr;
    if (m_handle) Mbus_TcpClose(m_handle);  // either close ends either kind
    m_handle = nullptr;
    if (m_linkReported != -1) Say(Severity::Warning, "link " + m_linkName + " down: " + reason);
    m_linkReported = -1;
    m_linkRetryAtMs = m_clock.NowMs() + m_linkBackoffMs;
    m_linkBackoffMs = std::min(m_linkBackoffMs * 2, kMaxRetryMs);
    // A dead link backs off as a whole; on the next one every unit starts afresh.
    for (auto& s : m_slots) {
        s->identified = false;
        s->missed = 0;
        s->probeAtMs = 0;
        GoOffline(*s, "link down");
    }
}

void LinkWorker::Missed(Slot& slot, const std::string& reason) {
    slot.identified = false;
    // One lost answer on a busy line is no reason to give a unit up.
    slot.missed = std::min(slot.missed + 1, kMissedCyclesBeforeProbing);
    if (!slot.Missing()) return;
    slot.probeAtMs = slot.dueMs + kProbeIntervalMs;
    GoOffline(slot, reason + "; asked again every " + std::to_string(kProbeIntervalMs / 1000) + " s");
}

void LinkWorker::GoOffline(Slot& slot, const std::string& reason) {
    slot.status.online = false;
    if (slot.reported != -1) {
        Say(Severity::Warning, slot.config.name + ": offline: " + reason);
        for (auto& o : slot.observers) o->OnAvailability(false);
    }
    slot.reported = -1;
}

void LinkWorker::Count(Slot& slot) {
    MbusLinkStats stats;
    if (Mbus_GetStats(m_handle, &stats) <= 0) return;
    const ModbusFigures now = ModbusFigures::Of(stats.Total());
    slot.modbus->Add(m_counted, now);
    m_counted = now;
}

void LinkWorker::Serve(Slot& slot) {
    // The units on a link take turns on this thread, so whatever the handle
    // counted during the turn belongs to the unit served.
    m_serving = &slot;
    Cycle(slot);
    if (m_handle && m_serving) Count(slot);
    m_serving = nullptr;
}

void LinkWorker::Cycle(Slot& slot) {
    const ControllerConfig& c = slot.config;
    if (!slot.identified) {
        // The first failed read ends the identification: a missing unit is
        // asked again later instead of holding the line for ten. Its probe is
        // that one read, without a retry, so it holds the line for a single
        // time-out.
        const MbusPurposeScope purpose(MBUS_PURPOSE_IDENTIFY);
        UnitReader probe(m_handle, c.unit, c.timeoutMs, slot.Missing() ? 0 : kReadRetries, m_stopping);
        const uint32_t version = IdentifyDevice(probe);
        if (m_stopping.load()) return;
        if (version == 0) {
            slot.status.failedCycles.fetch_add(1);
            if (IsLinkFailure(probe.Failure())) {
                CloseLink(LinkFailureText(probe.Failure()));
                return;
            }
            Missed(slot, probe.Failure() != 0
                             ? CodeText(probe.Failure())
                             : std::string("the device does not identify as the switch controller"));
            return;
        }
        slot.identified = true;
        slot.state.m_nFwVersion.store(version);
    }
    const MbusPurposeScope purpose(MBUS_PURPOSE_POLL);
    UnitReader reader(m_handle, c.unit, c.timeoutMs, kReadRetries, m_stopping);
    const auto started = std::chrono::steady_clock::now();
    const bool whole = PollOnce(slot.state, reader);
    const auto took = std::chrono::steady_clock::now() - started;
    if (m_stopping.load()) return;  // a cycle cut short by the stop is no fault
    if (!whole) {
        slot.status.failedCycles.fetch_add(1);
        if (IsLinkFailure(reader.Failure())) {
            CloseLink(LinkFailureText(reader.Failure()));
            return;
        }
        Missed(slot, CodeText(reader.Failure()));
        return;
    }
    slot.status.lastCycleUs = uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    slot.missed = 0;
    slot.probeAtMs = 0;
    m_linkBackoffMs = kFirstRetryMs;
    if (slot.reported != 1) {
        Say(Severity::Info,
            c.name + ": online, firmware word " + std::to_string(slot.state.m_nFwVersion.load()));
        if (slot.reported == -1) slot.status.reconnects.fetch_add(1);
        for (auto& o : slot.observers) o->OnAvailability(true);
    }
    slot.reported = 1;
    slot.status.online = true;

    // Stamped with the tick it belongs to, so records are one period apart
    // even when the cycle itself started a little late.
    const int64_t second = slot.dueMs / 1000;
    const LocalTime t = LocalTimeAt(second);
    const auto record =
        LogFormat::BuildRecord(slot.state.m_snapshot, LogFormat::TimeOfDay(t.hour, t.minute, t.second));
    for (auto& o : slot.observers) o->OnState(t, second, slot.state, record);
    if (slot.log->Append(t, record)) {
        slot.status.records.fetch_add(1);
        if (slot.writeFailed) Say(Severity::Info, c.name + ": writing " + slot.log->Path() + " again");
        slot.writeFailed = false;
    } else if (!slot.writeFailed) {
        Say(Severity::Error, c.name + ": " + slot.log->Error());
        slot.writeFailed = true;
    }
}

void LinkWorker::Run() {
    while (true) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) break;
        }
        if (!m_handle) {
            if (m_clock.NowMs() < m_linkRetryAtMs) {
                if (!WaitUntil(m_linkRetryAtMs)) break;
                continue;
            }
            std::string why;
            if (!OpenLink(why)) {
                if (m_stopping.load()) break;  // the connect was cut short by the stop
                CloseLink(why);
                continue;
            }
            // A new handle counts from zero.
            m_counted = ModbusFigures{};
            if (m_linkReported != 1) Say(Severity::Info, "link " + m_linkName + " up");
            m_linkReported = 1;
            m_silentRounds = 0;
        }
        // The controller whose turn comes first; the others wait their turn.
        // A probe due on the same tick as a unit that answers goes after it,
        // into what is left of the second.
        Slot* next = nullptr;
        int64_t nextAt = 0;
        for (auto& s : m_slots) {
            const int64_t at = std::max(s->dueMs, s->probeAtMs);
            if (!next || at < nextAt || (at == nextAt && next->Missing() && !s->Missing()))
                next = s.get(), nextAt = at;
        }
        if (!WaitUntil(nextAt)) break;
        const int64_t now = m_clock.NowMs();
        const int64_t period = next->config.pollMs;
        // A tick missed entirely (a slow neighbour on the line) is skipped, not crammed in.
        next->dueMs = std::max(next->dueMs, now / period * period);
        Serve(*next);
        next->dueMs = (m_clock.NowMs() / period + 1) * period;
        if (!m_handle) continue;
        // A TCP peer that vanished without closing only ever times out.
        const bool anyAnswers = std::any_of(m_slots.begin(), m_slots.end(),
                                            [](auto& s) { return s->reported == 1 && s->missed == 0; });
        m_silentRounds = anyAnswers ? 0 : m_silentRounds + 1;
        if (next->config.isTcp && m_silentRounds >= kSilentRoundsBeforeReconnect * int(m_slots.size())) {
            m_silentRounds = 0;
            CloseLink("no answer from any controller");
        }
    }
    if (m_handle) Mbus_TcpClose(m_handle);
    m_handle = nullptr;
    for (auto& s : m_slots) s->log->Close();
}

}  // namespace logger
