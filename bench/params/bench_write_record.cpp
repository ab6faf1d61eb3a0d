// Prints: the time of a write-all of the 46 parameters (with its read-back)
// to the simulated controller over TCP loopback, without and with the write
// record (goal: the record adds under 1 ms per register written, against a
// round trip of 10 ms and more on a real RS-485 line; loopback itself is far
// faster), the cost of one synced record append (goal: under 5 ms), and the
// time to build the preview of a write-all (goal: under 5 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Globals.h"
#include "base/AppSettings.h"
#include "log/ParamWriteRecord.h"
#include "params/core/ParamGrid.h"
#include "params/core/ParamTransfer.h"
#include "params/core/WritePreview.h"
#include "sim/SimController.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Says yes to the write question; anything else is a failure of the bench.
struct YesPrompt : IUserPrompt {
    int other = 0;
    PromptAnswer Show(const std::u16string&, const std::u16string&, PromptButtons buttons, PromptIcon,
                      PromptAnswer) override {
        if (buttons == PromptButtons::YesNo) return PromptAnswer::Yes;
        if (buttons != PromptButtons::Ok) ++other;
        return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
    }
};

struct NoProgress : IProgress {
    void SetRange(int, int) override {}
    void SetPos(int) override {}
};

}  // namespace

int main() {
    atssim::SimController sim;
    sim.SetSteady(true);
    const int port = sim.StartTcp("127.0.0.1", 0);
    MBUS_HANDLE handle = port > 0 ? Mbus_TcpOpen("127.0.0.1", port, 2000) : nullptr;
    if (!handle) {
        std::fprintf(stderr, "bench_write_record: cannot reach the simulator\n");
        return 1;
    }
    AppSettings.m_nTimeout = 1000;
    CMbusRegisterAccess link(handle);
    char tmpl[] = "/tmp/bench_write_record_XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) return 1;

    CPropertyGridModel model;
    FillParameterGrid(model);
    YesPrompt prompt;
    NoProgress progress;
    CParamTransfer transfer(&model, link, prompt, progress, true, AppSettings);
    transfer.m_bWriteOnlyChanged = 0;
    CParamWriteRecord record(&prompt);
    record.SetFolder(dir);
    record.SetLink("127.0.0.1:" + std::to_string(port), 23);
    transfer.ReadAllFromDevice(true);

    // Interleaved rounds, so both see the same load on the machine.
    std::vector<double> without, with;
    const uint64_t requestsBefore = sim.RequestCount();
    for (int round = 0; round < 20; ++round) {
        transfer.SetWriteRecord(nullptr);
        auto t0 = Clock::now();
        transfer.WriteAllCommand();
        without.push_back(Ms(Clock::now() - t0));
        transfer.SetWriteRecord(&record);
        t0 = Clock::now();
        transfer.WriteAllCommand();
        with.push_back(Ms(Clock::now() - t0));
    }
    if (prompt.other || sim.RequestCount() - requestsBefore != 40u * (46 + 46)) {
        std::fprintf(stderr, "bench_write_record: a write failed\n");
        return 1;
    }
    const double a = Median(without), b = Median(with);
    std::printf(
        "write-all of 46 parameters with read-back: median %.2f ms without the record, %.2f ms with it\n", a,
        b);
    const double perRegister = (b - a) / 46.0;
    std::printf("record adds %.3f ms per register written (goal: under 1 ms, %s)\n", perRegister,
                perRegister < 1.0 ? "met" : "NOT met");

    std::vector<double> append;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        record.Append({{WriteRecord::kWrite, 107, "PAR_G2_UFMIN1", 185, 190, WriteRecord::Echo(190)}});
        append.push_back(Ms(Clock::now() - t0));
    }
    std::printf("one record append (synced): median %.3f ms (goal: under 5 ms, %s)\n", Median(append),
                Median(append) < 5.0 ? "met" : "NOT met");

    std::vector<double> preview;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        const std::u16string text = WritePreviewText(BuildWritePreview(model, false));
        preview.push_back(Ms(Clock::now() - t0));
        if (text.empty()) return 1;
    }
    std::printf("preview of a write-all (46 rows, text): median %.3f ms (goal: under 5 ms, %s)\n",
                Median(preview), Median(preview) < 5.0 ? "met" : "NOT met");

    FreeParameterInfoData(model);
    Mbus_TcpClose(handle);
    sim.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
