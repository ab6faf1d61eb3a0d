#pragma once
// The simulated ATS controller: a register model of the switch and a Modbus
// slave that serves it on TCP or on a serial device / pseudo-terminal.
// Used by ats-sim, by the tests (in-process, stopped through Stop()) and by the
// benchmarks. Every member is safe to call from any thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace atssim {

// Faults on the link, for tests and for a person trying the panel.
enum class LinkFault {
    None,
    NoAnswer,     // swallow requests
    Delay,        // answer after faultDelayMs
    BadChecksum,  // corrupt the CRC / LRC (TCP: ignored)
    Exception,    // answer every request with exception faultException
    WrongUnit,    // answer as unit id + 1
};

enum class Framing { Rtu, Ascii };

struct WriteRecord {
    uint16_t reg;
    uint16_t value;
};

class SimController {
public:
    SimController();
    ~SimController();

    // --- the register model ---
    uint16_t GetRegister(int reg) const;
    // Any register 0..199, no checks. A status register (11..44) set this way
    // keeps the value instead of following the model; registers 41 and 42 go
    // back to the model on ClearAlarms or command 1.
    void SetRegister(int reg, uint16_t value);
    void SetFirmwareVersion(uint16_t word);     // register 1
    // Scenarios of the switch.
    void SetInput1Failure(bool on);
    void SetInput2Failure(bool on);
    void SetGeneratorStart(bool on);
    void SetBatteryAbsent(bool on);
    void RaiseAlarmBit(int bit);   // 0..31 of the alarm word (registers 41, 42)
    void ClearAlarms();
    // Parameter writes out of range are clamped instead of refused with exception 03.
    void SetClampWrites(bool on);
    // Freeze the drift of measured values (steady values for tests and benchmarks).
    void SetSteady(bool on);
    // Restart (command 2 to register 199): silent for ms, parameters kept.
    void SetRestartSilenceMs(int ms);

    // --- the link ---
    void SetFault(LinkFault fault, int delayMs = 0, int exceptionCode = 4);
    void SetUnitId(int unit);  // default 1

    // Every FC06 received and accepted, oldest first.
    std::vector<WriteRecord> Writes() const;
    void ClearWrites();
    // Number of requests answered so far (any function).
    uint64_t RequestCount() const;

    // --- serving ---
    // Listens on address:port (port 0 picks a free one); returns the port or -1.
    int StartTcp(const std::string& address = "127.0.0.1", int port = 0);
    // Serves a serial device path at the given line settings.
    bool StartSerial(const std::string& devicePath, Framing framing, int baud = 9600);
    // Creates a pseudo-terminal and serves its master side; returns the slave
    // path ("" on failure). When linkPath is given, a symlink to the slave is
    // made there.
    std::string StartPty(Framing framing, const std::string& linkPath = "");
    // Stops serving and joins the serving thread(s). Idempotent; the
    // controller can serve again afterwards.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace atssim
