#pragma once
// A controller's state as published: the values and flags of one log record
// under stable ASCII keys, each with its column name (in the controller's
// language) and unit.
#include <array>
#include <string>

#include "DayLog.h"
#include "LogFormat.h"
#include "LogThread.h"

namespace logger {

// Stable keys of the 41 log columns, in file order ("in1_u_l1", ...). Scripts
// and dashboards rely on them; the names beside them may change with the language.
const std::array<const char*, LogFormat::kColumnCount>& ColumnKeys();

// {"controller":NAME,"time":"YYYY-MM-DDTHH:MM:SS","firmware":N,
//  "values":{KEY:{"value":V,"unit":U,"name":N},...}}; flags are true/false,
// floats with up to 6 significant digits.
std::string StateJson(const std::string& controller, const LocalTime& t, uint32_t firmware,
                      const LogFormat::LogRecord& record, const DayLog::Descriptors& columns);

// text as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace logger
