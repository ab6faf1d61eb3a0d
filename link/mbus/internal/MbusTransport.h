#pragma once
// Byte transports under the protocol core: a serial device (termios) or a TCP
// socket, each waited on together with a wake-up eventfd so that closing the
// handle from another thread ends a wait at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class MbusCancel;
struct termios;
struct MbusRs485;

namespace mbus {

using Clock = std::chrono::steady_clock;

class Transport {
public:
    enum class Kind { Serial, Tcp };

    Transport(Kind kind, int fd);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    Kind GetKind() const { return m_kind; }
    bool Valid() const { return m_fd >= 0 && m_wakeFd >= 0; }

    // Wakes any wait in progress and makes every later wait fail with
    // MBUS_ERR_CLOSED. Safe from any thread; the descriptors stay open until
    // the destructor, so none is reused under a caller.
    void Wake();

    // Reads what is there, waiting until the deadline for the first byte.
    // Returns the byte count, 0 at the deadline, or MBUS_ERR_CLOSED / IO.
    int ReadSome(uint8_t* buffer, size_t capacity, Clock::time_point deadline);
    // Writes all bytes before the deadline; 1, or TIMEOUT / CLOSED / IO.
    int WriteAll(const uint8_t* data, size_t n, Clock::time_point deadline);
    // Waits until the deadline, ended early only by Wake. 0, or MBUS_ERR_CLOSED.
    int Sleep(Clock::time_point deadline);
    // Drops everything already received (serial: also the driver's queue).
    void DrainInput();

    int Fd() const { return m_fd; }

private:
    int Wait(short events, Clock::time_point deadline);

    Kind m_kind;
    int m_fd;
    int m_wakeFd;
};

// Device names in /dev listed as serial ports whenever they exist: ttyUSBn,
// ttyACMn, ttyAMAn, ttymxcn, ttyXRn, rfcommn (ttyS needs a UART check).
bool IsListedPortFamily(const std::string& name);

// Opens a serial device in raw mode at 9600 baud; fd or -1.
int OpenSerialDevice(const std::string& path, bool sevenBitsEven);
// Sets the line; baud as given (the caller checks it against kMbusLineSpeeds),
// dataBits 7 or 8, parity 0 none 1 odd 2 even, stopBits 1 or 2. Reads every
// setting back: 1 when the port took them all, else MBUS_ERR_IO with
// *refused (when given) naming the first it did not take.
int SetupSerialLine(int fd, int baud, int dataBits, int parity, int stopBits, int* refused = nullptr);
// The kernel's RS-485 mode on a serial device; 1, MBUS_ERR_IO (errno set) or
// MBUS_ERR_ARGUMENT. rs485.enabled false switches it off.
int SetRs485Mode(int fd, const MbusRs485& rs485);

// The terminal attribute call of the line set-up. Tests put a driver in
// between that keeps some setting as it was, as real ones do.
using SetTerminalAttributes = int (*)(int fd, const ::termios* tio);
extern SetTerminalAttributes g_setTerminalAttributes;
// A terminal's speed as a number of baud through termios2 (MbusBaud.cpp):
// 0 / the baud, or -1.
int SetTerminalBaud(int fd, int baud);
int TerminalBaud(int fd);
// Connects to an IPv4 or IPv6 address or a host name (each address it
// resolves to in turn), bounded by the time-out (lookup included) and ended
// at once by a cancel (may be null); fd, or -1 with errno set (ENXIO: the
// name does not resolve).
int ConnectTcp(const char* address, int port, int timeoutMs, const MbusCancel* cancel);

}  // namespace mbus
