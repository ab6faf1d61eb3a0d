// Prints the poll cycle and the full read of the 46 parameters over a serial
// line paced at 9600 baud (RTU 8N1, ASCII 7E1 with a 3 ms turnaround, and RTU
// over TCP to a device server whose line runs at 9600 8N1; 5 ms device
// latency), each beside its floor: the characters of every frame at their
// wire time, the 3.5-character gap that ends an RTU request, the device
// latency, the silence before each request that follows another (RTU: 3.5
// characters; the turnaround time where one is set), and for the cycle its
// 50 ms pause. Goal: within 5 % of the floor.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>
#include <vector>

#include "SilentTransferUi.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "link/LinkState.h"
#include "link/PollThread.h"
#include "link/mbus/MbusFrame.h"
#include "params/core/ParamGrid.h"
#include "params/core/ParamTransfer.h"
#include "sim/SimController.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr int kLatencyMs = 5;
const int kBlocks[8][2] = {{11, 15}, {125, 2}, {129, 2}, {100, 1}, {106, 9}, {26, 2}, {29, 2}, {41, 4}};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Line {
    const char* name;
    mbus::Framing framing;
    atssim::Framing simFraming;
    MBUS_PROTOCOL protocol;
    MBUS_COM_BITS bits;
    MBUS_COM_PARITY parity;
    int dataBits, parityBits;
    int turnaroundMs;
    bool overTcp;  // RTU frames on a socket, the simulator standing for a device server
};

double CharMs(const Line& line) {
    return 1000.0 * (1 + line.dataBits + line.parityBits + 1) / kBaud;
}

// The silence before a request that follows an answer.
double GapBeforeRequestMs(const Line& line) {
    const double frameGap = line.framing == mbus::Framing::Rtu ? 3.5 * CharMs(line) : 0.0;
    return std::max(frameGap, static_cast<double>(line.turnaroundMs));
}

// Wire time of one FC03 transaction of count registers, with the device's
// latency and, on RTU, the silence that ends the request.
double TransactionFloorMs(const Line& line, int count) {
    const mbus::Backend& b = mbus::BackendFor(line.framing);
    uint8_t frame[mbus::kMaxAdu];
    mbus::Request req{1, 3, 0, static_cast<uint16_t>(count)};
    size_t chars = b.buildRequest(req, 0, frame);
    std::vector<uint8_t> pdu(2 + 2 * static_cast<size_t>(count), 0);
    pdu[0] = 3;
    pdu[1] = static_cast<uint8_t>(2 * count);
    chars += b.buildResponse(1, 0, pdu.data(), pdu.size(), frame);
    const double charMs = CharMs(line);
    double gap = line.framing == mbus::Framing::Rtu ? 3.5 * charMs : 0.0;
    return static_cast<double>(chars) * charMs + gap + kLatencyMs;
}

void Report(const char* line, const char* what, double measured, double floor) {
    double above = (measured / floor - 1.0) * 100.0;
    std::printf("%-6s %-28s %9.2f ms   floor %9.2f ms   %+6.2f %% (goal: within 5 %%, %s)\n", line, what,
                measured, floor, above, above <= 5.0 ? "met" : "NOT met");
}

