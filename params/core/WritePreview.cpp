/*
 * Builds the list shown before a write and renders it as text. BuildWritePreview takes the same
 * items the write will send. It compares each raw value with the controller's known value and
 * keeps changed rows ahead of unchanged ones. WritePreviewText prints a heading with a count for
 * each group and one line per row, "name: held → new".
 */
#include "params/core/WritePreview.h"

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "params/core/ParamGrid.h"

namespace {

constexpr const char16_t* kMask = u"*****";

std::u16string RawText(const CPropertyItem& item, int32_t raw) {
    std::u16string text = item.FormatRawValue(raw);
    // An option index without an option still says which index it is.
    if (text.empty()) text = TextUtil::Format("%d", static_cast<int>(raw));
    return text;
}

}  // namespace

WritePreview BuildWritePreview(const CPropertyGridModel& grid, bool writeOnlyChanged) {
    WritePreview preview;
    std::vector<WritePreviewRow> unchanged;
    grid.ForEachItem([&](const CPropertyItem& item) {
        if (!InfoOf(&item)) return;
        if (writeOnlyChanged && !item.IsModified()) return;
        WritePreviewRow row;
        row.name = item.GetName();
        const int32_t now = item.GetRawValue();
        row.newText = item.IsSecret() ? kMask : RawText(item, now);
        row.deviceKnown = item.HasDeviceValue();
        if (row.deviceKnown) {
            const int32_t dev = item.GetDeviceValue();
            row.deviceText = item.IsSecret() ? kMask : RawText(item, dev);
            row.deviceOutOfRange = !item.IsInRange(dev);
            // A marked item that already matches the controller is an unchanged row; an unknown
            // controller value always counts as changed.
            row.changed = dev != now;
        } else {
            row.changed = true;
        }
        if (row.changed) {
            preview.rows.push_back(std::move(row));
            ++preview.changedCount;
        } else {
            unchanged.push_back(std::move(row));
            ++preview.unchangedCount;
        }
    });
    // Unchanged rows go after all changed ones, each in grid order.
    for (auto& row : unchanged) preview.rows.push_back(std::move(row));
    return preview;
}

std::u16string WritePreviewText(const WritePreview& preview) {
    std::u16string text;
    // With no rows at all, a single message replaces the empty headings.
    if (preview.rows.empty()) return CLanguage::GetText(u"MSG_WRITE_PREVIEW_NONE");
    auto heading = [&](const char16_t* key, int count) {
        if (!text.empty()) text += u"\n";
        text += CLanguage::GetText(key);
        text += TextUtil::Format(" %d\n", count);
    };
    auto line = [&](const WritePreviewRow& row) {
        text += row.changed ? u"* " : u"  ";
        text += row.name;
        text += u": ";
        if (!row.deviceKnown) {
            text += u"(";
            text += CLanguage::GetText(u"TEXT_WRITE_PREVIEW_NOT_READ");
            text += u")";
        } else {
            text += row.deviceText;
            if (row.deviceOutOfRange) {
                text += u" (";
                text += CLanguage::GetText(u"TEXT_WRITE_PREVIEW_OUT_OF_RANGE");
                text += u")";
            }
        }
        text += u" \u2192 ";
        text += row.newText;
        text += u"\n";
    };
    heading(u"MSG_WRITE_PREVIEW_CHANGED", preview.changedCount);
    size_t i = 0;
    // The first loop stops at the first unchanged row, relying on BuildWritePreview's order; the
    // second loop prints the rest.
    for (; i < preview.rows.size() && preview.rows[i].changed; ++i) line(preview.rows[i]);
    if (preview.unchangedCount > 0) heading(u"MSG_WRITE_PREVIEW_UNCHANGED", preview.unchangedCount);
    for (; i < preview.rows.size(); ++i) line(preview.rows[i]);
    // Only the last line's newline is dropped.
    if (!text.empty() && text.back() == u'\n') text.pop_back();
    return text;
}
