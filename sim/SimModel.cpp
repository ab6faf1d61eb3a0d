/*
 * Holds the simulated switch's register array and derives its measured, alarm, timer, relay and
 * contactor registers from two inputs' phase voltages and frequencies, the battery, the generator
 * and the parameter registers. Every state change ends in Recompute, which writes the
 * measurements, folds each input's limit conditions into a latched alarm word, moves the load
 * through UpdateTransfer and writes the outputs; Put leaves alone any register pinned by Set.
 * Advance turns elapsed time into 0.1 s Ticks that count the T1, T2, DON and DOFF timers, with a
 * Drift every tenth tick. Serve decodes FC03 reads and FC06 writes from a request PDU and builds
 * the answer or an exception.
 */
#include "sim/SimModel.h"

#include <algorithm>
#include <cmath>

#include "link/AlarmTable.h"
#include "link/AtsRegisters.h"
#include "params/core/ParamCatalogue.h"
#include "sim/SimController.h"

namespace atssim {
namespace {

namespace Reg = AtsRegisters;

constexpr uint16_t kDefaultVersion = 23;
constexpr double kNominalPhase = 230.0;
constexpr double kNominalFrequency = 50.0;

// Registers the model computes; SetRegister pins them (see m_pinned).
bool Computed(int reg) {
    return reg >= Reg::kFirstMeasured && reg <= Reg::kLastMeasured;
}

// Clamping before rounding keeps out-of-range values from wrapping: -3.2 gives 0, 229.6 gives 230.
uint16_t Round(double v) {
    return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
}

// The alarm word's bit for an item of input i's list.
uint32_t AlarmMask(int input, Alarm::Item item) {
    const int bit = Alarm::BitOf(Alarm::InputList(input), item);
    // BitOf gives a negative bit when the input's list lacks the item; the mask is then 0 and the
    // condition raises nothing.
    return bit < 0 ? 0 : 1u << bit;
}

}  // namespace

SimModel::SimModel(Clock::time_point now) : m_last(now) {
    m_regs[Reg::kDeviceCodeRegister] = Reg::kDeviceCode;
    m_regs[Reg::kFirmwareRegister] = kDefaultVersion;
    // Parameters start at their catalogue defaults, cast to 16 bits.
    for (const ParamGroup& g : ParamCatalogue())
        for (const ParamDef& p : g.m_params) m_regs[p.m_nAddress] = static_cast<uint16_t>(p.m_nDefault);
    for (Input& in : m_in) {
        in.phase[0] = in.phase[1] = in.phase[2] = kNominalPhase;
        in.frequency = kNominalFrequency;
        in.failed = false;
    }
    // Fills the measured registers and outputs before the first read.
    Recompute();
}

bool SimModel::Readable(int reg) {
    if (Reg::kIdentificationBlock.Holds(reg) || reg == Reg::kCommandRegister) return true;
    if (Computed(reg)) return true;
    return FindParam(static_cast<uint32_t>(reg)) != nullptr;
}

uint16_t SimModel::Get(int reg) const {
    // Out-of-range registers read as 0 and are never written.
    if (reg < 0 || reg >= static_cast<int>(std::size(m_regs))) return 0;
    return m_regs[reg];
}

void SimModel::Set(int reg, uint16_t value) {
    if (reg < 0 || reg >= static_cast<int>(std::size(m_regs))) return;
    m_regs[reg] = value;
    if (Computed(reg)) m_pinned[reg] = true;
    Recompute();
}

void SimModel::Advance(Clock::time_point now) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last).count();
    if (elapsed < 100) return;
    long steps = elapsed / 100;
    // m_last moves by whole steps, not to now, so the remainder carries: 250 ms gives 2 ticks and
    // leaves 50 ms for the next call.
    m_last += std::chrono::milliseconds(steps * 100);
    // After a long pause the exact history does not matter; keep it cheap.
    steps = std::min(steps, 36000L);
    for (long i = 0; i < steps; ++i) {
        // Every tenth tick, once a second, drifts the inputs before that tick runs.
        if (++m_ticks % 10 == 0) Drift();
        Tick();
    }
}

