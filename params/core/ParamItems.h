#pragma once
// The parameter items of the device parameter grid and the grid model that
// holds them, without any Qt: every value rule is testable without a window.
// The grid widget (PropertyGridCtrl.h) only shows a CPropertyGridModel and
// hands the text of its in-place editor back to the items.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class CPropertyItem;

// What an item asks of the grid that holds it.
class IPropertyGrid {
public:
    virtual ~IPropertyGrid() = default;
    // The item's value changed: the grid sets its changed mark to IsValueChanged()
    // and redraws it.
    virtual void OnPropertyChanged(CPropertyItem* item) = 0;
    // Repaint the item's row at once (nothing without a window).
    virtual void RedrawProperty(CPropertyItem* item) = 0;
};

// An open in-place editor of an item: the grid widget's line edit, or a test's.
class IInPlaceEdit {
public:
    virtual ~IInPlaceEdit() = default;
    virtual std::u16string GetText() const = 0;
    virtual void SetText(const std::u16string& text) = 0;
};

// One property row: name, description, attached user data, options, the
// grid-side value, base value and changed mark, and the raw values as the
// controller holds them: current, reference (last read, written or saved) and
// default. The kinds of item differ only in how they limit, show and parse a
// raw value.
class CPropertyItem {
public:
    // value is the default; current and reference start at it.
    CPropertyItem(std::u16string name, std::u16string description, void* data, int32_t value);
    virtual ~CPropertyItem();
    CPropertyItem(const CPropertyItem&) = delete;
    CPropertyItem& operator=(const CPropertyItem&) = delete;

    const std::u16string& GetName() const { return m_strName; }
    const std::u16string& GetDescription() const { return m_strDescr; }
    void* GetData() const { return m_pData; }
    void SetData(void* data) { m_pData = data; }

    IPropertyGrid* GetOwner() const { return m_pGrid; }
    void SetOwner(IPropertyGrid* grid) { m_pGrid = grid; }

    bool IsModified() const { return m_bModified; }
    void SetModified(bool modified) { m_bModified = modified; }
    bool IsEnabled() const { return m_bEnabled; }
    // A secret (the controller's access password): the grid masks its value.
    bool IsSecret() const { return m_bSecret; }
    void SetSecret(bool secret) { m_bSecret = secret; }
    void Enable(bool enable) { m_bEnabled = enable; }

    // Grid-side value and base value (32-bit integer variants).
    int32_t GetGridValue() const { return m_varValue; }
    int32_t GetGridOriginalValue() const { return m_varValueOrig; }

    // Options (list items). Texts are cut to 127 characters; with noDuplicates
    // an option already present is not added again. Returns true when added.
    bool AddOption(const std::u16string& text, bool noDuplicates = true);
    int GetOptionCount() const { return static_cast<int>(m_options.size()); }
    // Empty text for an index without an option.
    std::u16string GetOption(int index) const;
    void RemoveAllOptions() { m_options.clear(); }
    bool HasDropDown() const { return m_bDropDown; }
    bool AllowEdit() const { return m_bAllowEdit; }

    // In-place editing. The editor stays owned by whoever opened it.
    void AttachEditor(IInPlaceEdit* editor) { m_pEditor = editor; }
    void DetachEditor() { m_pEditor = nullptr; }
    IInPlaceEdit* GetEditor() const { return m_pEditor; }
    bool IsInPlaceEditing() const { return m_pEditor != nullptr; }
    // Characters a masked editor accepts; empty for the drop-down list.
    virtual std::u16string ValidChars() const { return {}; }

    // The three description lines: name, range line, description.
    virtual std::u16string RangeText() const = 0;
    std::u16string FormatProperty() const { return FormatRawValue(m_nCurrent); }
    // Takes the open editor's text; false (nothing changed) without an editor.
    // A text that means no value leaves the value as it was. Sets the edit note.
    bool OnUpdateValue();
    bool IsValueChanged() const { return m_nCurrent != m_nReference; }
    // What the last OnUpdateValue did to the text typed, when it did not take
    // it as typed (limited into the range, rounded to the step); else empty.
    const std::u16string& GetEditNote() const { return m_strEditNote; }
    // The grid's reset (mark cleared, grid-side value := base value), then
    // current := reference.
    void ResetOriginalValue();

    // Raw values as the controller holds them. SetRawValue keeps v within the
    // item's limits; CommitRawValue makes the current value the reference.
    void SetRawValue(int v);
    void CommitRawValue();
    int32_t GetRawValue() const { return m_nCurrent; }
    int32_t GetRefValue() const { return m_nReference; }
    int32_t GetDefaultValue() const { return m_nDefault; }
    // Any raw value written the way FormatProperty writes the current one.
    virtual std::u16string FormatRawValue(int32_t raw) const = 0;
    // False for a raw value that SetRawValue would clamp, or an option index
    // without an option.
    virtual bool IsInRange(int32_t raw) const = 0;

