#include "link/ControllerSearch.h"

#include <algorithm>
#include <set>
#include <utility>

#include "link/AtsRegisters.h"

namespace {

constexpr int kLikelyUnits = 10;

std::vector<SearchSetting> LikelySettings() {
    return {{MBUS_PROTOCOL_RTU, 9600, MBUS_COM_PARITY_NONE},
            {MBUS_PROTOCOL_RTU, 9600, MBUS_COM_PARITY_EVEN},
            {MBUS_PROTOCOL_RTU, 19200, MBUS_COM_PARITY_NONE},
            {MBUS_PROTOCOL_RTU, 19200, MBUS_COM_PARITY_EVEN}};
}

void AddOnce(std::vector<SearchSetting>& list, const SearchSetting& s) {
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

// Characters of a function 03 request.
int RequestChars(MBUS_PROTOCOL framing) {
    if (framing == MBUS_PROTOCOL_ASCII) return 1 + 2 * (1 + 5 + 1) + 2;  // ':' hex(unit, PDU, LRC) CR LF
    return 1 + 5 + 2;
}

// A gateway's exceptions 10 (no path to the unit) and 11 (the unit did not
// answer) say that no device is there.
bool IsGatewayNoDevice(int code) {
    return code == MBUS_ERR_EXCEPTION_BASE - 10 || code == MBUS_ERR_EXCEPTION_BASE - 11;
}

}  // namespace

std::vector<SearchSetting> SearchSettings() {
    std::vector<SearchSetting> all = LikelySettings();
    // Fast settings cost least to try, and slow lines are rare: fastest first.
    for (auto speed = std::rbegin(kMbusLineSpeeds); speed != std::rend(kMbusLineSpeeds); ++speed)
        for (MBUS_PROTOCOL framing : {MBUS_PROTOCOL_RTU, MBUS_PROTOCOL_ASCII})
            for (MBUS_COM_PARITY parity : {MBUS_COM_PARITY_NONE, MBUS_COM_PARITY_EVEN, MBUS_COM_PARITY_ODD})
                AddOnce(all, {framing, speed->baud, parity});
    return all;
}

std::vector<SearchProbe> SearchOrder(const SearchOptions& o) {
    const int first = std::clamp(o.firstUnit, 1, 247);
    const int last = std::clamp(o.lastUnit, first, 247);
    std::vector<SearchProbe> order;
    std::set<std::pair<size_t, int>> tried;
    std::vector<SearchSetting> settings;
    AddOnce(settings, o.current);
    if (!o.socket)
        for (const SearchSetting& s : SearchSettings()) AddOnce(settings, s);
    auto add = [&](size_t setting, int unit) {
        if (unit < first || unit > last || !tried.insert({setting, unit}).second) return;
        order.push_back({settings[setting], unit});
    };
    std::vector<int> likelyUnits{o.currentUnit};
    for (int u = 1; u <= kLikelyUnits; ++u) likelyUnits.push_back(u);
    // The current setting and the four likely ones (the first five of the
    // list) with the likely units, then those units everywhere, then the rest.
    const size_t likelySettings =
        o.socket ? 1 : std::min<size_t>(settings.size(), 1 + LikelySettings().size());
    for (size_t s = 0; s < likelySettings; ++s)
        for (int u : likelyUnits) add(s, u);
    // Few controllers are set beyond unit 10: those units at every setting
    // before the rest.
    for (size_t s = 0; s < settings.size(); ++s)
        for (int u : likelyUnits) add(s, u);
    for (size_t s = 0; s < settings.size(); ++s)
        for (int u = first; u <= last; ++u) add(s, u);
    return order;
}

int ProbeWaitMs(const SearchSetting& setting, int stopBits, int deviceLatencyMs, bool socket) {
    const int latency = std::max(deviceLatencyMs, 0);
    if (socket || setting.baud <= 0) return std::max(latency, 1);
    const int dataBits = setting.framing == MBUS_PROTOCOL_ASCII ? 7 : 8;
    const int bitsPerChar = 1 + dataBits + (setting.parity != MBUS_COM_PARITY_NONE ? 1 : 0) + stopBits;
    // The master waits on a search only for the answer to begin (the first
    // character); an RTU request needs 3.5 characters of silence before it.
    const double gapChars = setting.framing == MBUS_PROTOCOL_RTU ? 3.5 : 0.0;
    const double wireMs =
        (RequestChars(setting.framing) + 1 + gapChars) * bitsPerChar * 1000.0 / setting.baud;
    return static_cast<int>(wireMs + 0.999) + latency;
}

int64_t SearchWorstCaseMs(const SearchOptions& options) {
    int64_t total = 0;
    for (const SearchProbe& p : SearchOrder(options))
        total += ProbeWaitMs(p.setting, options.stopBits, options.deviceLatencyMs, options.socket);
    return total;
}

SearchResult RunSearch(ISearchLink& link, const SearchOptions& options, bool findAll,
                       const std::atomic<bool>& cancel,
                       const std::function<void(const SearchProgress&)>& onProgress,
                       const std::function<void(const FoundDevice&)>& onFound) {
    namespace Reg = AtsRegisters;
    const std::vector<SearchProbe> order = SearchOrder(options);
    std::vector<int> waits;
    int64_t left = 0;
    for (const SearchProbe& p : order) {
        waits.push_back(ProbeWaitMs(p.setting, options.stopBits, options.deviceLatencyMs, options.socket));
        left += waits.back();
    }
    SearchResult result;
    for (size_t i = 0; i < order.size(); ++i) {
        if (cancel.load()) {
            result.cancelled = true;
            break;
        }
        const SearchProbe& probe = order[i];
        // A socket is opened once; a serial line is set again for each setting.
        const bool newSetting = i == 0 || (!options.socket && !(probe.setting == order[i - 1].setting));
        if (newSetting && !link.Use(probe.setting)) {
            result.lineFailed = true;
            break;
        }
        uint16_t regs[Reg::kIdentificationBlock.count] = {};
        const int r = link.ReadIdentification(probe.unit, waits[i], regs, Reg::kIdentificationBlock.count);
        bool controllerFound = false;
        if (r > 0 || (Mbus_OutcomeOf(r) == MBUS_OUTCOME_EXCEPTION && !IsGatewayNoDevice(r))) {
            FoundDevice found{probe, false, 0, 0};
            if (r > 0) {
                found.deviceCode = regs[Reg::kDeviceCodeRegister - Reg::kIdentificationBlock.start];
                found.firmware = regs[Reg::kFirmwareRegister - Reg::kIdentificationBlock.start];
                found.controller = found.deviceCode == Reg::kDeviceCode;
            }
            controllerFound = found.controller;
            result.found.push_back(found);
            if (onFound) onFound(found);
        }
        left -= waits[i];
        if (onProgress) onProgress({i + 1, order.size(), left});
        if (controllerFound && !findAll) break;
    }
    return result;
}
