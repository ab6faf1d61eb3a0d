#pragma once
// mbus: the program's Modbus master (RTU and ASCII on a serial port, TCP).
//
// Contract: results of Mbus_Read03 and Mbus_Write06 are > 0 on success and
// <= 0 on failure (see MBUS_ERROR and Mbus_ErrorText). Every call is bounded by
// time-out x attempts. Calls on one handle from several threads are serialised
// inside the library; closing a handle while another thread is inside a call on
// it makes that call fail within its time-out and frees nothing under it.
#include <cstdint>
#include <string>
#include <vector>

struct MbusLink;
using MBUS_HANDLE = MbusLink*;

enum MBUS_PROTOCOL { MBUS_PROTOCOL_RTU = 0, MBUS_PROTOCOL_ASCII = 1 };
enum MBUS_COM_SPEED {
    MBUS_COM_SPEED_2400 = 1,
    MBUS_COM_SPEED_4800 = 2,
    MBUS_COM_SPEED_9600 = 3,
    MBUS_COM_SPEED_14400 = 4,
    MBUS_COM_SPEED_19200 = 5
};
enum MBUS_COM_BITS { MBUS_COM_BITS_7 = 0, MBUS_COM_BITS_8 = 1 };
enum MBUS_COM_PARITY { MBUS_COM_PARITY_NONE = 0, MBUS_COM_PARITY_ODD = 1, MBUS_COM_PARITY_EVEN = 2 };
enum MBUS_COM_STOP { MBUS_COM_STOP_1 = 0, MBUS_COM_STOP_2 = 1 };

// Failure codes (all <= 0). Codes -1 to -11 are Modbus exception responses
// (-exception code); the rest are the library's own.
enum MBUS_ERROR : int {
    MBUS_ERR_EXCEPTION_BASE = 0,  // -n: exception n from the slave (1..11)
    MBUS_ERR_TIMEOUT = -100,      // no (complete) answer within the time-out
    MBUS_ERR_CRC = -101,          // CRC or LRC of the answer wrong
    MBUS_ERR_UNIT = -102,         // answer from another unit id
    MBUS_ERR_FUNCTION = -103,     // answer with another function code
    MBUS_ERR_BYTE_COUNT = -104,   // byte count not twice the count asked, or frame length off
    MBUS_ERR_CAPACITY = -105,     // more registers asked than the buffer holds
    MBUS_ERR_ECHO = -106,         // FC06 echo of address or value differs
    MBUS_ERR_MBAP = -107,         // TCP protocol id or length field wrong
    MBUS_ERR_FRAME = -108,        // malformed frame (ASCII characters, framing)
    MBUS_ERR_HANDLE = -109,       // null, closed or wrong kind of handle
    MBUS_ERR_IO = -110,           // read or write on the port or socket failed
    MBUS_ERR_CLOSED = -111,       // peer closed the connection / device vanished
    MBUS_ERR_ARGUMENT = -112,     // count, register or unit out of range
};

// Text of a result code, for people ("no answer within the time-out", ...).
const char* Mbus_ErrorText(int code);

// Serial port names found on this machine (device paths such as /dev/ttyUSB0,
// /dev/serial/by-id/...), at most size of them. Returns the count, 0 when none.
int Mbus_ComAvailableList(std::vector<std::string>& list, int size);

// Framing for the serial port opened next (the handle is ignored; it is null).
void Mbus_SetProtocol(MBUS_HANDLE handle, MBUS_PROTOCOL protocol);

// Opens a serial port by device path; "COMn" opens /dev/ttyS(n-1). Null on failure.
MBUS_HANDLE Mbus_ComOpen(const char* portName);
int Mbus_ComSetup(MBUS_HANDLE handle, MBUS_COM_SPEED speed, MBUS_COM_BITS bits, MBUS_COM_PARITY parity,
                  MBUS_COM_STOP stop);

// Connects to a Modbus TCP server; address is dotted decimal. Null on failure.
MBUS_HANDLE Mbus_TcpOpen(const char* address, int port, int connectTimeoutMs);

int Mbus_ComIsOpen(MBUS_HANDLE handle);
int Mbus_TcpIsOpen(MBUS_HANDLE handle);
void Mbus_ComClose(MBUS_HANDLE handle);  // null is harmless
void Mbus_TcpClose(MBUS_HANDLE handle);  // null is harmless

// Function 03. On success returns the number of registers read (== count),
// stored from buffer[0] on. retries = further attempts after the first.
int Mbus_Read03(MBUS_HANDLE handle, int unit, int startRegister, int count, uint16_t* buffer, int capacity,
                int timeoutMs, int retries);
// Function 06. > 0 on success.
int Mbus_Write06(MBUS_HANDLE handle, int unit, int reg, uint16_t value, int timeoutMs, int retries);