void SimModel::Drift() {
    if (m_steady) return;
    std::uniform_real_distribution<double> volts(-1.0, 1.0), hertz(-0.02, 0.02), battery(-0.05, 0.05);
    for (Input& in : m_in) {
        for (double& p : in.phase) p = std::clamp(p + volts(m_rng), 226.0, 234.0);
        in.frequency = std::clamp(in.frequency + hertz(m_rng), 49.9, 50.1);
    }
    m_battery = std::clamp(m_battery + battery(m_rng), 13.0, 13.4);
    Recompute();
}

void SimModel::SetSteady(bool on) {
    // Turning steady off keeps the nominal values and drifts from there.
    m_steady = on;
    if (on) {
        for (Input& in : m_in) {
            in.phase[0] = in.phase[1] = in.phase[2] = kNominalPhase;
            in.frequency = kNominalFrequency;
        }
        m_battery = 13.2;
        Recompute();
    }
}

void SimModel::SetInputFailure(int input, bool on) {
    m_in[input].failed = on;
    Recompute();
}

void SimModel::SetGeneratorStart(bool on) {
    // Repeating the current state returns early, so a running DON or DOFF count is not restarted.
    if (on == m_generator) return;
    m_generator = on;
    if (on) {
        // A start cancels DOFF and starts DON only if the generator is not already running; a
        // start during DOFF leaves it running with no timer.
        m_doff = -1;
        if (!m_generatorRunning) m_don = 0;
    } else {
        m_don = -1;
        if (m_generatorRunning) m_doff = 0;
    }
    Recompute();
}

void SimModel::SetBatteryAbsent(bool on) {
    m_batteryAbsent = on;
    Recompute();
}

void SimModel::RaiseAlarmBit(int bit) {
    if (bit < 0 || bit > 31) return;
    m_manualAlarms |= 1u << bit;
    Recompute();
}

void SimModel::ClearAlarms() {
    // Recompute right after clearing raises again any condition still present.
    m_alarms = 0;
    m_manualAlarms = 0;
    m_pinned[Reg::kAlarmsLow] = m_pinned[Reg::kAlarmsHigh] = false;
    Recompute();
}

void SimModel::Restart() {
    // The load returns to input 0 with all timers stopped; parameter registers are untouched.
    m_t1 = m_t2 = m_don = m_doff = -1;
    m_generatorRunning = false;
    m_generator = false;
    m_source = 0;
    ClearAlarms();
}

void SimModel::Tick() {
    // Set times: T1, T2 in 0.1 s; DON, DOFF in whole seconds.
    const int t1Set = m_regs[Reg::kSetTimeT1], t2Set = m_regs[Reg::kSetTimeT2];
    // DON and DOFF are in seconds, so they are scaled to ticks: a DON of 5 needs 50 ticks. Each
    // timer fires when its pre-incremented count reaches the set value, so a set value of 0 fires
    // on the first tick.
    const int donSet = m_regs[Reg::kSetTimeDon] * 10, doffSet = m_regs[Reg::kSetTimeDoff] * 10;
    if (m_don >= 0 && ++m_don >= donSet) {
        m_don = -1;
        m_generatorRunning = true;
    }
    if (m_doff >= 0 && ++m_doff >= doffSet) {
        m_doff = -1;
        m_generatorRunning = false;
    }
    if (m_t1 >= 0 && ++m_t1 >= t1Set) {
        m_t1 = -1;
        // T1 expiring moves the load to input 1 only if it is healthy, otherwise to none.
        m_source = m_healthy[1] ? 1 : -1;
    }
    if (m_t2 >= 0 && ++m_t2 >= t2Set) {
        m_t2 = -1;
        m_source = 0;
    }
    Recompute();
}

void SimModel::Recompute() {
    PutMeasurements();
    uint32_t conditions = 0;
    for (int i = 0; i < 2; ++i) {
        const uint32_t c = InputConditions(i);
        // An input is healthy when its limits raise no bit at all.
        m_healthy[i] = c == 0;
        conditions |= c;
    }
    // The alarm word is latched: bits are only OR-ed in here and go away only through ClearAlarms.
    m_alarms |= conditions | m_manualAlarms;
    Put(Reg::kAlarmsLow, static_cast<uint16_t>(m_alarms));
    Put(Reg::kAlarmsHigh, static_cast<uint16_t>(m_alarms >> 16));
    UpdateTransfer();
    PutOutputs();
}

// Measured values, unless pinned by SetRegister.
void SimModel::Put(int reg, uint16_t value) {
    if (!m_pinned[reg]) m_regs[reg] = value;
}

