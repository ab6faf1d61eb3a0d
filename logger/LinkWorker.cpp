#include "logger/LinkWorker.h"

#include <time.h>

#include <algorithm>
#include <chrono>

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
    m_thread = std::thread([this] { Run(); });
}

void LinkWorker::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_stopping.store(true);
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

bool LinkWorker::OpenLink() {
    const ControllerConfig& c = m_slots.front()->config;
    if (c.isTcp) {
        m_handle = Mbus_TcpOpen(c.host.c_str(), c.port, std::max(c.timeoutMs, 1000));
    } else {
        const MbusSerialLine line{c.serial.device,
                                  MapProtocol(c.serial.protocol),
                                  c.serial.speed,
                                  MBUS_COM_PARITY(c.serial.parity),
                                  c.serial.stopBits == 2 ? MBUS_COM_STOP_2 : MBUS_COM_STOP_1,
                                  MbusRs485{}};
        MbusLineSetup setup;
        m_handle = Mbus_SerialOpen(line, &setup);
        if (m_handle && setup.result <= 0) {
            Mbus_ComClose(m_handle);
            m_handle = nullptr;
        }
    }
    return m_handle != nullptr;
}

void LinkWorker::CloseLink(const std::string& reason) {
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

void LinkWorker::Serve(Slot& slot) {
    const ControllerConfig& c = slot.config;
    if (!slot.identified) {
        // The first failed read ends the identification: a missing unit is
        // asked again later instead of holding the line for ten. Its probe is
        // that one read, without a retry, so it holds the line for a single
        // time-out.
        UnitReader probe(m_handle, c.unit, c.timeoutMs, slot.Missing() ? 0 : kReadRetries, m_stopping);
        const uint32_t version = IdentifyDevice(probe);
        if (m_stopping.load()) return;
        if (version == 0) {
            slot.status.failedCycles.fetch_add(1);
            if (IsLinkFailure(probe.Failure())) {
                CloseLink(CodeText(probe.Failure()));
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
    UnitReader reader(m_handle, c.unit, c.timeoutMs, kReadRetries, m_stopping);
    const auto started = std::chrono::steady_clock::now();
    const bool whole = PollOnce(slot.state, reader);
    const auto took = std::chrono::steady_clock::now() - started;
    if (m_stopping.load()) return;  // a cycle cut short by the stop is no fault
    if (!whole) {
        slot.status.failedCycles.fetch_add(1);
        if (IsLinkFailure(reader.Failure())) {
            CloseLink(CodeText(reader.Failure()));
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
    for (auto& o : slot.observers) o->OnState(t, slot.state, record);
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
            if (!OpenLink()) {
                CloseLink("cannot connect");
                continue;
            }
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
