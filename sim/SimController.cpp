#include "sim/SimController.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <random>
#include <thread>

#include "link/mbus/MbusFrame.h"
#include "link/mbus/MbusTrace.h"
#include "link/mbus/mbus.h"
#include "sim/SimModel.h"

namespace atssim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultMaxTcpClients = 8;
constexpr std::chrono::milliseconds kShortestSilence{5};

bool MakeRaw(int fd, int baud) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // A number of baud: the C library maps the standard rates, the kernel takes the rest.
    const bool custom = cfsetspeed(&tio, static_cast<speed_t>(baud)) != 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0 && (!custom || Mbus_SetTerminalBaud(fd, baud) == 0);
}

LineSettings ReadLine(int fd) {
    LineSettings line;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return line;
    const int baud = Mbus_TerminalBaud(fd);
    line.baud = baud > 0 ? baud : 9600;
    line.dataBits = (tio.c_cflag & CSIZE) == CS7 ? 7 : 8;
    line.parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? 1 : 2) : 0;
    line.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return line;
}

// Whether a request sent on the line as its client set it reaches a device
// at its own settings: characters at another speed or parity come garbled.
bool SettingsAgree(int fd, const LineSettings& own) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return true;
    const int baud = Mbus_TerminalBaud(fd);
    if (baud > 0 && baud != own.baud) return false;
    const bool odd = (tio.c_cflag & PARODD) != 0;
    if (tio.c_cflag & PARENB) return own.parity == (odd ? 1 : 2);
    // A pseudo-terminal clears the parity-enable flag and keeps the odd one.
    return odd == (own.parity == 1);
}

Clock::duration Chars(double charMs, double n) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(charMs * n));
}

void WriteAllBlocking(int fd, const uint8_t* data, size_t n, bool socket) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = socket ? send(fd, data + done, n - done, MSG_NOSIGNAL) : write(fd, data + done, n - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
        } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 200) <= 0) return;
        } else {
            return;
        }
    }
}

}  // namespace

struct SimController::Impl {
    mutable std::mutex mutex;
    SimModel model{Clock::now()};
    LinkFault fault = LinkFault::None;
    int faultDelayMs = 0;
    int faultException = 4;
    int unit = 1;
    int restartSilenceMs = 3000;
    Clock::time_point silentUntil{};
    std::vector<WriteRecord> writes;
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> received{0};
    std::atomic<int> lastUnit{-1};
    bool paced = false;
    int latencyMinMs = 0;
    int latencyMaxMs = 0;
    WhileBusy whileBusy = WhileBusy::Queue;
    int answerEvery = 1;
    uint64_t answerCounter = 0;
    Clock::time_point busyUntil{};
    std::mt19937 rng{20240601};
    int settingsFd = -1;                  // where the first serial line's settings are read
    LineSettings socketLine;              // the line behind the socket, for RTU over TCP paced
    std::optional<LineSettings> ownLine;  // serial: requests at other settings are garbled
    std::vector<double> requestGaps;
    static constexpr size_t kMaxRequestGaps = 1000;

    // Serving: every thread waits on stopFd as well as its descriptor.
    std::mutex serveMutex;
    int stopFd = -1;
    std::thread listener;
    int listenFd = -1;
    Framing tcpFraming = Framing::Tcp;  // of the requests on the socket
    std::atomic<int> maxTcpClients{kDefaultMaxTcpClients};
    struct Client {
        std::thread thread;
        std::atomic<bool> done{false};
        int fd = -1;
    };
    std::list<Client> clients;
    std::mutex clientsMutex;
    std::vector<std::thread> lineThreads;
    std::vector<int> lineFds;
    std::string symlinkPath;

