// Poll cycle time against its floor: the 50 ms pause plus the eight request
// round trips, both measured on the same loopback link to the simulator.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/Globals.h"
#include "base/AppSettings.h"
#include "link/AtsRegisters.h"
#include "link/LinkState.h"
#include "link/PollThread.h"
#include "sim/SimController.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
    atssim::SimController sim;
    sim.SetSteady(true);
    const int port = sim.StartTcp();
    if (port <= 0) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    g_hModbus = Mbus_TcpOpen("127.0.0.1", port, 2000);
    if (!g_hModbus) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    AppSettings.m_nUnitId = 1;
    AppSettings.m_nTimeout = 1000;

    // The eight requests of one cycle, back to back.
    uint16_t buffer[64];
    const int rounds = 500;
    for (int i = 0; i < 20; ++i)
        for (const auto& b : AtsRegisters::kPollBlocks)
            Mbus_Read03(g_hModbus, 1, b.start, b.count, buffer, 64, 1000, 2);
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i)
        for (const auto& b : AtsRegisters::kPollBlocks)
            if (Mbus_Read03(g_hModbus, 1, b.start, b.count, buffer, 64, 1000, 2) <= 0) {
                std::fprintf(stderr, "read failed\n");
                return 1;
            }
    const double eightReadsMs = Ms(Clock::now() - t0) / rounds;

    // The poller itself: cycles counted by its successes (4 a cycle).
    LinkState state;
    state.m_bRunning.store(1);
    std::thread poller([&state] { PollThread(&state, g_hModbus, AppSettings); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint32_t ok0 = state.m_nOkCount.load();
    const auto t1 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const uint32_t ok1 = state.m_nOkCount.load();
    const auto t2 = Clock::now();
    state.m_bRunning.store(0);
    poller.join();
    const double cycles = (ok1 - ok0) / 4.0;
    const double cycleMs = Ms(t2 - t1) / cycles;
    const double floorMs = kPollPauseMs + eightReadsMs;

    std::printf("eight request round trips: %.3f ms\n", eightReadsMs);
    std::printf("floor (pause %d ms + round trips): %.3f ms\n", kPollPauseMs, floorMs);
    std::printf("poll cycle: %.3f ms over %.0f cycles\n", cycleMs, cycles);
    std::printf("cycle / floor: %.2f %% above (goal: within 5 %%)\n", (cycleMs / floorMs - 1.0) * 100.0);
    // Steps skipped after the stop count as failures too (at most 7).
    std::printf("failures counted (incl. steps skipped at the stop): %u\n", state.m_nErrCount.load());

    Mbus_TcpClose(g_hModbus);
    g_hModbus = nullptr;
    sim.Stop();
    return 0;
}
