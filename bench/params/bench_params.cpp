// Prints: the time of one full read of the 46 parameters from the simulated
// controller over TCP loopback beside 46 x the round trip of one read (goal:
// within 10 %), and the time to build the parameter grid (goal: under 50 ms).
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "SilentTransferUi.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "params/core/ParamGrid.h"
#include "params/core/ParamTransfer.h"
#include "params/ui/PropertyGridCtrl.h"
#include "sim/SimController.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    atssim::SimController sim;
    sim.SetSteady(true);
    int port = sim.StartTcp("127.0.0.1", 0);
    MBUS_HANDLE handle = port > 0 ? Mbus_TcpOpen("127.0.0.1", port, 2000) : nullptr;
    if (!handle) {
        std::fprintf(stderr, "bench_params: cannot reach the simulator\n");
        return 1;
    }
    AppSettings.m_nTimeout = 1000;
    CMbusRegisterAccess link(handle);

    CPropertyGridModel model;
    FillParameterGrid(model);
    std::vector<int> registers;
    model.ForEachItem(
        [&](const CPropertyItem& item) { registers.push_back(static_cast<int>(InfoOf(&item)->m_nAddress)); });
    SilentPrompt prompt;
    NoProgress progress;
    CParamTransfer transfer(&model, link, prompt, progress, true, AppSettings);

    // Rounds of: the 46 requests of a full read made one by one (each timed
    // alone), then one full read through the transfer. Interleaved so both
    // see the same load on the machine.
    uint16_t regs[128];
    for (int i = 0; i < 200; ++i) link.Read03(1, 100, 1, regs, 128, 1000, 3);  // warm-up
    std::vector<double> single, full;
    for (int round = 0; round < 100; ++round) {
        for (int reg : registers) {
            auto t0 = Clock::now();
            int n = link.Read03(AppSettings.m_nUnitId, reg, 1, regs, 128, AppSettings.m_nTimeout, 3);
            single.push_back(Ms(Clock::now() - t0));
            if (n != 1) {
                std::fprintf(stderr, "bench_params: read of %d failed (%d)\n", reg, n);
                return 1;
            }
        }
        auto t0 = Clock::now();
        bool ok = transfer.ReadAllFromDevice(true);
        full.push_back(Ms(Clock::now() - t0));
        if (!ok || prompt.shown) {
            std::fprintf(stderr, "bench_params: full read failed\n");
            return 1;
        }
    }
    FreeParameterInfoData(model);

    // Means: the full read is a sum of round trips, so it is set against
    // the mean round trip (the loaded machine gives both a long tail).
    const double rtt = Mean(single), fullRead = Mean(full), expected = 46 * rtt;
    std::printf("single read round trip: mean %.3f ms, median %.3f ms (%zu requests)\n", rtt, Median(single),
                single.size());
    std::printf("full read of 46 parameters: mean %.3f ms, median %.3f ms (%zu reads)\n", fullRead,
                Median(full), full.size());
    std::printf("46 x round trip: %.3f ms; full read / (46 x round trip) = %.3f (goal: within 10 %%, %s)\n",
                expected, fullRead / expected,
                std::abs(fullRead / expected - 1.0) <= 0.10 ? "met" : "NOT met");

    // The grid as the dialog builds it: widget, look, 6 groups, 46 items.
    std::vector<double> build, firstPaint;
    for (int i = 0; i < 30; ++i) {
        auto t0 = Clock::now();
        auto* grid = new CPropertyGridCtrl();
        grid->resize(650, 500);
        grid->SetLeftColumnWidth(650 * 70 / 100);
        grid->EnableHeaderCtrl(false);
        grid->EnableDescriptionArea(true);
        grid->SetDescriptionRows(7);
        grid->MarkModifiedProperties(true);
        grid->SetCustomColors(QColor(255, 245, 214), QColor(3, 75, 155), QColor(157, 237, 137),
                              QColor(29, 66, 18), QColor(227, 255, 234), QColor(3, 75, 155),
                              QColor(64, 125, 237));
        FillParameterGrid(grid->Model());
        auto t1 = Clock::now();
        QImage img(grid->size(), QImage::Format_RGB32);
        {
            QPainter p(&img);
            grid->Render(p);
        }
        auto t2 = Clock::now();
        build.push_back(Ms(t1 - t0));
        firstPaint.push_back(Ms(t2 - t0));
        FreeParameterInfoData(grid->Model());
        delete grid;
    }
    std::printf("grid build (median of %zu): %.3f ms (goal: under 50 ms, %s)\n", build.size(), Median(build),
                Median(build) < 50 ? "met" : "NOT met");
    std::printf("grid build with its first full picture: %.3f ms\n", Median(firstPaint));

    Mbus_TcpClose(handle);
    sim.Stop();
    return 0;
}