    Impl() { stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~Impl() {
        if (stopFd >= 0) close(stopFd);
    }

    bool Stopping() const {
        pollfd p{stopFd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    // Sleeps ms unless stopped first; false when stopped.
    bool Sleep(int ms) {
        pollfd p{stopFd, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }
    // Sleeps until t, to a fraction of a character; false when stopped.
    bool SleepUntil(Clock::time_point t) {
        for (;;) {
            auto left = t - Clock::now();
            if (left <= Clock::duration::zero()) return true;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            pollfd p{stopFd, POLLIN, 0};
            int r = ppoll(&p, 1, &ts, nullptr);
            if (r > 0) return false;
        }
    }
    // Sends a frame one character per wire time from start (a late wake-up
    // sends what is due at once); false when stopped. *lastSentAt (when
    // given) gets the time just before the last character went out.
    bool WritePaced(int fd, const uint8_t* data, size_t n, double charMs, Clock::time_point start,
                    bool socket, Clock::time_point* lastSentAt = nullptr) {
        size_t sent = 0;
        while (sent < n) {
            if (!SleepUntil(start + Chars(charMs, static_cast<double>(sent + 1)))) return false;
            auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            size_t due = std::min(n, static_cast<size_t>(elapsed / charMs));
            if (due <= sent) due = sent + 1;
            if (lastSentAt) *lastSentAt = Clock::now();
            WriteAllBlocking(fd, data + sent, due - sent, socket);
            sent = due;
        }
        return true;
    }
    // The silence before each request on a serial line, as the device sees it.
    void NoteRequestGap(Clock::duration gap) {
        std::lock_guard lock(mutex);
        if (requestGaps.size() == kMaxRequestGaps) requestGaps.erase(requestGaps.begin());
        requestGaps.push_back(std::chrono::duration<double, std::milli>(gap).count());
    }
    // The bad-checksum fault: a CRC or LRC that does not match its frame
    // (Modbus TCP frames carry none).
    static void SpoilChecksum(Framing framing, uint8_t* frame, size_t n) {
        if (framing == Framing::Rtu)
            frame[n - 1] ^= 0x5A;
        else
            frame[n - 3] = frame[n - 3] == '0' ? '1' : '0';
    }
    int Latency() {
        if (latencyMaxMs <= latencyMinMs) return latencyMinMs;
        return std::uniform_int_distribution<int>(latencyMinMs, latencyMaxMs)(rng);
    }

    // One request PDU for unit: fills the answer PDU and the unit to answer
    // as. Returns the answer length, 0 for no answer.
    size_t Handle(uint8_t reqUnit, const uint8_t* pdu, size_t n, bool tcp, uint8_t* out, uint8_t& answerUnit,
                  int& delayMs, bool& badChecksum) {
        std::lock_guard lock(mutex);
        auto now = Clock::now();
        received++;
        lastUnit = reqUnit;
        if (now < silentUntil) return 0;
        bool broadcast = !tcp && reqUnit == 0;
        bool forUs = reqUnit == unit || broadcast || (tcp && (reqUnit == 0 || reqUnit == 255));
        if (!forUs && !tcp) return 0;
        if (fault == LinkFault::NoAnswer) return 0;
        if (forUs && ++answerCounter % static_cast<uint64_t>(answerEvery) != 0) return 0;
        model.Advance(now);
        size_t len;
        bool restart = false;
        if (!forUs) {
            out[0] = static_cast<uint8_t>(pdu[0] | 0x80);
            out[1] = 0x0B;  // gateway target did not respond
            len = 2;
        } else if (fault == LinkFault::Exception || now < busyUntil) {
            out[0] = static_cast<uint8_t>(pdu[0] | 0x80);
            out[1] = static_cast<uint8_t>(now < busyUntil ? 6 : faultException);
            len = 2;
        } else {
            len = model.Serve(pdu, n, out, writes, restart);
        }
        if (restart) {
            model.Restart();
            silentUntil = now + std::chrono::milliseconds(restartSilenceMs);
        }
        if (broadcast) return 0;
        answerUnit = reqUnit;
        if (fault == LinkFault::WrongUnit) answerUnit = static_cast<uint8_t>(reqUnit + 1);
        delayMs = (fault == LinkFault::Delay ? faultDelayMs : 0) + Latency();
        badChecksum = fault == LinkFault::BadChecksum;
        requests++;
        return len;
    }

    void ServeTcpClient(Client* self) {
        int fd = self->fd;
        const Framing framing = tcpFraming;
        const bool mbap = framing == Framing::Tcp;
        const mbus::Backend& backend = mbus::BackendFor(framing);
        uint8_t rx[1024];
        size_t have = 0;
        // Paced, the socket stands for a device server's serial line: each
        // request goes onto the line once it is free (3.5 characters after the
        // last answer), takes its wire time, and the answer takes its own.
        Clock::time_point arrivedAt{}, lineFreeAt{};
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (!fds[0].revents) continue;
            ssize_t r = recv(fd, rx + have, sizeof rx - have, 0);
            if (r <= 0) {
                if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                break;
            }
            if (have == 0) arrivedAt = Clock::now();
            have += static_cast<size_t>(r);
            bool bad = false;
            for (;;) {
                uint8_t request[mbus::kMaxPdu], pdu[mbus::kMaxPdu], out[mbus::kMaxAdu];
                const mbus::RequestScan scan = backend.scanRequest(rx, have, false, request);
                if (scan.status == mbus::RequestStatus::NeedMore) break;
                if (scan.status != mbus::RequestStatus::Frame && mbap) {
                    bad = true;  // out of step: drop the connection as servers do
                    break;
                }
                // Behind a device server the line just carries noise until the next frame.
                if (scan.status == mbus::RequestStatus::OutOfStep) {
                    have = 0;
                    break;
                }
                if (scan.status == mbus::RequestStatus::Skip) {
                    std::memmove(rx, rx + scan.consumed, have - scan.consumed);
                    have -= scan.consumed;
                    continue;
                }
                uint8_t answerUnit = 0;
                int delayMs = 0;
                bool badChecksum = false;
                mbus::TraceFrame("sim", framing, mbus::TraceDirection::Received, rx, scan.consumed);
                size_t len =
                    Handle(scan.unit, request, scan.pduLength, mbap, pdu, answerUnit, delayMs, badChecksum);
                const size_t requestChars = scan.consumed;
                std::memmove(rx, rx + scan.consumed, have - scan.consumed);
                have -= scan.consumed;
                bool paced;
                double charMs;
                {
                    std::lock_guard lock(mutex);
                    paced = this->paced && !mbap;
                    charMs = socketLine.CharMs();
                }
                Clock::time_point answerAt = Clock::now() + std::chrono::milliseconds(delayMs);
                if (paced) {
                    const Clock::time_point onLine = std::max(arrivedAt, lineFreeAt);
                    const Clock::time_point taken =
                        onLine + Chars(charMs, static_cast<double>(requestChars) + 3.5);
                    answerAt = taken + std::chrono::milliseconds(delayMs);
                    lineFreeAt = taken + Chars(charMs, 3.5);
                    arrivedAt = Clock::now();
                }
                if (len == 0) continue;
                if (!SleepUntil(answerAt)) {
                    bad = true;
                    break;
                }
                size_t n = backend.buildResponse(answerUnit, scan.transactionId, pdu, len, out);
                if (badChecksum && !mbap) SpoilChecksum(framing, out, n);
                mbus::TraceFrame("sim", framing, mbus::TraceDirection::Sent, out, n);
                if (paced) {
                    if (!WritePaced(fd, out, n, charMs, answerAt, true)) {
                        bad = true;
                        break;
                    }
                    lineFreeAt = answerAt + Chars(charMs, static_cast<double>(n) + 3.5);
                } else {
                    WriteAllBlocking(fd, out, n, true);
                }
            }
            if (bad) break;
        }
        close(fd);
        self->done = true;
    }

    void ListenLoop() {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (!fds[0].revents) continue;
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(clientsMutex);
            for (auto it = clients.begin(); it != clients.end();) {
                if (it->done) {
                    it->thread.join();
                    it = clients.erase(it);
                } else {
                    ++it;
                }
            }
            if (static_cast<int>(clients.size()) >= maxTcpClients.load()) {
                close(fd);
                continue;
            }
            Client& c = clients.emplace_back();
            c.fd = fd;
            c.thread = std::thread([this, &c] { ServeTcpClient(&c); });
        }
    }

    // Per serial line: what the parser needs to know about time.
    struct LineClock {
        int settingsFd;
        bool paced = false;
        double charMs = 0;
        Clock::time_point rxStart{};  // when the first byte now in rx was on the wire
        bool dropInput = false;       // the device was busy: ignore what came meanwhile
        // The last byte on the line: read off it, or about to be sent; and the
        // silence that came before the bytes now in rx.
        Clock::time_point lineActiveAt{};
        Clock::duration gapBeforeRx{};
    };

    // RTU or ASCII on a serial device or the master side of a pty.
    void LineLoop(int fd, Framing framing, int settingsFd) {
        uint8_t rx[1024];
        size_t have = 0;
        auto lastByte = Clock::now();
        LineClock lc{settingsFd};
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            int pr = poll(fds, 2, 20);
            if (pr < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (fds[0].revents & POLLIN) {
                ssize_t r = read(fd, rx + have, sizeof rx - have);
                if (r > 0) {
                    const auto now = Clock::now();
                    if (have == 0) {
                        lc.rxStart = now;
                        lc.gapBeforeRx = now - lc.lineActiveAt;
                    }
                    have += static_cast<size_t>(r);
                    lastByte = now;
                    lc.lineActiveAt = now;
                } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
                    // The other side is closed (pty without a reader): wait.
                    Sleep(50);
                }
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                Sleep(50);
            }
            {
                std::lock_guard lock(mutex);
                lc.paced = paced;
            }
            const double charMs = ReadLine(lc.settingsFd).CharMs();
            if (lc.paced) lc.charMs = charMs;
            // A device finds a frame's end, and its footing after noise, by
            // 3.5 characters of silence at its line's speed; a few ms at the
            // least, for a pseudo-terminal's chunks.
            const bool silent =
                Clock::now() - lastByte > std::max<Clock::duration>(Chars(charMs, 3.5), kShortestSilence);
            have = ParseLine(fd, framing, rx, have, silent, lc);
            if (have == sizeof rx) have = 0;  // noise only
            if (lc.dropInput) {
                lc.dropInput = false;
                have = 0;
                uint8_t scratch[256];
                while (read(fd, scratch, sizeof scratch) > 0) {
                }
            }
        }
    }

    // Answers a request whose last character was on the wire at wireEnd.
    void Answer(int fd, Framing framing, uint8_t reqUnit, const uint8_t* pdu, size_t n, LineClock& lc,
                const uint8_t* wire, size_t wireLength, Clock::time_point wireEnd) {
        mbus::TraceFrame("sim", framing, mbus::TraceDirection::Received, wire, wireLength);
        uint8_t out[mbus::kMaxPdu], frame[mbus::kMaxAdu];
        uint8_t answerUnit = 0;
        int delayMs = 0;
        bool badChecksum = false;
        size_t len = Handle(reqUnit, pdu, n, false, out, answerUnit, delayMs, badChecksum);
        if (len == 0) return;
        size_t fl = mbus::BackendFor(framing).buildResponse(answerUnit, 0, out, len, frame);
        if (badChecksum) SpoilChecksum(framing, frame, fl);
        // A device takes the request once it is through (RTU marks its end by
        // 3.5 characters of silence); its latency runs from there.
        auto taken =
            lc.paced ? wireEnd + (framing == Framing::Rtu ? Chars(lc.charMs, 3.5) : Clock::duration::zero())
                     : Clock::now();
        const auto answerAt = taken + std::chrono::milliseconds(delayMs);
        if (!SleepUntil(answerAt)) return;
        mbus::TraceFrame("sim", framing, mbus::TraceDirection::Sent, frame, fl);
        // Stamped before the last character goes out: the master cannot have
        // received it earlier, so a gap measured from here is never too long.
        if (lc.paced) {
            if (!WritePaced(fd, frame, fl, lc.charMs, answerAt, false, &lc.lineActiveAt)) return;
        } else {
            lc.lineActiveAt = Clock::now();
            WriteAllBlocking(fd, frame, fl, false);
        }
        std::lock_guard lock(mutex);
        if (whileBusy == WhileBusy::Drop) lc.dropInput = true;
    }

    bool Heard(int fd) {
        std::optional<LineSettings> own;
        {
            std::lock_guard lock(mutex);
            own = ownLine;
        }
        return !own || SettingsAgree(fd, *own);
    }

    // Wire time of the first k characters in rx.
    Clock::time_point WireEnd(const LineClock& lc, size_t k) const {
        return lc.paced ? lc.rxStart + Chars(lc.charMs, static_cast<double>(k)) : Clock::now();
    }
    void Consumed(LineClock& lc, size_t k) {
        if (lc.paced) lc.rxStart += Chars(lc.charMs, static_cast<double>(k));
    }

    // Answers each whole request at the front of rx; what is left for more bytes to complete.
    size_t ParseLine(int fd, Framing framing, uint8_t* rx, size_t have, bool silent, LineClock& lc) {
        const mbus::Backend& b = mbus::BackendFor(framing);
        while (have > 0 && !lc.dropInput) {
            uint8_t request[mbus::kMaxPdu];
            const mbus::RequestScan scan = b.scanRequest(rx, have, silent, request);
            if (scan.status == mbus::RequestStatus::NeedMore) break;
            if (scan.status == mbus::RequestStatus::OutOfStep) return 0;  // resynchronise on the next silence
            const bool heard = scan.status == mbus::RequestStatus::Frame && Heard(lc.settingsFd);
            if (heard) NoteRequestGap(lc.gapBeforeRx);
            if (heard)
                Answer(fd, framing, scan.unit, request, scan.pduLength, lc, rx, scan.consumed,
                       WireEnd(lc, scan.consumed));
            std::memmove(rx, rx + scan.consumed, have - scan.consumed);
            have -= scan.consumed;
            Consumed(lc, scan.consumed);
        }
        return have;
    }

    void StartLine(int fd, Framing framing, int settingsFd) {
        if (settingsFd < 0) settingsFd = fd;
        {
            std::lock_guard lock(mutex);
            if (this->settingsFd < 0) this->settingsFd = settingsFd;
        }
        lineFds.push_back(fd);
        lineThreads.emplace_back([this, fd, framing, settingsFd] { LineLoop(fd, framing, settingsFd); });
    }
};
SimController::SimController() : m_impl(std::make_unique<Impl>()) {}

SimController::~SimController() {
    Stop();
}

uint16_t SimController::GetRegister(int reg) const {
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.Advance(Clock::now());
    return m_impl->model.Get(reg);
}

void SimController::SetRegister(int reg, uint16_t value) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.Set(reg, value);
}

