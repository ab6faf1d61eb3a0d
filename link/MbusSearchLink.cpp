/*
 * Runs the controller search through the Modbus master. Use opens the serial port again at each
 * new setting, closing the previous one, or opens one socket on its first call and keeps it for
 * every unit. ReadIdentification reads the identification block once on whatever handle is stored.
 * The handle is atomic so that Interrupt, called from another thread, can close it under a running
 * probe, while Close and the destructor first take it out of the object.
 */
#include "link/MbusSearchLink.h"

#include <cerrno>
#include <utility>

#include "link/AtsRegisters.h"

namespace {
// Both socket opens wait up to 3 s to connect; a serial open is given no time-out here.
constexpr int kConnectTimeoutMs = 3000;
}  // namespace

MbusSearchLink MbusSearchLink::Serial(std::string port, MBUS_COM_STOP stop) {
    MbusSearchLink link;
    link.m_where = std::move(port);
    link.m_stop = stop;
    return link;
}

MbusSearchLink MbusSearchLink::Socket(std::string host, int port, bool rtu) {
    MbusSearchLink link;
    link.m_socket = true;
    link.m_rtu = rtu;
    link.m_where = std::move(host);
    link.m_port = port;
    return link;
}

// The handle is taken out of other, so only this object closes it.
MbusSearchLink::MbusSearchLink(MbusSearchLink&& other) noexcept
    : m_socket(other.m_socket),
      m_rtu(other.m_rtu),
      m_where(std::move(other.m_where)),
      m_port(other.m_port),
      m_stop(other.m_stop),
      m_handle(other.m_handle.exchange(nullptr)),
      m_openErrno(other.m_openErrno),
      m_refused(other.m_refused) {}

MbusSearchLink::~MbusSearchLink() {
    Close();
}

void MbusSearchLink::Close() {
    // Either close ends a handle of either kind.
    Mbus_ComClose(m_handle.exchange(nullptr));
}

void MbusSearchLink::Interrupt() {
    // The handle stays registered as closed: a probe on it ends at once.
    Mbus_ComClose(m_handle.load());
}

bool MbusSearchLink::Use(const SearchSetting& setting) {
    m_openErrno = 0;
    m_refused = MBUS_LINE_OK;
    MBUS_HANDLE handle = nullptr;
    if (m_socket) {
        if (m_handle.load() != nullptr) return true;  // one connection for every unit
        handle = m_rtu ? Mbus_RtuOverTcpOpen(m_where.c_str(), m_port, kConnectTimeoutMs)
                       : Mbus_TcpOpen(m_where.c_str(), m_port, kConnectTimeoutMs);
    } else {
        // The previous setting's port is closed before the same port opens again at the new
        // setting.
        Close();
        MbusSerialLine line;
        line.port = m_where;
        line.framing = setting.framing;
        line.baud = setting.baud;
        line.parity = setting.parity;
        line.stop = m_stop;
        MbusLineSetup setup;
        handle = Mbus_SerialOpen(line, &setup);
        // A port that opened but whose setup result is not positive refused a setting: the refusal
        // is kept, m_openErrno stays 0, and the handle is closed instead of stored.
        if (handle != nullptr && setup.result <= 0) {
            m_refused = setup.refused;
            Mbus_ComClose(handle);
            return false;
        }
    }
    if (handle == nullptr) {
        m_openErrno = errno;
        return false;
    }
    Mbus_SetProbing(handle, true);
    m_handle.store(handle);
    return true;
}

int MbusSearchLink::ReadIdentification(int unit, int waitMs, uint16_t* registers, int capacity) {
    // Only reads, never a retry: a unit that does not answer at once is not there.
    constexpr AtsRegisters::Block block = AtsRegisters::kIdentificationBlock;
    return Mbus_Read03(m_handle.load(), unit, block.start, block.count, registers, capacity, waitMs, 0);
}
