#include "link/mbus/internal/MbusTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "link/mbus/mbus.h"

namespace mbus {

// In MbusBaud.cpp: the kernel's termios2 cannot share a unit with <termios.h>.

namespace {

// What is left until the deadline, to the nanosecond: the gap before an RTU
// request is a fraction of a millisecond above 19200 baud.
timespec Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    if (left <= 0) return timespec{0, 0};
    return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>((left + 999) / 1000);
}

// A device that went away or a peer that reset: no use retrying on this handle.
bool IsGone(int err) {
    return err == EIO || err == ENXIO || err == ENODEV || err == ECONNRESET || err == EPIPE ||
           err == ENOTCONN || err == EBADF || err == ESHUTDOWN;
}

bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;  // Unix98 pty slaves
}

}  // namespace

Transport::Transport(Kind kind, int fd)
    : m_kind(kind), m_fd(fd), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Transport::~Transport() {
    if (m_fd >= 0) close(m_fd);
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void Transport::Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(m_wakeFd, &one, sizeof one);
    if (m_kind == Kind::Tcp) shutdown(m_fd, SHUT_RDWR);
}

// 1 when the port is ready for events, 0 at the deadline, or an error code.
int Transport::Wait(short events, Clock::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{m_fd, events, 0}, {m_wakeFd, POLLIN, 0}};
        const timespec left = Remaining(deadline);
        int r = ppoll(fds, 2, &left, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return MBUS_ERR_IO;
        }
        if (fds[1].revents) return MBUS_ERR_CLOSED;
        if (r == 0) {
            if (Clock::now() >= deadline) return 0;
            continue;  // woke a little early
        }
        if (fds[0].revents & POLLNVAL) return MBUS_ERR_CLOSED;
        if (fds[0].revents & (events | POLLHUP | POLLERR)) return 1;
    }
}

int Transport::ReadSome(uint8_t* buffer, size_t capacity, Clock::time_point deadline) {
    if (capacity == 0) return 0;
    for (;;) {
        int w = Wait(POLLIN, deadline);
        if (w <= 0) return w;
        ssize_t r = m_kind == Kind::Tcp ? recv(m_fd, buffer, capacity, 0) : read(m_fd, buffer, capacity);
        if (r > 0) return static_cast<int>(r);
        if (r == 0) return MBUS_ERR_CLOSED;  // end of stream, or a tty hung up
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Clock::now() >= deadline) return 0;
            continue;
        }
        return IsGone(errno) ? MBUS_ERR_CLOSED : MBUS_ERR_IO;
    }
}

int Transport::WriteAll(const uint8_t* data, size_t n, Clock::time_point deadline) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = m_kind == Kind::Tcp ? send(m_fd, data + done, n - done, MSG_NOSIGNAL)
                                        : write(m_fd, data + done, n - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return IsGone(errno) ? MBUS_ERR_CLOSED : MBUS_ERR_IO;
        int w = Wait(POLLOUT, deadline);
        if (w == 0) return MBUS_ERR_TIMEOUT;
        if (w < 0) return w;
    }
    return 1;
}

int Transport::Sleep(Clock::time_point deadline) {
    for (;;) {
        pollfd wake{m_wakeFd, POLLIN, 0};
        const timespec left = Remaining(deadline);
        const int r = ppoll(&wake, 1, &left, nullptr);
        if (r > 0) return MBUS_ERR_CLOSED;
        if (r < 0 && errno != EINTR) return MBUS_ERR_IO;
        if (Clock::now() >= deadline) return 0;
    }
}

void Transport::DrainInput() {
    // The driver's queue holds all a serial port has received.
    if (m_kind == Kind::Serial && tcflush(m_fd, TCIFLUSH) == 0) return;
    uint8_t scratch[256];
    for (int i = 0; i < 64; ++i) {
        ssize_t r = m_kind == Kind::Tcp ? recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT)
                                        : read(m_fd, scratch, sizeof scratch);
        if (r <= 0) break;
    }
}

