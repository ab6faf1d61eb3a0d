#include "viewer/core/DayList.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "viewer/core/CsvExport.h"

namespace qmp {

std::vector<DayFile> ScanFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<DayFile> files;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? std::string(".") : folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const std::string name = it->path().filename().string();
        if (name.size() < 5) continue;
        std::string ext = name.substr(name.size() - 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".qmp") continue;
        DayFile f;
        f.path = it->path().string();
        f.name = name;
        f.summary = Summarise(f.path);
        LogDay header;
        header.day = f.summary.day;
        header.month = f.summary.month;
        header.year = f.summary.year;
        f.date = DayDate(header, name);
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const DayFile& a, const DayFile& b) {
        if (a.date.empty() != b.date.empty()) return !a.date.empty();
        if (a.date != b.date) return a.date > b.date;
        return a.name < b.name;
    });
    return files;
}

}  // namespace qmp
