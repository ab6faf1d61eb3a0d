#pragma once
// The events of a span of days, read from a log folder one day at a time so
// that memory does not grow with the span, and their CSV export.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "viewer/core/CsvExport.h"
#include "viewer/core/Events.h"
#include "viewer/core/LogDay.h"

namespace qmp {

// Records of a span in time order, handed over one day at a time. A file's
// records whose time of day starts again from 0 (a panel that ran over
// midnight) belong to the next day and are merged with that day's own file.
// Files that cannot be read are skipped and listed in problems.
struct SpanReadInfo {
    std::vector<std::u16string> columnNames;  // from the first readable file
    int filesRead = 0;
    std::vector<std::pair<std::string, Note>> problems;  // file name, what is wrong
};
// With eventCacheRoot (DayCache) each file's samples are kept there as runs
// events cannot tell apart: the samples handed over are then equal in what
// events depend on (StateKey), not in the measured values.
void ReadSpan(const std::string& folder, int64_t fromDay, int64_t toDay,
              const std::function<void(const std::vector<Sample>&)>& feed, SpanReadInfo& info,
              const std::string& eventCacheRoot = {});

// "YYYY-MM-DDTHH:MM:SS<TAB>action<TAB>details...": one parameter write.
// False for a line that does not have that shape.
bool ParseParameterWrite(const std::string& line, Event& out);
// The parameter writes of the log folder's "parameter-writes.log" in [from, to).
std::vector<Event> ReadParameterWrites(const std::string& folder, int64_t from, int64_t to);

struct SpanEvents {
    std::vector<Event> events;
    SpanSummary summary;
    SpanReadInfo info;
};
// Everything of days fromDay to toDay (both included), through the cache at
// cacheRoot when given.
SpanEvents DeriveSpanEvents(const std::string& folder, int64_t fromDay, int64_t toDay,
                            const std::string& cacheRoot = {});

// Kind, start, end (empty while open), duration in seconds, the columns involved
// (their names, "; " between), detail; the conventions of the record export.
void WriteEventsCsv(const std::vector<Event>& events, const std::vector<std::u16string>& columnNames,
                    std::ostream& out);
ExportResult ExportEventsCsvFile(const std::vector<Event>& events,
                                 const std::vector<std::u16string>& columnNames, const std::string& path,
                                 std::string& error);

}  // namespace qmp