int RunLine(const Line& line) {
    atssim::SimController sim;
    sim.SetSteady(true);
    sim.SetPaced(true);
    sim.SetLatency(kLatencyMs, kLatencyMs);
    if (line.overTcp) {
        atssim::LineSettings serverLine;
        serverLine.baud = kBaud;
        sim.SetSocketLine(serverLine);
        const int port = sim.StartTcp("127.0.0.1", 0, atssim::Framing::Rtu);
        g_hModbus = port > 0 ? Mbus_RtuOverTcpOpen("127.0.0.1", port, 2000) : nullptr;
    } else {
        std::string path = sim.StartPty(line.simFraming);
        Mbus_SetProtocol(nullptr, line.protocol);
        g_hModbus = path.empty() ? nullptr : Mbus_ComOpen(path.c_str());
        if (g_hModbus &&
            Mbus_ComSetup(g_hModbus, MBUS_COM_SPEED_9600, line.bits, line.parity, MBUS_COM_STOP_1) != 1) {
            Mbus_ComClose(g_hModbus);
            g_hModbus = nullptr;
        }
    }
    if (!g_hModbus || Mbus_SetTurnaround(g_hModbus, line.turnaroundMs) != 1) {
        std::fprintf(stderr, "bench_line: cannot open the simulator's line\n");
        return 1;
    }
    AppSettings.m_nUnitId = 1;
    AppSettings.m_nTimeout = 500;

    // The poller itself, cycles counted by its successes (4 a cycle).
    // The pause covers the silence before a cycle's first request.
    double cycleFloor = kPollPauseMs + (std::size(kBlocks) - 1) * GapBeforeRequestMs(line);
    for (auto& b : kBlocks) cycleFloor += TransactionFloorMs(line, b[1]);
    LinkState state;
    state.m_bRunning.store(1);
    std::thread poller([&state] { PollThread(&state, g_hModbus, AppSettings); });
    while (state.m_nOkCount.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint32_t ok0 = state.m_nOkCount.load();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const uint32_t ok1 = state.m_nOkCount.load();
    const auto t1 = Clock::now();
    state.m_bRunning.store(0);
    poller.join();
    const double cycles = (ok1 - ok0) / 4.0;
    Report(line.name, "poll cycle", Ms(t1 - t0) / cycles, cycleFloor);

    // The dialog's full read.
    CPropertyGridModel model;
    FillParameterGrid(model);
    double readAllFloor = 0;
    int items = 0;
    model.ForEachItem([&](const CPropertyItem& item) {
        readAllFloor += TransactionFloorMs(line, static_cast<int>(InfoOf(&item)->m_nCount));
        ++items;
    });
    readAllFloor += (items - 1) * GapBeforeRequestMs(line);
    CMbusRegisterAccess link(g_hModbus);
    SilentPrompt prompt;
    NoProgress progress;
    CParamTransfer transfer(&model, link, prompt, progress, true, AppSettings);
    const int rounds = 5;
    const auto t2 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        if (!transfer.ReadAllFromDevice(true) || prompt.shown) {
            std::fprintf(stderr, "bench_line: full read failed\n");
            return 1;
        }
    }
    char what[64];
    std::snprintf(what, sizeof what, "read of %d parameters", items);
    Report(line.name, what, Ms(Clock::now() - t2) / rounds, readAllFloor);
    FreeParameterInfoData(model);
    std::printf("%-6s failed poll reads (incl. steps skipped at the stop): %u\n", line.name,
                state.m_nErrCount.load());

    Mbus_ComClose(g_hModbus);
    g_hModbus = nullptr;
    sim.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Line lines[] = {
        {"rtu", mbus::Framing::Rtu, atssim::Framing::Rtu, MBUS_PROTOCOL_RTU, MBUS_COM_BITS_8,
         MBUS_COM_PARITY_NONE, 8, 0, 0, false},
        {"ascii", mbus::Framing::Ascii, atssim::Framing::Ascii, MBUS_PROTOCOL_ASCII, MBUS_COM_BITS_7,
         MBUS_COM_PARITY_EVEN, 7, 1, 3, false},
        {"rtu/tcp", mbus::Framing::Rtu, atssim::Framing::Rtu, MBUS_PROTOCOL_RTU, MBUS_COM_BITS_8,
         MBUS_COM_PARITY_NONE, 8, 0, 0, true},
    };
    std::printf(
        "9600 baud, device latency %d ms, paced simulator on a pseudo-terminal (rtu, ascii with a 3 ms "
        "turnaround) and as a device server on loopback TCP (rtu/tcp)\n",
        kLatencyMs);
    for (const Line& line : lines)
        if (RunLine(line) != 0) return 1;
    return 0;
}
