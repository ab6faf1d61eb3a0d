#pragma once
// Fills a property grid model from the parameter catalogue, and frees the
// CInfoData records attached to its items. No Qt.
#include <cstddef>
#include <functional>

#include "params/core/ParamCatalogue.h"
#include "params/core/ParamItems.h"

// Called before each item is made (tests use it to make a group fail).
using ParamBuildHook = std::function<void(size_t group, size_t item)>;

// Appends the six catalogue groups, each item carrying a new CInfoData. A
// group whose build fails is left out; its CInfoData records are freed and the
// build goes on with the next group. Returns the number of groups added.
int FillParameterGrid(CPropertyGridModel& grid, const ParamBuildHook& beforeItem = {});

// Frees the CInfoData of every item of every group and clears the pointers.
void FreeParameterInfoData(CPropertyGridModel& grid);

// The CInfoData attached to an item, or null.
inline CInfoData* InfoOf(const CPropertyItem* item) {
    return static_cast<CInfoData*>(item->GetData());
}

// Makes the item of one catalogue entry with the language texts (the caller
// owns the returned item and the CInfoData passed in).
std::unique_ptr<CPropertyItem> MakeParamItem(const ParamDef& def, CInfoData* info);
