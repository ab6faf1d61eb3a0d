#pragma once
// Which plot each column goes to, decided from the file's own descriptors and
// values only, so that a file written in any language is shown the same way.
#include <cstddef>
#include <string>
#include <vector>

#include "viewer/core/LogDay.h"

namespace qmp {

enum class UnitKind { None, Voltage, Frequency, Other };

// "V", "В" (Cyrillic) -> Voltage; "Hz", "Гц" -> Frequency; empty -> None; any
// other text -> Other. Case and surrounding spaces are ignored.
UnitKind KindOfUnit(const std::u16string& unit);

enum class GroupKind { Voltage, Frequency, Other, Lanes };

struct PlotGroup {
    GroupKind kind;
    std::u16string unit;          // as stored in the first column of the group
    std::vector<size_t> columns;  // column numbers, in file order
};

// Groups:
// - flag columns, and unitless numeric columns holding only 0 and 1, become
//   on/off lanes (one group, in file order, last);
// - voltage columns, and columns of any other unit, form one plot per run of
//   neighbouring columns with the same unit and type code;
// - all frequency columns share one plot;
// - a unitless column of other values gets a plot of its own;
// - columns of unknown type are left out.
std::vector<PlotGroup> GroupColumns(const LogDay& day);

// True when every value of column c is 0 or 1 (and there is at least one record).
bool IsZeroOne(const LogDay& day, size_t c);

}  // namespace qmp
