#pragma once
// The daily files of a log folder, newest first.
#include <string>
#include <vector>

#include "viewer/core/LogReader.h"

namespace qmp {

struct DayFile {
    std::string path;
    std::string name;  // file name alone
    std::string date;  // "YYYY-MM-DD" when known (name first, then header), else ""
    FileSummary summary;
};

// Regular files ending in ".qmp" or ".qmp.zst" (any case) directly in folder,
// a day with both listed once as its ".qmp"; dated files
// newest first, then undated ones by name. Unreadable folders give an empty list.
std::vector<DayFile> ScanFolder(const std::string& folder);

// Index of the file to show first: the newest dated one (0), or -1 when empty.
inline int NewestIndex(const std::vector<DayFile>& files) {
    return files.empty() ? -1 : 0;
}

}  // namespace qmp
