// Arbitrary bytes as the answer to a request, through the scanner of each
// framing: no crash, no write past the register buffer, and a success only
// with exactly the registers asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/mbus/MbusFrame.h"
#include "link/mbus/mbus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const mbus::Framing framings[] = {mbus::Framing::Rtu, mbus::Framing::Ascii, mbus::Framing::Tcp};
    mbus::Request req{};
    req.unit = data[0];
    req.function = (data[1] & 1) ? 6 : 3;
    req.address = static_cast<uint16_t>(data[2] << 8 | data[1]);
    req.value = req.function == 3 ? static_cast<uint16_t>(1 + data[3] % 125) : data[3];
    const int capacity = 1 + data[2] % 128;
    const uint16_t tid = static_cast<uint16_t>(data[3] << 8 | data[0]);
    data += 4;
    size -= 4;
    for (mbus::Framing f : framings) {
        uint16_t regs[128 + 8];
        std::memset(regs, 0xA5, sizeof regs);
        const mbus::Backend& b = mbus::BackendFor(f);
        // As the core does: scan, drop what was used, scan again.
        size_t offset = 0;
        for (int round = 0; round < 64 && offset <= size; ++round) {
            mbus::ScanResult s = b.scanResponse(req, tid, data + offset, size - offset, regs, capacity);
            if (s.consumed > size - offset) abort();
            if (s.status == mbus::ScanStatus::Done) {
                if (s.code > 0) {
                    int want = req.function == 3 ? req.value : 1;
                    if (s.code != want || (req.function == 3 && req.value > capacity)) abort();
                } else if (s.code == 0) {
                    abort();  // 0 is never a result of a finished scan
                }
                break;
            }
            if (s.status != mbus::ScanStatus::Discard || s.consumed == 0) break;
            offset += s.consumed;
        }
        for (int i = capacity; i < 128 + 8; ++i)
            if (regs[i] != 0xA5A5) abort();
    }
    return 0;
}
