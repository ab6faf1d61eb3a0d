#pragma once
// The words the link windows (diagnostics, traffic) share, in the user's
// language: what a call was for and what became of an attempt.
#include <cstdint>
#include <string>

#include "link/mbus/mbus.h"

namespace LinkWords {

// "Status polling", ... for an MBUS_PURPOSE.
std::u16string Purpose(int purpose);
// "time-out", "exception 2", ... for an attempt's result code.
std::u16string Outcome(int code);
// The outcome of bytes dropped while the line was awaited to fall silent.
std::u16string Dropped();
// Local time of a wall-clock instant (microseconds since 1970): "16:50:01.234".
std::u16string TimeOfDay(int64_t us);
// "unit 1, read from 0, 38 registers" / "unit 1, write to 199, value 1".
std::u16string Request(int unit, int function, int address, int value);

}  // namespace LinkWords
