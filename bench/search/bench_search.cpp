// The controller search against the simulated controller on a
// pseudo-terminal, paced at the line's speed, each figure beside its floor:
// the time the probes before it must wait by their settings (the wire time of
// request and answer, and the device latency the search allows).
//
//   bench_search [--units A-B] [--latency MS]
//
// Cases: a controller within units 1-10 at the last setting the search
// tries, and at ASCII 19200 odd (goal: found in under 10 s); one at unit 200
// of ASCII 19200 odd; and a whole search of the unit range on a line where
// nothing answers (goal: within 1.2 x its floor).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/ControllerSearch.h"
#include "link/MbusSearchLink.h"
#include "sim/SimController.h"

namespace {

using Clock = std::chrono::steady_clock;

const SearchSetting kAscii19200Odd{MBUS_PROTOCOL_ASCII, 19200, MBUS_COM_PARITY_ODD};

// The waits of the probes up to and including the one for unit at setting
// (the whole order when it is not in it).
double FloorMs(const SearchOptions& options, const SearchSetting& setting, int unit) {
    double ms = 0;
    for (const SearchProbe& p : SearchOrder(options)) {
        ms += ProbeWaitMs(p.setting, options.stopBits, options.deviceLatencyMs, false);
        if (p.setting == setting && p.unit == unit) break;
    }
    return ms;
}

struct Run {
    double ms = 0;
    bool found = false;
    size_t probes = 0;
};

// A paced simulator at a setting answering as unit (0: a silent one),
// searched over the options' units.
Run Search(const SearchOptions& options, const SearchSetting& setting, int unit) {
    atssim::SimController sim;
    sim.SetPaced(true);
    sim.SetSteady(true);
    sim.SetUnitId(unit > 0 ? unit : 1);
    if (unit == 0) sim.SetFault(atssim::LinkFault::NoAnswer);
    atssim::LineSettings own;
    own.baud = setting.baud;
    own.parity = setting.parity == MBUS_COM_PARITY_ODD ? 1 : setting.parity == MBUS_COM_PARITY_EVEN ? 2 : 0;
    const bool ascii = setting.framing == MBUS_PROTOCOL_ASCII;
    own.dataBits = ascii ? 7 : 8;
    sim.SetOwnLine(own);
    const std::string path = sim.StartPty(ascii ? atssim::Framing::Ascii : atssim::Framing::Rtu);
    Run run;
    if (path.empty()) return run;
    MbusSearchLink link = MbusSearchLink::Serial(path);
    std::atomic<bool> cancel{false};
    const auto start = Clock::now();
    const SearchResult r =
        RunSearch(link, options, false, cancel, [&](const SearchProgress& p) { run.probes = p.done; });
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.found = !r.found.empty() && r.found[0].controller;
    sim.Stop();
    return run;
}

std::string SettingName(const SearchSetting& s) {
    const char* parity = s.parity == MBUS_COM_PARITY_ODD    ? "odd"
                         : s.parity == MBUS_COM_PARITY_EVEN ? "even"
                                                            : "none";
    return std::string(s.framing == MBUS_PROTOCOL_ASCII ? "ASCII " : "RTU ") + std::to_string(s.baud) + " " +
           parity;
}

void Print(const char* what, const Run& run, double floorMs, const char* goal) {
    std::printf("%-52s: %8.1f s (%zu probes, %s), floor %8.1f s, ratio %.2f; goal: %s\n", what, run.ms / 1000,
                run.probes, run.found ? "found" : "none found", floorMs / 1000, run.ms / floorMs, goal);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1, last = 247, latency = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--units") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%d-%d", &first, &last) != 2) return 2;
        } else if (std::strcmp(argv[i], "--latency") == 0 && i + 1 < argc) {
            latency = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_search [--units A-B] [--latency MS]\n");
            return 2;
        }
    }
    SearchOptions typical;
    typical.lastUnit = 10;
    typical.deviceLatencyMs = latency;
    const SearchSetting lastTried = SearchSettings().back();
    const std::string lastName = SettingName(lastTried) + " (tried last), unit 7 of units 1-10";
    Print(lastName.c_str(), Search(typical, lastTried, 7), FloorMs(typical, lastTried, 7), "under 10 s");
    Print("ASCII 19200 odd, unit 7 of units 1-10", Search(typical, kAscii19200Odd, 7),
          FloorMs(typical, kAscii19200Odd, 7), "under 10 s");

    SearchOptions whole;
    whole.firstUnit = first;
    whole.lastUnit = last;
    whole.deviceLatencyMs = latency;
    if (200 >= first && 200 <= last) {
        const std::string what =
            "ASCII 19200 odd, unit 200 of units " + std::to_string(first) + "-" + std::to_string(last);
        Print(what.c_str(), Search(whole, kAscii19200Odd, 200), FloorMs(whole, kAscii19200Odd, 200),
              "beside its floor");
    }
    const std::string what = "silent line, units " + std::to_string(first) + "-" + std::to_string(last);
    Print(what.c_str(), Search(whole, kAscii19200Odd, 0), static_cast<double>(SearchWorstCaseMs(whole)),
          "within 1.2 x its floor");
    return 0;
}
