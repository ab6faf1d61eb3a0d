#pragma once
// The simulated ATS controller: a register model of the switch and a Modbus
// slave that serves it on TCP or on a serial device / pseudo-terminal.
// Used by ats-sim, by the tests (in-process, stopped through Stop()) and by the
// benchmarks. Every member is safe to call from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/mbus/MbusFrame.h"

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

// The serial framings are the master's own (RTU or ASCII; TCP has a server of its own).
using Framing = mbus::Framing;

// What a device does with requests that arrive while it is still busy with
// one (waiting out its latency or sending its answer).
enum class WhileBusy {
    Queue,  // answer each in turn afterwards
    Drop,   // ignore them
};

// Serial line settings as the simulator takes them.
struct LineSettings {
    int baud = 9600;
    int dataBits = 8;
    int parity = 0;  // 0 none, 1 odd, 2 even
    int stopBits = 1;
    // Bits per character (start, data, parity, stop) and its wire time.
    int BitsPerChar() const { return 1 + dataBits + (parity != 0 ? 1 : 0) + stopBits; }
    double CharMs() const { return 1000.0 * BitsPerChar() / baud; }
};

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
    // Any register up to the command register, no checks. A measured status
    // register set this way keeps the value instead of following the model; the
    // alarm word goes back to the model on ClearAlarms or the alarm-reset command.
    void SetRegister(int reg, uint16_t value);
    void SetFirmwareVersion(uint16_t word);
    // Scenarios of the switch.
    void SetInput1Failure(bool on);
    void SetInput2Failure(bool on);
    void SetGeneratorStart(bool on);
    void SetBatteryAbsent(bool on);
    void RaiseAlarmBit(int bit);  // 0..31 of the alarm word
    void ClearAlarms();
    // Parameter writes out of range are clamped instead of refused with exception 03.
    void SetClampWrites(bool on);
    // Freeze the drift of measured values (steady values for tests and benchmarks).
    void SetSteady(bool on);
    // After the restart command: silent for ms, parameters kept.
    void SetRestartSilenceMs(int ms);

    // --- the link ---
    void SetFault(LinkFault fault, int delayMs = 0, int exceptionCode = 4);
    void SetUnitId(int unit);  // default 1
    // Serial: each character takes its wire time at the line's settings (on a
    // pseudo-terminal, those the client applied), a request counts only once
    // its last character is through (RTU: and 3.5 characters of silence), and
    // answers go out at the speed of the line. Off by default: bytes pass at
    // once, as fast tests want.
    // RTU over TCP also follows SetPaced: the socket then stands for a device
    // server's line at these settings (default 9600 8N1).
    void SetPaced(bool on);
    void SetSocketLine(const LineSettings& line);
    // The device's own speed and parity on a serial line: a request sent at
    // other settings reaches it garbled, so it is not answered (nor counted).
    // Read off the line as the client set it; a pseudo-terminal keeps the
    // speed and the odd flag but not the parity-enable flag, so there none and
    // even look alike. Unset (the default): every request is heard.
    void SetOwnLine(const LineSettings& line);
    void ClearOwnLine();
    // How many TCP clients are served at once (default 8); one more is
    // accepted and closed at once, as a device server that takes one client
    // does.
    void SetMaxTcpClients(int n);
    // Device latency before each answer: fixed (min == max) or random in
    // [minMs, maxMs]. Applies to every link.
    void SetLatency(int minMs, int maxMs);
    void SetWhileBusy(WhileBusy policy);  // serial; default Queue
    // Answer only every n-th request (n >= 1; 1 answers all).
    void SetAnswerEvery(int n);
    // Answer every request with exception 06 (busy) for the next ms.
    void SetBusyFor(int ms);
    // The settings of the first serial line served (a pseudo-terminal keeps
    // neither 7 data bits nor parity: it reports 8 bits, no parity).
    LineSettings CurrentLine() const;

    // Serial lines: the silence before each well-formed request, in ms, from
    // the last byte on the line (read, or just before the last character of
    // an answer went out) to the request's first byte; the last 1000, oldest
    // first.
    std::vector<double> RequestGapsMs() const;
    void ClearRequestGaps();

    // Every FC06 received and accepted, oldest first.
    std::vector<WriteRecord> Writes() const;
    void ClearWrites();
    // Number of requests answered so far (any function).
    uint64_t RequestCount() const;
    // Number of well-formed requests read off any link, answered or not, and
    // the unit id the last one named.
    uint64_t ReceivedCount() const;
    int LastRequestUnit() const;

    // --- serving ---
    // Listens on address:port (an IPv4 or IPv6 address; port 0 picks a free
    // one); returns the port or -1. framing: Modbus TCP, or RTU frames on the
    // socket as a serial device server passes them (unit 0 a broadcast, other
    // units silent, as on the line).
    int StartTcp(const std::string& address = "127.0.0.1", int port = 0, Framing framing = Framing::Tcp);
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
