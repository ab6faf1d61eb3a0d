#pragma once
// The status poller: one worker per connection that keeps the snapshot of a
// LinkState current and counts good and bad block reads for the link check.
#include <cstdint>

#include "base/AppSettings.h"
#include "link/LinkState.h"

// Where the poller's block reads go. The real one is the open Modbus link;
// tests put a fake in its place to fail chosen blocks.
class IRegisterReader {
public:
    virtual ~IRegisterReader() = default;
    // Function 03 of count registers from start into buffer (capacity
    // registers). > 0 on success, <= 0 on failure (buffer then unused).
    virtual int Read03(int start, int count, uint16_t* buffer, int capacity) = 0;
    // How late the link has seen the device answer, in ms (Mbus_LateAnswerMs);
    // 0 when it has not, or cannot tell.
    virtual uint32_t LateAnswerMs() { return 0; }
};

// Reads through the link handle variable (read at each call) with the unit
// id and time-out the settings hold at that moment.
class MbusRegisterReader : public IRegisterReader {
public:
    MbusRegisterReader(int retries, MBUS_HANDLE const& link, const CAppSettings& settings)
        : m_nRetries(retries), m_link(link), m_settings(settings) {}
    int Read03(int start, int count, uint16_t* buffer, int capacity) override;
    uint32_t LateAnswerMs() override;

private:
    int m_nRetries;
    MBUS_HANDLE const& m_link;
    const CAppSettings& m_settings;
};

// Worker entry: polls over link while state->m_bRunning is 1. Returns -1 for
// a null state, else 0 when it ends.
int PollThread(LinkState* state, MBUS_HANDLE const& link, const CAppSettings& settings);

// The rest between cycles.
constexpr int kPollPauseMs = 50;
using PollPauseFn = void (*)(int ms);
void PollSleep(int ms);

// The same loop over any reader; pause is called with kPollPauseMs between
// cycles (tests count the pauses instead of sleeping). A cycle in which every
// block was read, with no display reset during it, is published in
// m_lastCycle, stamped with tick(). After each read m_nLateAnswerMs takes
// what the reader has seen, if that is more.
using PollTickFn = uint32_t (*)();
int PollLoop(LinkState* state, IRegisterReader& reader, PollPauseFn pause = PollSleep,
             PollTickFn tick = LinkTickMs);