void SimController::SetFirmwareVersion(uint16_t word) {
    SetRegister(AtsRegisters::kFirmwareRegister, word);
}

void SimController::SetInput1Failure(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.Advance(Clock::now());
    m_impl->model.SetInputFailure(0, on);
}

void SimController::SetInput2Failure(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.Advance(Clock::now());
    m_impl->model.SetInputFailure(1, on);
}

void SimController::SetGeneratorStart(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.Advance(Clock::now());
    m_impl->model.SetGeneratorStart(on);
}

void SimController::SetBatteryAbsent(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.SetBatteryAbsent(on);
}

void SimController::RaiseAlarmBit(int bit) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.RaiseAlarmBit(bit);
}

void SimController::ClearAlarms() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.ClearAlarms();
}

void SimController::SetClampWrites(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.SetClampWrites(on);
}

void SimController::SetSteady(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.SetSteady(on);
}

void SimController::SetRestartSilenceMs(int ms) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->restartSilenceMs = ms < 0 ? 0 : ms;
}

void SimController::SetFault(LinkFault fault, int delayMs, int exceptionCode) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->fault = fault;
    m_impl->faultDelayMs = delayMs < 0 ? 0 : delayMs;
    m_impl->faultException = exceptionCode & 0x7F;
}

void SimController::SetUnitId(int unit) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->unit = unit;
}

