/*
 * Builds the parameter grid from the catalogue: each catalogue group becomes a group row whose
 * items come from MakeParamItem, each with a fresh CInfoData as its user data, and only fully
 * built groups reach the model. The items hold those records by raw pointer only, so they are
 * freed here, either for a failed group or in FreeParameterInfoData.
 */
#include "params/core/ParamGrid.h"

#include <stdexcept>

#include "base/CLanguage.h"

// Types other than list, integer and real give null, which the caller treats as a failed build.
std::unique_ptr<CPropertyItem> MakeParamItem(const ParamDef& def, CInfoData* info) {
    char16_t nameKey[64], descrKey[64], listKey[64];
    ParamKey(def, u"_N", nameKey);
    ParamDescriptionKey(def, descrKey);
    std::u16string name = CLanguage::GetText(nameKey);
    std::u16string descr = CLanguage::GetText(descrKey);
    switch (def.m_nType) {
        case INFO_LIST:
            ParamKey(def, u"_L", listKey);
            return std::make_unique<CMyPropertyList>(name, def.m_nDefault, CLanguage::GetText(listKey), descr,
                                                     info);
        case INFO_INT: {
            auto item =
                std::make_unique<CMyPropertyInt>(name, def.m_nDefault, def.m_nMin, def.m_nMax, descr, info);
            item->SetSecret(std::u16string_view(def.m_szKeyStem) == u"PAR_G1_PASSW");
            return item;
        }
        case INFO_DOUBLE:
            return std::make_unique<CMyPropertyDouble>(name, def.DefaultReal(), def.MinReal(), def.MaxReal(),
                                                       def.StepReal(), descr, info);
        default:
            return nullptr;
    }
}

int FillParameterGrid(CPropertyGridModel& grid, const ParamBuildHook& beforeItem) {
    int added = 0;
    size_t g = 0;
    for (const ParamGroup& group : ParamCatalogue()) {
        std::unique_ptr<CPropertyGroup> row;
        try {
            row = std::make_unique<CPropertyGroup>(CLanguage::GetText(group.m_szKey));
            size_t i = 0;
            for (const ParamDef& def : group.m_params) {
                // A throw from the hook abandons the group together with the items built so far.
                if (beforeItem) beforeItem(g, i);
                auto info = std::make_unique<CInfoData>(def.Info());
                auto item = MakeParamItem(def, info.get());
                if (!item) throw std::runtime_error("unknown parameter kind");
                info.release();  // now attached to the item
                row->AddSubItem(std::move(item));
                ++i;
            }
        } catch (const std::exception&) {
            // The group is abandoned: its items go, their CInfoData with them.
            if (row)
                for (int k = 0; k < row->GetSubItemsCount(); ++k) {
                    // The model never frees user data, so the records of items already added are
                    // deleted here before the group and its items are destroyed.
                    delete InfoOf(row->GetSubItem(k));
                    row->GetSubItem(k)->SetData(nullptr);
                }
            row.reset();
        }
        if (row) {
            grid.AddGroup(std::move(row));
            ++added;
        }
        // Failed groups are counted too, so the hook's group index stays the catalogue position.
        ++g;
    }
    return added;
}

void FreeParameterInfoData(CPropertyGridModel& grid) {
    grid.ForEachItem([](CPropertyItem& item) {
        // Clearing the pointer makes a later call delete nothing for this item.
        delete InfoOf(&item);
        item.SetData(nullptr);
    });
}