void SimModel::PutMeasurements() {
    for (int i = 0; i < 2; ++i) {
        const Input& in = m_in[i];
        for (int p = 0; p < 3; ++p) {
            double phase = in.failed ? 0.0 : in.phase[p];
            double next = in.failed ? 0.0 : in.phase[(p + 1) % 3];
            // Line voltage of two phases 120 degrees apart.
            double line = std::sqrt(phase * phase + next * next + phase * next);
            Put(Reg::PhaseVoltage(i, p), Round(phase));
            Put(Reg::LineVoltage(i, p), Round(line));
        }
        // Frequency is stored in hundredths: 50.00 Hz gives 5000; battery below in tenths, 13.2 V
        // gives 132.
        Put(Reg::Frequency(i), in.failed ? 0 : Round(in.frequency * 100.0));
    }
    Put(Reg::kBatteryVoltage, m_batteryAbsent ? 0 : Round(m_battery * 10.0));
}

// Limits from the parameters, against the registers as a reader sees them.
uint32_t SimModel::InputConditions(int i) const {
    // InputConditions reads the registers rather than the model, so pinned readings and written
    // limits both count; a nonzero voltage type selects the line-voltage limits.
    const bool lineLimits = m_regs[Reg::kVoltageType] != 0;
    int lo, hi;
    uint16_t v[3];
    if (lineLimits) {
        lo = m_regs[Reg::LineVoltageMin(i)];
        hi = m_regs[Reg::LineVoltageMax(i)];
        for (int p = 0; p < 3; ++p) v[p] = m_regs[Reg::LineVoltage(i, p)];
    } else {
        lo = m_regs[Reg::PhaseVoltageMin(i)];
        hi = m_regs[Reg::PhaseVoltageMax(i)];
        for (int p = 0; p < 3; ++p) v[p] = m_regs[Reg::PhaseVoltage(i, p)];
    }
    uint16_t vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
    uint32_t c = 0;
    // A zero phase skips the voltage, frequency and imbalance checks, so a dead input reports
    // phase loss only.
    if (vmin == 0) {
        // A dead phase (or a dead input) is a phase loss, not a low voltage.
        c |= AlarmMask(i, Alarm::kPhaseLoss);
    } else {
        if (vmin < lo) c |= AlarmMask(i, Alarm::kUnderVoltage);
        if (vmax > hi) c |= AlarmMask(i, Alarm::kOverVoltage);
        int f = m_regs[Reg::Frequency(i)];
        if (f > m_regs[Reg::FrequencyMax(i)]) c |= AlarmMask(i, Alarm::kFrequencyHigh);
        if (f < m_regs[Reg::FrequencyMin(i)]) c |= AlarmMask(i, Alarm::kFrequencyLow);
        // Imbalance is the spread of the three readings: 234 and 226 give 8.
        if (vmax - vmin > m_regs[Reg::ImbalanceMax(i)]) c |= AlarmMask(i, Alarm::kImbalance);
    }
    return c;
}

// T1 runs while input 1 is lost and feeding the load; T2 runs while input 1
// is back but the load is elsewhere.
void SimModel::UpdateTransfer() {
    // T1 starts once when input 0 is unhealthy under load and stops when it is healthy again.
    if (m_source == 0 && !m_healthy[0]) {
        if (m_t1 < 0) m_t1 = 0;
    } else if (m_source == 0) {
        m_t1 = -1;
    }
    // Losing input 1 under load falls back to input 0 at once if healthy, else to none.
    if (m_source == 1 && !m_healthy[1]) m_source = m_healthy[0] ? 0 : -1;
    // With no source, a healthy input 1 takes the load at once, without T1.
    if (m_source == -1 && !m_healthy[0] && m_healthy[1]) m_source = 1;
    // T2 counts while the load is away from a healthy input 0; its expiry in Tick brings the load
    // back.
    if (m_source != 0 && m_healthy[0]) {
        if (m_t2 < 0) m_t2 = 0;
    } else {
        m_t2 = -1;
    }
    if (m_source != 0) m_t1 = -1;
}