std::vector<WriteRecord> SimController::Writes() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->writes;
}

void SimController::ClearWrites() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->writes.clear();
}

uint64_t SimController::RequestCount() const {
    return m_impl->requests;
}
uint64_t SimController::ReceivedCount() const {
    return m_impl->received;
}
int SimController::LastRequestUnit() const {
    return m_impl->lastUnit;
}

void SimController::SetPaced(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->paced = on;
}

void SimController::SetOwnLine(const LineSettings& line) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->ownLine = line;
}

void SimController::ClearOwnLine() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->ownLine.reset();
}

void SimController::SetSocketLine(const LineSettings& line) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->socketLine = line;
}

std::vector<double> SimController::RequestGapsMs() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requestGaps;
}

void SimController::ClearRequestGaps() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->requestGaps.clear();
}

void SimController::SetMaxTcpClients(int n) {
    m_impl->maxTcpClients.store(std::max(1, n));
}

void SimController::SetLatency(int minMs, int maxMs) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->latencyMinMs = std::max(0, minMs);
    m_impl->latencyMaxMs = std::max(m_impl->latencyMinMs, maxMs);
}

void SimController::SetWhileBusy(WhileBusy policy) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->whileBusy = policy;
}

void SimController::SetAnswerEvery(int n) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->answerEvery = std::max(1, n);
    m_impl->answerCounter = 0;
}