    // The raw value the controller held when last read (before any clamping)
    // or written; the reference value is not it, since saving a file commits.
    bool HasDeviceValue() const { return m_bHasDeviceValue; }
    int32_t GetDeviceValue() const { return m_nDeviceValue; }
    void SetDeviceValue(int32_t v) {
        m_nDeviceValue = v;
        m_bHasDeviceValue = true;
    }

protected:
    // The raw value that SetRawValue keeps of v.
    virtual int32_t LimitRawValue(int v) const = 0;
    // The raw value an editor's (non-empty) text stands for, within the limits;
    // false when the text stands for none. note: what was done to the value
    // typed to make it fit, or nothing.
    virtual bool ParseEditedText(const std::u16string& text, int32_t& raw, std::u16string& note) const = 0;

    void SetDropDown(bool dropDown, bool allowEdit) {
        m_bDropDown = dropDown;
        m_bAllowEdit = allowEdit;
    }

private:
    // The common tail of SetRawValue / CommitRawValue: redraw, refresh an editor.
    void RefreshView();
    void NotifyChanged();

    std::u16string m_strName;
    std::u16string m_strDescr;
    std::u16string m_strEditNote;
    void* m_pData;
    IPropertyGrid* m_pGrid = nullptr;
    IInPlaceEdit* m_pEditor = nullptr;
    std::vector<std::u16string> m_options;
    int32_t m_varValue;
    int32_t m_varValueOrig;
    bool m_bModified = false;
    bool m_bEnabled = true;
    bool m_bSecret = false;
    bool m_bDropDown = false;
    bool m_bAllowEdit = true;
    int32_t m_nDeviceValue = 0;
    bool m_bHasDeviceValue = false;
    int32_t m_nCurrent;
    int32_t m_nReference;
    int32_t m_nDefault;
};

// A drop-down list: the raw value is the index of an option.
class CMyPropertyList : public CPropertyItem {
public:
    // options: the option texts separated by "|"; null gives no options.
    CMyPropertyList(const std::u16string& name, int32_t index, const char16_t* options,
                    const std::u16string& description, void* data);

    std::u16string RangeText() const override;
    std::u16string FormatRawValue(int32_t raw) const override;
    bool IsInRange(int32_t raw) const override;

protected:
    int32_t LimitRawValue(int v) const override;
    bool ParseEditedText(const std::u16string& text, int32_t& raw, std::u16string& note) const override;
};

// A number between a minimum and a maximum, typed in a masked editor.
class CRangedPropertyItem : public CPropertyItem {
public:
    CRangedPropertyItem(const std::u16string& name, int32_t value, int32_t min, int32_t max,
                        const std::u16string& description, void* data);

    std::u16string RangeText() const override;
    bool IsInRange(int32_t raw) const override { return raw >= m_nMin && raw <= m_nMax; }
    int32_t GetMin() const { return m_nMin; }
    int32_t GetMax() const { return m_nMax; }

protected:
    // Reads the number at the start of text (white space cut) as a raw value,
    // not yet limited; rounded when the text holds more than the item keeps.
    // False when no number starts it.
    virtual bool ParseNumber(std::u16string_view text, int32_t& raw, bool& rounded) const = 0;
    int32_t LimitRawValue(int v) const override;
    bool ParseEditedText(const std::u16string& text, int32_t& raw, std::u16string& note) const override;

private:
    int32_t m_nMin;
    int32_t m_nMax;
};

class CMyPropertyInt : public CRangedPropertyItem {
public:
    CMyPropertyInt(const std::u16string& name, int32_t value, int32_t min, int32_t max,
                   const std::u16string& description, void* data);

    std::u16string ValidChars() const override { return u"0123456789-"; }
    std::u16string FormatRawValue(int32_t raw) const override;

protected:
    bool ParseNumber(std::u16string_view text, int32_t& raw, bool& rounded) const override;
};

// A fixed-point value: the raw value is the value times the scale.
class CMyPropertyDouble : public CRangedPropertyItem {
public:
    // Values in display units; the item keeps them times the scale (1 / step).
    CMyPropertyDouble(const std::u16string& name, double value, double min, double max, double step,
                      const std::u16string& description, void* data);

    std::u16string ValidChars() const override { return u"0123456789.,-"; }
    std::u16string FormatRawValue(int32_t raw) const override;
    uint32_t GetScale() const { return m_nScale; }

protected:
    bool ParseNumber(std::u16string_view text, int32_t& raw, bool& rounded) const override;

private:
    uint32_t m_nScale;
};

