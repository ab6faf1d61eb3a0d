#pragma once
// The simulated controller on a pseudo-terminal of its own, for tests of the
// controller search: the path to open, "" when it could not start.
#include <string>

#include "sim/SimController.h"

// Listening as unit at its own speed and parity (0 none, 1 odd, 2 even; a
// pseudo-terminal tells only odd apart): requests sent at other settings reach
// it garbled and go unanswered.
inline std::string ServeOwnLine(atssim::SimController& sim, int unit, int baud, int parity,
                                atssim::Framing framing = atssim::Framing::Rtu) {
    sim.SetUnitId(unit);
    atssim::LineSettings own;
    own.baud = baud;
    own.parity = parity;
    own.dataBits = framing == atssim::Framing::Ascii ? 7 : 8;
    sim.SetOwnLine(own);
    return sim.StartPty(framing);
}

// A line where nothing ever answers.
inline std::string ServeSilentLine(atssim::SimController& sim) {
    sim.SetFault(atssim::LinkFault::NoAnswer);
    return sim.StartPty(atssim::Framing::Rtu);
}
