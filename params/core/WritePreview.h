#pragma once
// What a write to the controller will send, shown before the operator says
// yes: per parameter its name, the value the controller held when last read
// or written, and the value to be sent; the changed ones first. No Qt.
#include <string>
#include <vector>

#include "params/core/ParamItems.h"

struct WritePreviewRow {
    std::u16string name;
    std::u16string deviceText;  // empty when the controller's value is not known
    std::u16string newText;
    bool changed = false;  // the controller does not hold the new value (or it is not known)
    bool deviceKnown = false;
    bool deviceOutOfRange = false;  // the controller holds a value outside the item's range
};

struct WritePreview {
    // Changed rows first, then the unchanged ones, each in grid order.
    std::vector<WritePreviewRow> rows;
    int changedCount = 0;
    int unchangedCount = 0;
};

// The items the write will send: every item with CInfoData, or with
// writeOnlyChanged only those with the changed mark.
WritePreview BuildWritePreview(const CPropertyGridModel& grid, bool writeOnlyChanged);

// The preview as the detail of the write question, in the language table's
// texts: a heading with the count of changed parameters, their lines marked
// with "*", then (when there are any) the count and lines of those sent
// unchanged. A secret item's
// values are masked.
std::u16string WritePreviewText(const WritePreview& preview);
