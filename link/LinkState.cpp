#include "LinkState.h"

#include <time.h>

MBUS_HANDLE g_hModbus = nullptr;

uint32_t LinkTickMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}
