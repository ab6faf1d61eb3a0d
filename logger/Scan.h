#pragma once
// ats-logger --scan and --scan-tcp: finds the controllers on a serial line or
// behind an address, and prints each as a [[controller]] table ready for the
// configuration.
#include <ostream>
#include <string>

#include "link/ControllerSearch.h"

namespace logger {

struct ScanRequest {
    bool socket = false;
    std::string device;  // serial: the device path
    std::string host;    // socket: the host, and its port
    int port = 0;
    bool rtu = false;  // socket: RTU frames to a serial device server
    int firstUnit = 1;
    int lastUnit = 247;
};

// Reads "A-B" (1 <= A <= B <= 247); false when it is not such a range.
bool ParseUnitRange(const std::string& text, int& first, int& last);

// The table of a controller found, as the configuration takes it; index
// numbers the names of the tables printed by one scan (1, 2, ...).
std::string ControllerTable(const ScanRequest& request, const FoundDevice& found, int index);

// Runs the search over every setting and unit, writes each controller found
// (and, as comments, other devices) to out, progress and errors to err.
// 0 when a controller was found, 1 when none, 2 when the line could not be used.
int RunScan(const ScanRequest& request, std::ostream& out, std::ostream& err);

}  // namespace logger
