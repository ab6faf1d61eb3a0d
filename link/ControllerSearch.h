#pragma once
// Finding a controller whose line settings or unit id nobody wrote down: the
// probes in the order they are tried, the wait each one needs, and the search
// that runs them through a seam. Only reads: a probe reads the
// identification registers of one unit, never writes, never broadcasts.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "link/mbus/mbus.h"

// A serial line setting the program can store: RTU with 8 data bits or ASCII
// with 7, a speed and a parity. Stop bits are not searched: a receiver does
// not tell them apart on a request.
struct SearchSetting {
    MBUS_PROTOCOL framing = MBUS_PROTOCOL_RTU;
    int baud = 9600;
    MBUS_COM_PARITY parity = MBUS_COM_PARITY_NONE;
    bool operator==(const SearchSetting&) const = default;
};

struct SearchProbe {
    SearchSetting setting;  // unused on a socket
    int unit = 1;
    bool operator==(const SearchProbe&) const = default;
};

inline constexpr int kSearchDefaultLatencyMs = 50;

struct SearchOptions {
    // Modbus TCP or RTU over TCP: only units are tried, at the address given.
    bool socket = false;
    // The settings the dialog holds now: tried first.
    SearchSetting current;
    int currentUnit = 1;
    int firstUnit = 1;
    int lastUnit = 247;
    // Stop bits of the line (counted in the wire time, not searched).
    int stopBits = 1;
    // How long the device takes to answer once a request is in.
    int deviceLatencyMs = kSearchDefaultLatencyMs;
};

// Every setting the program can store, the likely ones first: 9600 and
// 19200 at 8N1 and 8E1, then the rest, the fastest first.
std::vector<SearchSetting> SearchSettings();

// Every probe in the order tried, each once: the current setting and unit;
// the current setting's units 1-10; 9600 and 19200 8N1 and 8E1 with units
// 1-10; then every setting with units 1-10; then every setting with every
// unit of the range. On a socket, units only: the current one, 1-10, then
// the rest.
std::vector<SearchProbe> SearchOrder(const SearchOptions& options);

// How long a probe at this setting waits for its answer to begin: the
// request's time on the wire and the silence before it, the device's latency
// and one character. A socket has no wire time of its own.
int ProbeWaitMs(const SearchSetting& setting, int stopBits, int deviceLatencyMs, bool socket);

// The time of the whole search when nothing answers: every probe waits out
// its time.
int64_t SearchWorstCaseMs(const SearchOptions& options);

// What answered a probe.
struct FoundDevice {
    SearchProbe probe;
    bool controller = false;  // false: a Modbus device, not this controller
    uint16_t deviceCode = 0;  // 0 when it answered with an exception (a gateway's 10 and 11 are no device)
    uint16_t firmware = 0;
};

// The search's way to the line; a test puts a fake in its place.
class ISearchLink {
public:
    virtual ~ISearchLink() = default;
    // Sets the line to the setting (serial lines). False when the port cannot
    // be opened or refuses it: the search ends.
    virtual bool Use(const SearchSetting& setting) = 0;
    // Reads the identification registers of unit, waiting at most waitMs for
    // the answer to begin:
    // > 0 and the registers when it answered, an MBUS_ERROR otherwise
    // (an exception answer: -1 .. -99).
    virtual int ReadIdentification(int unit, int waitMs, uint16_t* registers, int capacity) = 0;
};

struct SearchProgress {
    size_t done = 0;
    size_t total = 0;
    int64_t msLeft = 0;  // worst case of the probes still to go
};

struct SearchResult {
    std::vector<FoundDevice> found;  // in the order found
    bool cancelled = false;
    bool lineFailed = false;  // the port could not be opened or set
};

// Runs the probes in order until the first controller (findAll false) or
// to the end, or until cancel is set: no probe starts after it is seen.
SearchResult RunSearch(ISearchLink& link, const SearchOptions& options, bool findAll,
                       const std::atomic<bool>& cancel,
                       const std::function<void(const SearchProgress&)>& onProgress = nullptr,
                       const std::function<void(const FoundDevice&)>& onFound = nullptr);
