/*
 * Sorts a day's log columns into plot groups, using each column's unit and values. KindOfUnit
 * trims and lower-cases the unit text, then classes it as voltage, frequency, other or none.
 * GroupColumns walks the columns in order. Flag columns, and unitless columns holding only 0 and
 * 1, go to one lanes group that is added last. Neighbouring value columns with the same unit and
 * type merge into one plot, and every frequency column joins the first frequency group.
 */
#include "viewer/core/Classify.h"

#include <algorithm>

namespace qmp {
namespace {

// Trims spaces and tabs at both ends and lower-cases only A-Z and U+0410 to U+042F by adding 0x20;
// any other character, such as U+0401, is kept as it is.
std::u16string Normalised(const std::u16string& text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t')) ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t')) --e;
    std::u16string out;
    for (size_t i = b; i < e; ++i) {
        char16_t ch = text[i];
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
        if (ch >= 0x0410 && ch <= 0x042F) ch = static_cast<char16_t>(ch + 0x20);  // Cyrillic capitals
        out.push_back(ch);
    }
    return out;
}

}  // namespace

UnitKind KindOfUnit(const std::u16string& unit) {
    const std::u16string u = Normalised(unit);
    if (u.empty()) return UnitKind::None;
    // "DB_V" and "DB_HZ" are what the panel stores when its language file
    // lacks the unit keys.
    if (u == u"v" || u == u"\u0432" || u == u"db_v") return UnitKind::Voltage;
    if (u == u"hz" || u == u"\u0433\u0446" || u == u"db_hz") return UnitKind::Frequency;
    return UnitKind::Other;
}

// Returns false for a column index past the plot data or for a column with no samples, so such a
// column never becomes a lane.
bool IsZeroOne(const LogDay& day, size_t c) {
    if (c >= day.plot.size() || day.plot[c].empty()) return false;
    return std::all_of(day.plot[c].begin(), day.plot[c].end(),
                       [](float v) { return v == 0.0f || v == 1.0f; });
}

std::vector<PlotGroup> GroupColumns(const LogDay& day) {
    std::vector<PlotGroup> groups;
    PlotGroup lanes{GroupKind::Lanes, u"", {}};
    bool haveFrequency = false;
    size_t frequencyIndex = 0;
    // Starts at -2 so that column 0 never continues a run, since 0-1 is -1.
    long lastValue = -2;
    for (size_t c = 0; c < day.columns.size(); ++c) {
        const ColumnInfo& col = day.columns[c];
        if (!col.Known()) continue;
        const UnitKind kind = KindOfUnit(col.unit);
        if (col.typeCode == kTypeFlag || (kind == UnitKind::None && IsZeroOne(day, c))) {
            lanes.columns.push_back(c);
            continue;
        }
        switch (kind) {
            case UnitKind::Voltage:
            case UnitKind::Other: {
                // A run of neighbours with the same unit and type is one plot:
                // each input and the battery, whose scales differ, get their own.
                const GroupKind gk = kind == UnitKind::Voltage ? GroupKind::Voltage : GroupKind::Other;
                // Columns 4 and 5, both "V" and of the same type, merge. If column 5 is unknown
                // and skipped, or goes to lanes or frequency, lastValue stays at 4, so column 6
                // starts a new group.
                const bool continues = lastValue == static_cast<long>(c) - 1 && !groups.empty() &&
                                       groups.back().kind == gk &&
                                       Normalised(groups.back().unit) == Normalised(col.unit) &&
                                       day.columns[groups.back().columns.back()].typeCode == col.typeCode;
                if (continues)
                    groups.back().columns.push_back(c);
                else
                    groups.push_back(PlotGroup{gk, col.unit, {c}});
                lastValue = static_cast<long>(c);
                break;
            }
            // Frequency columns join one group wherever they appear, and that group keeps the
            // place of the first one.
            case UnitKind::Frequency:
                if (!haveFrequency) {
                    groups.push_back(PlotGroup{GroupKind::Frequency, col.unit, {c}});
                    frequencyIndex = groups.size() - 1;
                    haveFrequency = true;
                } else {
                    groups[frequencyIndex].columns.push_back(c);
                }
                break;
            case UnitKind::None:
                groups.push_back(PlotGroup{GroupKind::Other, col.unit, {c}});
                // Resets the run, so the next value column starts a new group.
                lastValue = -2;
                break;
        }
    }
    // Added after every plot group, so the lanes come last.
    if (!lanes.columns.empty()) groups.push_back(std::move(lanes));
    return groups;
}

}  // namespace qmp
