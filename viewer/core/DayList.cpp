/*
 * Lists the day files found directly in a folder, each with its summary and a date, for the viewer
 * to choose from. Each entry is summarised as it is found. The list is then sorted with dated
 * files first, newest date first, and undated files after them by name. A compressed copy is
 * dropped when its plain file is also in the list.
 */
#include "viewer/core/DayList.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "log/CompressedDay.h"
#include "viewer/core/CsvExport.h"
#include "viewer/core/FileRead.h"

namespace qmp {

std::vector<DayFile> ScanFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<DayFile> files;
    std::error_code ec;
    // An empty folder string means the current directory. If the folder cannot be opened, ec is
    // set and the loop never runs, so the result is an empty list.
    fs::directory_iterator it(folder.empty() ? std::string(".") : folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // This is a separate error code, so one entry that cannot be examined is skipped while the
        // scan goes on.
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const std::string name = it->path().filename().string();
        if (!IsDayFileName(name)) continue;
        DayFile f;
        f.path = it->path().string();
        f.name = name;
        f.summary = Summarise(f.path);
        // Only the date fields are filled in, taken from the file's summary, so that DayDate can
        // use them when the name alone gives no date.
        LogDay header;
        header.day = f.summary.day;
        header.month = f.summary.month;
        header.year = f.summary.year;
        f.date = DayDate(header, name);
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const DayFile& a, const DayFile& b) {
        // Dated files come before undated ones. "YYYY-MM-DD" strings order like dates, so the
        // greater string is the newer day. Equal dates fall back to the name, which keeps the
        // order stable.
        if (a.date.empty() != b.date.empty()) return !a.date.empty();
        if (a.date != b.date) return a.date > b.date;
        return a.name < b.name;
    });
    // A day caught between its file and the compressed copy is listed once,
    // as its file: the copy only counts once the file is gone.
    std::erase_if(files, [&](const DayFile& f) {
        if (!CompressedDay::IsCompressedName(f.name)) return false;
        // The compression suffix is cut off, and the remaining name is looked for among all listed
        // files.
        const std::string plain = f.name.substr(0, f.name.size() - CompressedDay::kSuffix.size());
        return std::any_of(files.begin(), files.end(), [&](const DayFile& g) { return g.name == plain; });
    });
    return files;
}

}  // namespace qmp