int OpenSerialDevice(const std::string& path, bool sevenBitsEven) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios tio{};
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
        close(fd);
        return -1;
    }
    // One program at a time on a port: a second panel would read our answers.
    ioctl(fd, TIOCEXCL);
    // A setting refused here is told by the set-up that follows, which names it.
    int refused = MBUS_LINE_OK;
    if (SetupSerialLine(fd, 9600, sevenBitsEven ? 7 : 8, sevenBitsEven ? 2 : 0, 1, &refused) != 1 &&
        refused == MBUS_LINE_OK) {
        close(fd);
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

namespace {

int CallTcsetattr(int fd, const termios* tio) {
    return tcsetattr(fd, TCSANOW, tio);
}

}  // namespace

SetTerminalAttributes g_setTerminalAttributes = CallTcsetattr;

int SetupSerialLine(int fd, int baud, int dataBits, int parity, int stopBits, int* refused) {
    if (refused) *refused = MBUS_LINE_OK;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return MBUS_ERR_IO;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= dataBits == 7 ? CS7 : CS8;
    if (parity == 1) tio.c_cflag |= PARENB | PARODD;
    if (parity == 2) tio.c_cflag |= PARENB;
    if (stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    if (parity != 0) tio.c_iflag |= INPCK;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // The C library's cfsetspeed takes a number of baud for the rates that
    // have a Bnnnn constant, so the port reports them as usual; the others
    // (14400) go to the kernel as a number after the rest is set.
    const bool custom = cfsetspeed(&tio, static_cast<speed_t>(baud)) != 0;
    // A driver takes what it can and keeps the rest; the C library may say
    // EINVAL for a part it did not take. Reading back tells what holds.
    if (g_setTerminalAttributes(fd, &tio) != 0 && errno != EINVAL) return MBUS_ERR_IO;
    if (custom) SetTerminalBaud(fd, baud);
    termios now{};
    if (tcgetattr(fd, &now) != 0) return MBUS_ERR_IO;
    int wrong = MBUS_LINE_OK;
    // A pseudo-terminal keeps 8 data bits without parity whatever it is told:
    // the bytes still pass, so that is no refusal.
    const bool pty = IsPseudoTerminal(fd);
    if (TerminalBaud(fd) != baud)
        wrong = MBUS_LINE_SPEED;
    else if (!pty && (now.c_cflag & CSIZE) != (tio.c_cflag & CSIZE))
        wrong = MBUS_LINE_DATA_BITS;
    else if (!pty && (now.c_cflag & (PARENB | PARODD)) != (tio.c_cflag & (PARENB | PARODD)))
        wrong = MBUS_LINE_PARITY;
    else if ((now.c_cflag & CSTOPB) != (tio.c_cflag & CSTOPB))
        wrong = MBUS_LINE_STOP_BITS;
    if (wrong == MBUS_LINE_OK) return 1;
    if (refused) *refused = wrong;
    return MBUS_ERR_IO;
}

int SetRs485Mode(int fd, const MbusRs485& rs485) {
    if (rs485.delayBeforeMs < 0 || rs485.delayBeforeMs > 1000 || rs485.delayAfterMs < 0 ||
        rs485.delayAfterMs > 1000)
        return MBUS_ERR_ARGUMENT;
    serial_rs485 conf{};
    if (rs485.enabled) {
        conf.flags = SER_RS485_ENABLED | (rs485.rtsOnSend ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND);
        conf.delay_rts_before_send = static_cast<uint32_t>(rs485.delayBeforeMs);
        conf.delay_rts_after_send = static_cast<uint32_t>(rs485.delayAfterMs);
    }
    if (ioctl(fd, TIOCSRS485, &conf) != 0) return MBUS_ERR_IO;
    // Some drivers take the call and keep the mode off.
    serial_rs485 held{};
    if (ioctl(fd, TIOCGRS485, &held) != 0) return MBUS_ERR_IO;
    if (((held.flags & SER_RS485_ENABLED) != 0) != rs485.enabled) {
        errno = EOPNOTSUPP;
        return MBUS_ERR_IO;
    }
    return 1;
}

namespace {

// Name lookups cannot be interrupted, so each runs on a thread of its own
// that may outlive the open which gave up on it; what they share stays alive
// until both are done with it.
struct Lookup {
    std::string host;
    std::string service;
    int doneFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::mutex mutex;  // the results: the eventfd wakes the open, it orders nothing
    int result = EAI_SYSTEM;
    int error = 0;  // errno of an EAI_SYSTEM result
    addrinfo* list = nullptr;
    ~Lookup() {
        if (list) freeaddrinfo(list);
        if (doneFd >= 0) close(doneFd);
    }
};

addrinfo StreamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    return hints;
}

// Addresses of host:port, the numeric forms at once, names through a lookup
// bounded by the deadline and the cancel. The list (to be freed), or null
// with errno set.
addrinfo* Resolve(const char* host, int port, Clock::time_point deadline, const MbusCancel* cancel) {
    const std::string service = std::to_string(port);
    addrinfo hints = StreamHints(AI_NUMERICHOST);
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service.c_str(), &hints, &list) == 0) return list;
    auto lookup = std::make_shared<Lookup>();
    if (lookup->doneFd < 0) return nullptr;
    lookup->host = host;
    lookup->service = service;
    try {
        std::thread([lookup] {
            addrinfo h = StreamHints(AI_ADDRCONFIG);
            addrinfo* found = nullptr;
            const int result = getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &h, &found);
            const int error = errno;
            {
                std::lock_guard lock(lookup->mutex);
                lookup->result = result;
                lookup->error = error;
                lookup->list = found;
            }
            uint64_t one = 1;
            [[maybe_unused]] ssize_t w = write(lookup->doneFd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error&) {
        errno = EAGAIN;
        return nullptr;
    }
    const int cancelFd = cancel != nullptr ? cancel->WaitFd() : -1;
    for (;;) {
        if (cancel != nullptr && cancel->IsCancelled()) {
            errno = ECANCELED;
            return nullptr;
        }
        pollfd fds[2] = {{lookup->doneFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        int ms = RemainingMs(deadline);
        if (cancelFd < 0 && cancel != nullptr) ms = std::min(ms, 20);
        int r = poll(fds, cancelFd >= 0 ? 2 : 1, ms);
        if (r < 0 && errno != EINTR) return nullptr;
        if (r > 0 && fds[0].revents != 0) break;
        if (r == 0 && Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return nullptr;
        }
    }
    std::lock_guard lock(lookup->mutex);
    if (lookup->result != 0) {
        errno = lookup->result == EAI_SYSTEM ? lookup->error : lookup->result == EAI_MEMORY ? ENOMEM : ENXIO;
        return nullptr;
    }
    return std::exchange(lookup->list, nullptr);
}

// One address: the handshake bounded by the deadline and the cancel.
int ConnectOne(const addrinfo& ai, Clock::time_point deadline, const MbusCancel* cancel) {
    const int cancelFd = cancel != nullptr ? cancel->WaitFd() : -1;
    auto isCancelled = [cancel] { return cancel != nullptr && cancel->IsCancelled(); };
    int fd = socket(ai.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    auto fail = [fd](int err) {
        close(fd);
        errno = err;
        return -1;
    };
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) return fail(errno);
    // The handshake runs while we wait on the socket and on the cancel.
    for (;;) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
        int ms = RemainingMs(deadline);
        // Without a descriptor to wake on, the flag is looked at often.
        if (cancelFd < 0 && cancel != nullptr) ms = std::min(ms, 20);
        int r = poll(fds, cancelFd >= 0 ? 2 : 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(errno);
        if ((cancelFd >= 0 && fds[1].revents != 0) || isCancelled()) return fail(ECANCELED);
        if (r == 0 || fds[0].revents == 0) {
            if (Clock::now() >= deadline) return fail(ETIMEDOUT);
            continue;
        }
        break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(errno);
    if (err != 0) return fail(err);
    return fd;
}

}  // namespace

int ConnectTcp(const char* address, int port, int timeoutMs, const MbusCancel* cancel) {
    if (address == nullptr || *address == 0) {
        errno = EINVAL;
        return -1;
    }
    if (cancel != nullptr && cancel->IsCancelled()) {
        errno = ECANCELED;
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo* list = Resolve(address, port, deadline, cancel);
    if (list == nullptr) return -1;
    // A name may stand for several addresses (localhost: ::1 and 127.0.0.1),
    // not all of them served: the first that takes the connection wins.
    int fd = -1;
    int err = ENXIO;
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ConnectOne(*ai, deadline, cancel);
        if (fd >= 0) break;
        err = errno;
        if (err == ECANCELED || err == ETIMEDOUT) break;
    }
    freeaddrinfo(list);
    if (fd < 0) errno = err;
    return fd;
}

}  // namespace mbus
