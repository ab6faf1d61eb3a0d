#pragma once
// A controller's state as published: the values and flags of one log record
// under the columns' stable ASCII keys (LogFormat::kColumns; scripts and
// dashboards rely on them), each with its column name (in the controller's
// language) and unit.
#include <string>

#include "log/LogFormat.h"
#include "log/LogThread.h"
#include "logger/DayLog.h"

namespace logger {

// {"controller":NAME,"time":"YYYY-MM-DDTHH:MM:SS","firmware":N,
//  "values":{KEY:{"value":V,"unit":U,"name":N},...}}; flags are true/false,
// floats with up to 6 significant digits.
std::string StateJson(const std::string& controller, const LocalTime& t, uint32_t firmware,
                      const LogFormat::LogRecord& record, const DayLog::Descriptors& columns);

// text as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace logger