// Timers, relays and contactors as the transfer left them.
void SimModel::PutOutputs() {
    // Stopped timers (-1) read as 0.
    Put(Reg::kTimerT1, static_cast<uint16_t>(std::max(m_t1, 0)));
    Put(Reg::kTimerT2, static_cast<uint16_t>(std::max(m_t2, 0)));
    Put(Reg::kTimerDon, static_cast<uint16_t>(std::max(m_don, 0)));
    Put(Reg::kTimerDoff, static_cast<uint16_t>(std::max(m_doff, 0)));

    uint16_t relays = 0;
    if (m_source == 0) relays |= 0x01;
    if (m_source == 1) relays |= 0x02;
    if (m_generatorRunning) relays |= 0x04;
    if (!m_batteryAbsent) {
        relays |= Reg::kBatteryPresentBit;
        // The controller falls back on its battery only when no input supplies
        // it; with either input live the relay stays off.
        if (m_in[0].failed && m_in[1].failed) relays |= 0x08;
    }
    Put(Reg::kRelays, relays);

    uint16_t contactors = 0;
    if (m_source >= 0) {
        for (int p = 0; p < 3; ++p)
            if (m_regs[Reg::PhaseVoltage(m_source, p)] > 0) contactors |= static_cast<uint16_t>(2u << p);
    }
    Put(Reg::kContactors, contactors);
}

int SimModel::WriteRegister(int reg, uint16_t value, std::vector<WriteRecord>& writes, bool& restart) {
    // The command register takes only the alarm-reset and restart values; others give exception
    // 03. Restart is only flagged here for the caller to carry out.
    if (reg == Reg::kCommandRegister) {
        if (value == Reg::kCommandResetAlarms)
            ClearAlarms();
        else if (value == Reg::kCommandRestart)
            restart = true;
        else
            return 3;
        writes.push_back({static_cast<uint16_t>(reg), value});
        return 0;
    }
    const ParamDef* def = FindParam(static_cast<uint32_t>(reg));
    // Addresses outside the catalogue, measured registers included, give exception 02.
    if (def == nullptr) return 2;
    if (def->m_nType != INFO_LIST) {
        // Integers travel signed, fixed-point values unsigned.
        int32_t v = def->m_nType == INFO_INT ? static_cast<int16_t>(value) : static_cast<int32_t>(value);
        if (v < def->m_nMin || v > def->m_nMax) {
            if (!m_clamp) return 3;
            // With clamping on, 150 against a 0..100 range is stored and recorded as 100.
            value = static_cast<uint16_t>(std::clamp(v, def->m_nMin, def->m_nMax));
        }
    }
    m_regs[reg] = value;
    writes.push_back({static_cast<uint16_t>(reg), value});
    Recompute();
    return 0;
}

size_t SimModel::Serve(const uint8_t* pdu, size_t n, uint8_t* out, std::vector<WriteRecord>& writes,
                       bool& restart) {
    auto exception = [&](uint8_t code) {
        out[0] = static_cast<uint8_t>(pdu[0] | 0x80);
        out[1] = code;
        return size_t{2};
    };
    // An empty PDU gets no answer at all.
    if (n < 1) return 0;
    uint8_t fc = pdu[0];
    if (fc != 3 && fc != 6) return exception(1);
    // Both FC03 and FC06 requests are exactly address plus count or value, five bytes.
    if (n != 5) return exception(3);
    int address = pdu[1] << 8 | pdu[2];
    int value = pdu[3] << 8 | pdu[4];
    if (fc == 3) {
        // 125 registers make a 252-byte answer, within the 253-byte buffer.
        if (value < 1 || value > 125) return exception(3);
        if (address + value > 65536) return exception(2);
        // One unreadable register anywhere in the range fails the whole read, before any data is
        // written.
        for (int r = address; r < address + value; ++r)
            if (!Readable(r)) return exception(2);
        out[0] = 3;
        out[1] = static_cast<uint8_t>(2 * value);
        for (int i = 0; i < value; ++i) {
            uint16_t v = Get(address + i);
            out[2 + 2 * i] = static_cast<uint8_t>(v >> 8);
            out[3 + 2 * i] = static_cast<uint8_t>(v);
        }
        return 2 + 2 * static_cast<size_t>(value);
    }
    int code = WriteRegister(address, static_cast<uint16_t>(value), writes, restart);
    if (code != 0) return exception(static_cast<uint8_t>(code));
    // An accepted FC06 is answered by echoing the request.
    for (int i = 0; i < 5; ++i) out[i] = pdu[i];
    return 5;
}

}  // namespace atssim