// A group row: a name and its items, expanded or not.
class CPropertyGroup {
public:
    explicit CPropertyGroup(std::u16string name) : m_strName(std::move(name)) {}
    const std::u16string& GetName() const { return m_strName; }
    bool IsExpanded() const { return m_bExpanded; }
    void Expand(bool expand) { m_bExpanded = expand; }
    void AddSubItem(std::unique_ptr<CPropertyItem> item) { m_items.push_back(std::move(item)); }
    int GetSubItemsCount() const { return static_cast<int>(m_items.size()); }
    CPropertyItem* GetSubItem(int i) const { return m_items[static_cast<size_t>(i)].get(); }

private:
    friend class CPropertyGridModel;
    std::u16string m_strName;
    bool m_bExpanded = true;
    std::vector<std::unique_ptr<CPropertyItem>> m_items;
};

// What the grid widget learns from the model.
class IPropertyGridView {
public:
    virtual ~IPropertyGridView() = default;
    virtual void OnItemRedraw(CPropertyItem* item) = 0;
    // Groups added or removed, expansion changed.
    virtual void OnLayoutChanged() = 0;
    // Every group and item is about to go: drop whatever points at them.
    virtual void OnBeforeRemoveAll() = 0;
};

// The grid's content: groups in order, each with its items in order. It owns
// groups and items; it never touches the items' user data.
class CPropertyGridModel : public IPropertyGrid {
public:
    CPropertyGridModel() = default;
    ~CPropertyGridModel() override;
    CPropertyGridModel(const CPropertyGridModel&) = delete;
    CPropertyGridModel& operator=(const CPropertyGridModel&) = delete;

    void AddGroup(std::unique_ptr<CPropertyGroup> group);
    int GetPropertyCount() const { return static_cast<int>(m_groups.size()); }
    CPropertyGroup* GetProperty(int i) const { return m_groups[static_cast<size_t>(i)].get(); }
    int GetItemCount() const;
    void RemoveAll();
    void ExpandAll(bool expand);

    // What ForEachItem runs at a group's start when told nothing.
    struct NoGroupStart {
        void operator()(int) const {}
    };

    // Visits every item, group by group, each group's items in order. visit
    // takes the item and returns nothing, or false to stop the visit there.
    // groupStart, when given, takes each group's index before its items (an
    // empty group's too). False when visit stopped the visit.
    template <class Visit, class GroupStart = NoGroupStart>
    bool ForEachItem(Visit&& visit, GroupStart&& groupStart = {}) const {
        for (size_t g = 0; g < m_groups.size(); ++g) {
            groupStart(static_cast<int>(g));
            for (const auto& item : m_groups[g]->m_items) {
                if constexpr (std::is_void_v<std::invoke_result_t<Visit&, CPropertyItem&>>)
                    visit(*item);
                else if (!visit(*item))
                    return false;
            }
        }
        return true;
    }

    void SetView(IPropertyGridView* view) { m_pView = view; }
    // Passed on after each change notification (the dialog listens, does nothing).
    void SetChangeListener(std::function<void(CPropertyItem*)> listener) { m_listener = std::move(listener); }

    void OnPropertyChanged(CPropertyItem* item) override;
    void RedrawProperty(CPropertyItem* item) override;

private:
    std::vector<std::unique_ptr<CPropertyGroup>> m_groups;
    IPropertyGridView* m_pView = nullptr;
    std::function<void(CPropertyItem*)> m_listener;
};

namespace ParamText {

// Reads a decimal integer from the start of text after white space: optional
// sign, digits, the rest ignored. Saturates at the int32 limits. False when no
// digit follows.
bool ParseInt(std::u16string_view text, int32_t& out);
// Reads "[sign]digits[.digits]" (or "[sign].digits"; a comma may stand for the
// point) and returns value x scale computed exactly in decimal from the digits
// as written, rounded half away from zero to a whole number (1.25 at scale 10
// gives 13, although 1.25 x 10 in binary floating point may not);
// saturates at the int32 limits. rounded, when given, tells whether the text
// held more than the scale keeps. False when no number starts the text.
bool ParseScaled(std::u16string_view text, uint32_t scale, int32_t& out, bool* rounded = nullptr);
// printf format of a fixed-point value by its scale ("%.1lf" for 10, ...).
const char* ScaleFormat(uint32_t scale);
// Digits after the point that ScaleFormat(scale) writes.
int ScaleDecimals(uint32_t scale);
// Cuts white space at both ends.
std::u16string Trim(std::u16string_view text);
// Upper case of the letters a to z only.
std::u16string UpperAscii(std::u16string_view text);
// The characters of text that are in valid, in order.
std::u16string FilterChars(std::u16string_view text, std::u16string_view valid);

}  // namespace ParamText