void SimController::SetBusyFor(int ms) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->busyUntil = Clock::now() + std::chrono::milliseconds(std::max(0, ms));
}

LineSettings SimController::CurrentLine() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->settingsFd >= 0 ? ReadLine(m_impl->settingsFd) : LineSettings{};
}

int SimController::StartTcp(const std::string& address, int port, Framing framing) {
    std::lock_guard lock(m_impl->serveMutex);
    if (m_impl->listenFd >= 0 || port < 0 || port > 65535 || framing == Framing::Ascii) return -1;
    m_impl->tcpFraming = framing;
    // An IPv4 or an IPv6 address, numeric.
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else {
        return -1;
    }
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ss.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr* sa = reinterpret_cast<sockaddr*>(&ss);
    if (bind(fd, sa, len) != 0 || listen(fd, 16) != 0 || getsockname(fd, sa, &len) != 0) {
        close(fd);
        return -1;
    }
    m_impl->listenFd = fd;
    m_impl->listener = std::thread([this] { m_impl->ListenLoop(); });
    return ntohs(ss.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
}

bool SimController::StartSerial(const std::string& devicePath, Framing framing, int baud) {
    if (framing == Framing::Tcp) return false;
    int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (!isatty(fd) || !MakeRaw(fd, baud)) {
        close(fd);
        return false;
    }
    std::lock_guard lock(m_impl->serveMutex);
    m_impl->StartLine(fd, framing, fd);
    return true;
}

std::string SimController::StartPty(Framing framing, const std::string& linkPath) {
    if (framing == Framing::Tcp) return "";
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return "";
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return "";
    }
    // Hold the slave open in raw mode: no echo or line editing before a client
    // sets its line up, and no hang-up on the master when a client leaves.
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || !MakeRaw(slave, 9600)) {
        if (slave >= 0) close(slave);
        close(master);
        return "";
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(m_impl->serveMutex);
    if (!linkPath.empty()) {
        struct stat st {};
        // Replace only an old link, never a file someone put there.
        if (lstat(linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(linkPath.c_str());
        if (symlink(name, linkPath.c_str()) == 0) m_impl->symlinkPath = linkPath;
    }
    m_impl->lineFds.push_back(slave);
    // The client's settings land on the slave side, which we hold open.
    m_impl->StartLine(master, framing, slave);
    return name;
}

void SimController::Stop() {
    std::lock_guard lock(m_impl->serveMutex);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(m_impl->stopFd, &one, sizeof one);
    if (m_impl->listener.joinable()) m_impl->listener.join();
    {
        std::lock_guard clientsLock(m_impl->clientsMutex);
        for (auto& c : m_impl->clients)
            if (c.thread.joinable()) c.thread.join();
        m_impl->clients.clear();
    }
    for (auto& t : m_impl->lineThreads)
        if (t.joinable()) t.join();
    m_impl->lineThreads.clear();
    for (int fd : m_impl->lineFds) close(fd);
    m_impl->lineFds.clear();
    {
        std::lock_guard modelLock(m_impl->mutex);
        m_impl->settingsFd = -1;
    }
    if (m_impl->listenFd >= 0) close(m_impl->listenFd);
    m_impl->listenFd = -1;
    if (!m_impl->symlinkPath.empty()) {
        unlink(m_impl->symlinkPath.c_str());
        m_impl->symlinkPath.clear();
    }
    // Ready to serve again.
    uint64_t drained;
    [[maybe_unused]] ssize_t r = read(m_impl->stopFd, &drained, sizeof drained);
}

}  // namespace atssim
