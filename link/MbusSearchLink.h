#pragma once
// The controller search on a real line: a serial port opened at each setting
// in turn, or one socket (Modbus TCP, or RTU frames to a serial device
// server), through the Modbus master.
#include <atomic>
#include <string>

#include "link/ControllerSearch.h"
#include "link/mbus/mbus.h"

class MbusSearchLink : public ISearchLink {
public:
    // A serial port; stop bits are not searched and stay as given.
    static MbusSearchLink Serial(std::string port, MBUS_COM_STOP stop = MBUS_COM_STOP_1);
    // A socket: host (an address or a name) and port; rtu for a serial device server.
    static MbusSearchLink Socket(std::string host, int port, bool rtu);

    MbusSearchLink(MbusSearchLink&& other) noexcept;
    ~MbusSearchLink() override;

    bool Use(const SearchSetting& setting) override;
    int ReadIdentification(int unit, int waitMs, uint16_t* registers, int capacity) override;

    // From another thread: ends a probe in progress at once (the search then
    // sees its cancel flag before the next one).
    void Interrupt();
    // Why Use failed: errno of the open, or 0 when the port refused a setting.
    int OpenErrno() const { return m_openErrno; }
    MBUS_LINE_SETTING Refused() const { return m_refused; }

private:
    MbusSearchLink() = default;
    void Close();

    bool m_socket = false;
    bool m_rtu = false;
    std::string m_where;  // the serial port, or the host
    int m_port = 0;
    MBUS_COM_STOP m_stop = MBUS_COM_STOP_1;
    std::atomic<MBUS_HANDLE> m_handle{nullptr};
    int m_openErrno = 0;
    MBUS_LINE_SETTING m_refused = MBUS_LINE_OK;
};
