#pragma once
// The status poller: one worker per connection that keeps the snapshot of a
// LinkState current and counts good and bad block reads for the link check.
#include <cstdint>

#include "LinkState.h"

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

// Reads through g_hModbus (or the handle given) with the unit id and
// time-out of AppSettings.
class MbusRegisterReader : public IRegisterReader {
public:
    explicit MbusRegisterReader(int retries) : m_nRetries(retries) {}
    MbusRegisterReader(int retries, MBUS_HANDLE handle)
        : m_nRetries(retries), m_hLink(handle), m_bOwnHandle(true) {}
    int Read03(int start, int count, uint16_t* buffer, int capacity) override;
    uint32_t LateAnswerMs() override;

private:
    MBUS_HANDLE Handle() const;

    int m_nRetries;
    MBUS_HANDLE m_hLink = nullptr;
    bool m_bOwnHandle = false;
};

// Worker entry: polls over the open link while state->m_bRunning is 1.
// Returns -1 for a null state, else 0 when it ends.
int PollThread(LinkState* state);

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
