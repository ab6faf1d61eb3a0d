#pragma once
// The register model of the simulated switch, without any link: what a request
// PDU does to the registers and what the answer PDU is. Not thread-safe; the
// controller guards it with its mutex.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "link/AtsRegisters.h"

namespace atssim {

struct WriteRecord;

class SimModel {
public:
    using Clock = std::chrono::steady_clock;
    // Registers 0 up to the command register.
    static constexpr int kRegisterCount = AtsRegisters::kCommandRegister + 1;

    explicit SimModel(Clock::time_point now);

    // Brings the model up to now: timers in 0.1 s steps, drift once a second.
    void Advance(Clock::time_point now);

    uint16_t Get(int reg) const;
    void Set(int reg, uint16_t value);

    void SetInputFailure(int input, bool on);
    void SetGeneratorStart(bool on);
    void SetBatteryAbsent(bool on);
    void RaiseAlarmBit(int bit);
    void ClearAlarms();
    void SetClampWrites(bool on) { m_clamp = on; }
    void SetSteady(bool on);
    // Timers, relays and alarms as after power-up; parameters and version kept.
    void Restart();

    // Serves one request PDU; writes the answer PDU into out (capacity 253) and
    // returns its length. restart is set when the request asked for a restart.
    size_t Serve(const uint8_t* pdu, size_t n, uint8_t* out, std::vector<WriteRecord>& writes, bool& restart);

    // True when reg answers a read (exception 02 otherwise).
    static bool Readable(int reg);

private:
    struct Input {
        double phase[3];
        double frequency;  // Hz
        bool failed;
    };

    void Tick();       // 0.1 s
    void Drift();      // 1 s
    void Recompute();  // measured registers, relays, contactors, alarms
    void Put(int reg, uint16_t value);
    void PutMeasurements();
    uint32_t InputConditions(int input) const;  // alarm bits of one input's limits
    void UpdateTransfer();
    void PutOutputs();
    int WriteRegister(int reg, uint16_t value, std::vector<WriteRecord>& writes, bool& restart);

    uint16_t m_regs[kRegisterCount] = {};
    // Computed registers set from outside keep that value (a test or a person
    // forcing a reading); command 1 or ClearAlarms releases 41 and 42.
    bool m_pinned[kRegisterCount] = {};
    bool m_healthy[2] = {true, true};
    Input m_in[2];
    bool m_generator = false;
    bool m_batteryAbsent = false;
    bool m_clamp = false;
    bool m_steady = false;
    double m_battery = 13.2;
    int m_source = 0;          // input feeding the load: 0, 1, or -1 for none
    int m_t1 = -1, m_t2 = -1;  // running counts in 0.1 s, -1 when stopped
    int m_don = -1, m_doff = -1;
    bool m_generatorRunning = false;
    uint32_t m_alarms = 0;
    uint32_t m_manualAlarms = 0;
    Clock::time_point m_last;
    int m_ticks = 0;
    std::mt19937 m_rng{12345};
};

}  // namespace atssim
