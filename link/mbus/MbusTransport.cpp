#include "link/mbus/internal/MbusTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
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

#include "link/mbus/mbus.h"

namespace mbus {

// In MbusBaud.cpp: the kernel's termios2 cannot share a unit with <termios.h>.

namespace {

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
        int ms = RemainingMs(deadline);
        int r = poll(fds, 2, ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            return MBUS_ERR_IO;
        }
        if (fds[1].revents) return MBUS_ERR_CLOSED;
        if (r == 0) {
            if (ms == 0) return 0;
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
    if (SetupSerialLine(fd, 9600, sevenBitsEven ? 7 : 8, sevenBitsEven ? 2 : 0, 1) != 1) {
        close(fd);
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

int SetupSerialLine(int fd, int baud, int dataBits, int parity, int stopBits) {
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
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        // A pseudo-terminal keeps 8 data bits without parity whatever it is
        // told, and the C library reports that as EINVAL: the bytes still pass.
        if (errno != EINVAL || !IsPseudoTerminal(fd)) return MBUS_ERR_IO;
    }
    if (custom && SetTerminalBaud(fd, baud) != 0) return MBUS_ERR_IO;
    return 1;
}

int ConnectTcp(const char* address, int port, int timeoutMs, const MbusCancel* cancel) {
    const int cancelFd = cancel != nullptr ? cancel->WaitFd() : -1;
    auto isCancelled = [cancel] { return cancel != nullptr && cancel->IsCancelled(); };
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (address == nullptr || inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    if (isCancelled()) {
        errno = ECANCELED;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    auto fail = [fd](int err) {
        close(fd);
        errno = err;
        return -1;
    };
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    if (errno != EINPROGRESS) return fail(errno);
    // The handshake runs while we wait on the socket and on the cancel.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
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

}  // namespace mbus
