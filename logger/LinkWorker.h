#pragma once
// One link (a TCP connection or a serial line) and the controllers on it, run
// by its own thread: controllers on one link are polled in turn, and links
// never wait for each other. The thread reconnects by itself with a growing,
// capped pause, and reports each change of state once. A unit that stops
// answering is given up after a few cycles and only probed now and then, so
// its time-outs do not cost the other units on its line their records.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/LinkState.h"
#include "link/PollThread.h"
#include "link/mbus/mbus.h"
#include "logger/DayLog.h"
#include "logger/LoggerConfig.h"
#include "logger/Messages.h"
#include "logger/ModbusTally.h"
#include "viewer/core/Events.h"

namespace logger {

// Reconnect pauses of a link: first, and the cap the doubling stops at.
constexpr int kFirstRetryMs = 1000;
constexpr int kMaxRetryMs = 30000;
// A unit without an answer for this many cycles in a row is missing: it is
// reported offline and from then on probed with one read per interval.
constexpr int kMissedCyclesBeforeProbing = 3;
constexpr int kProbeIntervalMs = 30000;

// The wall clock of a link worker; tests give their own so that the long
// pauses cost them nothing.
class IWorkerClock {
public:
    virtual ~IWorkerClock() = default;
    // Milliseconds since the epoch.
    virtual int64_t NowMs() = 0;
    // Waits on wake, whose mutex lock holds, until NowMs() reaches ms or wake
    // is notified. May return sooner: the caller checks again.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t ms) = 0;
};
// The system's wall clock and real waits.
IWorkerClock& SystemWorkerClock();

// Reads of one unit over an open handle. The reads after a failed one fail
// at once without touching the line, so a missing controller costs its
// neighbours one time-out per attempt rather than one per block.
class UnitReader final : public IRegisterReader {
public:
    // Once stopping reads true, reads fail at once (the service is stopping).
    UnitReader(MBUS_HANDLE handle, int unit, int timeoutMs, int retries, const std::atomic<bool>& stopping)
        : m_handle(handle), m_unit(unit), m_timeoutMs(timeoutMs), m_retries(retries), m_stopping(stopping) {}
    int Read03(int start, int count, uint16_t* buffer, int capacity) override;
    // The first failure code of the reads so far, 0 when none failed.
    int Failure() const { return m_failure; }

private:
    MBUS_HANDLE m_handle;
    int m_unit;
    int m_timeoutMs;
    int m_retries;
    const std::atomic<bool>& m_stopping;
    int m_failure = 0;
};

// One pass of the panel's eight status reads into state's snapshot. True when
// every read succeeded (only then is the snapshot a whole, current record).
bool PollOnce(LinkState& state, IRegisterReader& reader);

// True for failure codes that mean the link itself is gone, not one unit.
bool IsLinkFailure(int code);

// Told about each controller's state on its link's thread; must not block
// (a broker or a slow reader never delays polling).
class IControllerObserver {
public:
    virtual ~IControllerObserver() = default;
    // After every whole cycle, with the record it gave (written or not), its
    // local time t and that moment as seconds since the epoch. state holds the
    // firmware word and the whole snapshot the record came from.
    virtual void OnState(const LocalTime& t, int64_t epochSecond, const LinkState& state,
                         const LogFormat::LogRecord& record) = 0;
    // When the controller comes online or goes offline.
    virtual void OnAvailability(bool online) = 0;
};

// What the outside sees of a controller (read from any thread).
struct ControllerStatus {
    std::atomic<bool> online{false};
    std::atomic<uint64_t> records{0};
    std::atomic<uint64_t> failedCycles{0};
    std::atomic<uint64_t> reconnects{0};
    std::atomic<uint32_t> lastCycleUs{0};  // the last whole cycle, microseconds
};

class LinkWorker {
public:
    struct Controller {
        ControllerConfig config;
        DayLog::Descriptors descriptors;
        std::vector<std::shared_ptr<IControllerObserver>> observers;
        // Its request totals; the service keeps them across reloads. Null: a
        // fresh one of the worker's own.
        std::shared_ptr<ModbusTally> modbus = nullptr;
        // Its events' texts, in its language. Null: the language loaded now.
        std::shared_ptr<const qmp::EventTexts> eventTexts = nullptr;
    };

    LinkWorker(std::vector<Controller> controllers, IMessageSink& messages,
               IWorkerClock& clock = SystemWorkerClock());
    ~LinkWorker();  // stops
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    void Start();
    // Ends the thread after the call in progress (bounded by its time-out);
    // every day file is flushed and closed when it returns.
    void Stop();
    // Tells the thread to stop without waiting for it.
    void RequestStop();

    size_t Count() const { return m_slots.size(); }
    const ControllerStatus& Status(size_t i) const { return m_slots[i]->status; }
    const std::string& Name(size_t i) const { return m_slots[i]->config.name; }
    const ModbusTally& Modbus(size_t i) const { return *m_slots[i]->modbus; }

private:
    struct Slot {
        ControllerConfig config;
        std::unique_ptr<DayLog> log;
        std::vector<std::shared_ptr<IControllerObserver>> observers;
        LinkState state;
        ControllerStatus status;
        std::shared_ptr<ModbusTally> modbus;
        bool identified = false;
        int reported = 0;  // 0 nothing yet, 1 online, -1 offline
        bool writeFailed = false;
        int64_t dueMs = 0;      // the tick the next cycle belongs to
        int missed = 0;         // cycles in a row without a whole answer, up to kMissedCyclesBeforeProbing
        int64_t probeAtMs = 0;  // a missing unit is not asked before this
        bool Missing() const { return missed >= kMissedCyclesBeforeProbing; }
    };

    void Run();
    // False with why set when the link cannot be had.
    bool OpenLink(std::string& why);
    // What a failure code that ended the link means on this link.
    std::string LinkFailureText(int code) const;
    void CloseLink(const std::string& reason);
    // One turn of slot's unit, its requests counted to it.
    void Serve(Slot& slot);
    void Cycle(Slot& slot);
    // Hands slot what the handle counted since the last reading.
    void Count(Slot& slot);
    // A cycle of slot's unit got no whole answer on a live link.
    void Missed(Slot& slot, const std::string& reason);
    void GoOffline(Slot& slot, const std::string& reason);
    // Sleeps until the clock reaches ms; false when told to stop.
    bool WaitUntil(int64_t ms);
    void Say(Severity s, const std::string& text) { m_messages.Message(s, text); }

    std::vector<std::unique_ptr<Slot>> m_slots;
    IMessageSink& m_messages;
    IWorkerClock& m_clock;
    std::string m_linkName;
    MBUS_HANDLE m_handle = nullptr;
    Slot* m_serving = nullptr;  // whose turn it is, while Serve runs
    ModbusFigures m_counted;    // the handle's counts at its last reading
    int m_linkReported = 0;     // 0 nothing yet, 1 up, -1 down
    int64_t m_linkRetryAtMs = 0;
    int m_linkBackoffMs = kFirstRetryMs;
    int m_silentRounds = 0;  // rounds in which no controller answered

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_stopping{false};  // m_stop, readable without the lock
    MbusCancel m_cancel;                  // ends a connect or a name lookup at a stop
    std::thread m_thread;
};

}  // namespace logger
