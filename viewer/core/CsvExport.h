#pragma once
// Export of records to CSV: UTF-8 with a byte-order mark (so spreadsheets pick
// the right encoding for Cyrillic names), comma-separated, CR LF line ends,
// fields quoted as RFC 4180 says. The header row comes from the file's own
// descriptors ("name [unit]"); the time is ISO 8601.
#include <cstddef>
#include <ostream>
#include <string>

#include "viewer/core/LogDay.h"

namespace qmp {

// The calendar date of a day, when it is known: from a file name
// "YYYY-MM-DD.qmp", else from the header's date fields. Empty when neither is
// a real date.
std::string DayDate(const LogDay& day, const std::string& fileName);

// One CSV field: quoted when it holds a comma, quote, CR or LF; a text starting
// with = + - @ gets a leading apostrophe so a spreadsheet never runs it as a
// formula.
std::string CsvField(const std::string& text);

// Shortest text that reads back as the same float ("49.96"); empty for NaN
// and infinities.
std::string FloatText(float v);

// Writes records [first, last) of day; date ("YYYY-MM-DD" or empty) prefixes
// each time as "YYYY-MM-DDTHH:MM:SS".
void WriteCsv(const LogDay& day, size_t first, size_t last, const std::string& date, std::ostream& out);

enum class ExportResult { Written, Refused, Failed };

// Writes the CSV to path through a temporary file in the same folder renamed
// into place, so a failed export leaves any earlier file whole. Refuses a path
// ending in ".qmp" or ".qmp.zst" or naming the file sourcePath itself (a log is never
// overwritten). error receives the reason of a failure.
ExportResult ExportCsvFile(const LogDay& day, size_t first, size_t last, const std::string& date,
                           const std::string& path, const std::string& sourcePath, std::string& error);

// Writes text to path through a temporary file in the same folder renamed into
// place. Refuses a path ending in ".qmp" or ".qmp.zst" (a log is never overwritten).
ExportResult WriteTextFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace qmp
