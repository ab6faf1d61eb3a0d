#pragma once
// What the fleet page and its API tell of each controller, as JSON: its last
// record read as the panel reads it (the source of the load, each input's
// state and worst phase, the alarms in words), its events and its link's
// health; and from its day files the events of a span and a 24-hour chart.
#include <string>
#include <vector>

#include "log/LogFormat.h"
#include "logger/EventWatch.h"
#include "logger/ModbusTally.h"
#include "logger/WebText.h"

namespace logger {

struct ControllerView {
    std::string name;
    bool online = false;
    bool hasRecord = false;
    LogFormat::LogRecord record;
    uint32_t firmware = 0;
    ModbusFigures modbus;
    uint32_t lastCycleUs = 0;
    std::vector<EventView> ongoing;
    bool hasLast = false;
    EventView last;
    std::string logFolder;  // ends with "/"
    DayLog::Descriptors columns;
};

// One controller for a tile; detail adds every value, its firmware and the
// events going on.
std::string ControllerJson(const ControllerView& c, const WebLanguage& language, bool detail);
// {"controllers":[...]} for the tiles, sorted by name.
std::string ControllersJson(const std::vector<ControllerView>& controllers, const WebLanguage& language);

// The events of days from to to (both included) from the day files in folder,
// with the fields of the --events CSV: {"events":[{"kind","kind_text","start",
// "end","seconds","columns","detail"}], "days_read":N}.
std::string SpanEventsJson(const std::string& folder, int64_t fromDay, int64_t toDay,
                           const std::vector<std::u16string>& columnNames, const WebLanguage& language);

// The 24 hours before nowLocal (local seconds, as the event code counts them)
// by minute: the worst phase voltage of each input and the source of the load
// (null where nothing was logged).
std::string ChartJson(const std::string& folder, int64_t nowLocal);

}  // namespace logger
