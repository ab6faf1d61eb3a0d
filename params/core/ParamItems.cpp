/*
 * Implements the value rules of the parameter items and of the model that holds them. Every item
 * keeps integer raw values: a list item's raw value is an option index, an integer item's is the
 * number, and a fixed-point item's is the value times a scale derived from its step. Typed text
 * enters through OnUpdateValue, which asks the kind-specific ParseEditedText for a raw value
 * already within limits, while code sets values through SetRawValue and LimitRawValue. Each change
 * is reported to the owning model, which sets the changed mark, tells the view and calls the
 * listener.
 */
#include "params/core/ParamItems.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/CLanguage.h"
#include "base/TextArgs.h"
#include "base/TextUtil.h"

namespace {

// Texts are cut to this length before duplicates are compared, so two texts that agree in their
// first 127 characters count as one option.
constexpr size_t kMaxOptionLength = 127;

// The parsers build values in 128-bit integers, so magnitudes beyond int32 become the nearest
// int32 limit instead of wrapping.
int32_t Saturate(__int128 v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int32_t Clamp(int32_t v, int32_t min, int32_t max) {
    if (v > max) return max;
    if (v < min) return min;
    return v;
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// value x scale, truncated toward zero. Decimal reals such as 0.29 are not
// exact in binary (0.29 x 100 = 28.999...), so a product within a hair of a
// whole number is taken as that number.
int32_t ScaleReal(double value, uint32_t scale) {
    // Example: -2.7 at scale 1 gives p = -2.7 and r = -3; the gap of 0.3 is beyond the tolerance,
    // so the result is the truncation, -2.
    double p = value * static_cast<double>(scale);
    if (!std::isfinite(p))
        return p > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
    double r = std::round(p);
    double t = std::fabs(p - r) <= 1e-7 * std::fmax(1.0, std::fabs(p)) ? r : std::trunc(p);
    if (t >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (t <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

uint32_t ScaleOfStep(double step) {
    if (!(step > 0.0)) return 1;
    double inv = 1.0 / step;
    double r = std::round(inv);
    // 1 / 0.001 is 999.9999... in binary; the step is meant as a decimal.
    if (std::fabs(inv - r) <= 1e-7 * std::fmax(1.0, inv)) inv = r;
    if (!(inv >= 1.0)) return 1;
    if (inv > 1e9) return 1000000000u;
    return static_cast<uint32_t>(inv);
}

std::u16string RangeLine(const std::u16string& from, const std::u16string& to, const std::u16string& def) {
    std::u16string s = u"[ ";
    s += CLanguage::GetText(u"TEXT_FROM");
    s += u' ';
    s += from;
    s += u' ';
    s += CLanguage::GetText(u"TEXT_TO");
    s += u' ';
    s += to;
    s += u" ] : [ ";
    s += CLanguage::GetText(u"TEXT_DEFAULT");
    s += u' ';
    s += def;
    s += u" ]";
    return s;
}

}  // namespace

namespace ParamText {

std::u16string Trim(std::u16string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b])) ++b;
    while (e > b && IsSpace(text[e - 1])) --e;
    return std::u16string(text.substr(b, e - b));
}

std::u16string UpperAscii(std::u16string_view text) {
    std::u16string s(text);
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

std::u16string FilterChars(std::u16string_view text, std::u16string_view valid) {
    std::u16string s;
    for (char16_t c : text)
        if (valid.find(c) != std::u16string_view::npos) s.push_back(c);
    return s;
}

bool ParseInt(std::u16string_view text, int32_t& out) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) neg = text[i++] == u'-';
    if (i >= text.size() || !IsDigit(text[i])) return false;
    __int128 v = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        if (v < (__int128(1) << 40)) v = v * 10 + (text[i] - u'0');
    out = Saturate(neg ? -v : v);
    return true;
}

bool ParseScaled(std::u16string_view text, uint32_t scale, int32_t& out, bool* rounded) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) neg = text[i++] == u'-';
    // Integer part and up to 12 fraction digits as one decimal integer with
    // its power of ten. With a scale of ten to at most the ninth, a half unit
    // of it has at most 10 decimals: digits beyond the 12th cannot carry the
    // value across it, they only make it inexact.
    __int128 mant = 0;
    int fracDigits = 0;
    bool anyDigit = false;
    bool droppedDigits = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        anyDigit = true;
        if (mant < (__int128(1) << 40)) mant = mant * 10 + (text[i] - u'0');
    }
    // A comma is the decimal point of most of the program's users.
    if (i < text.size() && (text[i] == u'.' || text[i] == u',')) {
        ++i;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            anyDigit = true;
            if (fracDigits < 12) {
                mant = mant * 10 + (text[i] - u'0');
                ++fracDigits;
            } else if (text[i] != u'0') {
                droppedDigits = true;
            }
        }
    }
    // Empty text, a lone sign or a point with no digit reads as no number.
    if (!anyDigit) return false;
    __int128 pow10 = 1;
    for (int k = 0; k < fracDigits; ++k) pow10 *= 10;
    // Example: "1,25" at scale 10 gives mant 125, pow10 100, product 1250, v 12 and rest 50; since
    // 2 x 50 >= 100 the result rounds up to 13 and is marked rounded. "-0.04" gives product 40 and
    // rest 40, so the result is 0, also marked rounded.
    const __int128 product = mant * scale;
    __int128 v = product / pow10;
    const __int128 rest = product % pow10;
    if (2 * rest >= pow10) ++v;  // half away from zero: the sign comes after
    if (rounded) *rounded = rest != 0 || droppedDigits;
    out = Saturate(neg ? -v : v);
    return true;
}

// Scales that are not a power of ten from 10 to 10^8, including 1 and 10^9, print with no
// decimals.
const char* ScaleFormat(uint32_t scale) {
    switch (scale) {
        case 10:
            return "%.1lf";
        case 100:
            return "%.2lf";
        case 1000:
            return "%.3lf";
        case 10000:
            return "%.4lf";
        case 100000:
            return "%.5lf";
        case 1000000:
            return "%.6lf";
        case 10000000:
            return "%.7lf";
        case 100000000:
            return "%.8lf";
        default:
            return "%.0lf";
    }
}

int ScaleDecimals(uint32_t scale) {
    int decimals = 0;
    for (uint32_t s = 10; s <= 100000000; s *= 10, ++decimals)
        if (s == scale) return decimals + 1;
    return 0;
}

}  // namespace ParamText

// ---------------------------------------------------------------- base item

CPropertyItem::CPropertyItem(std::u16string name, std::u16string description, void* data, int32_t value)
    : m_strName(std::move(name)),
      m_strDescr(std::move(description)),
      m_pData(data),
      m_varValue(value),
      m_varValueOrig(value),
      m_nCurrent(value),
      m_nReference(value),
      m_nDefault(value) {}

CPropertyItem::~CPropertyItem() = default;

bool CPropertyItem::AddOption(const std::u16string& text, bool noDuplicates) {
    std::u16string option = text.substr(0, kMaxOptionLength);
    if (noDuplicates)
        for (const auto& o : m_options)
            if (o == option) return false;
    m_options.push_back(std::move(option));
    return true;
}

// Negative or past-the-end indices give empty text, so a list without options shows its values,
// range ends and default as empty.
std::u16string CPropertyItem::GetOption(int index) const {
    if (index < 0 || index >= GetOptionCount()) return {};
    return m_options[static_cast<size_t>(index)];
}

// Returns true whenever an editor is open, even when its text was rejected. Only a parsed value
// replaces the current and grid-side values, and it is announced only if the current value really
// changed.
bool CPropertyItem::OnUpdateValue() {
    if (!m_pEditor) return false;
    const int32_t before = m_nCurrent;
    const std::u16string text = m_pEditor->GetText();
    m_strEditNote.clear();
    int32_t v;
    if (!text.empty() && ParseEditedText(text, v, m_strEditNote)) {
        m_nCurrent = v;
        m_varValue = v;
    }
    if (m_nCurrent != before) NotifyChanged();
    return true;
}

// Copying the reference into the current value makes IsValueChanged false, which agrees with the
// cleared mark.
void CPropertyItem::ResetOriginalValue() {
    m_bModified = false;
    m_varValue = m_varValueOrig;
    m_nCurrent = m_nReference;
}

// The change is announced when the limited value differs from the reference, not from the previous
// current value. The row and any open editor are refreshed in every case, so the editor shows the
// limited text.
void CPropertyItem::SetRawValue(int v) {
    m_nCurrent = LimitRawValue(v);
    if (m_nCurrent != m_nReference) NotifyChanged();
    RefreshView();
}

void CPropertyItem::CommitRawValue() {
    // The reference must be set first, because ResetOriginalValue copies it back into the current
    // value.
    m_nReference = m_nCurrent;
    m_varValueOrig = m_nCurrent;
    ResetOriginalValue();
    RefreshView();
}

void CPropertyItem::RefreshView() {
    if (m_pGrid) m_pGrid->RedrawProperty(this);
    if (m_pEditor) m_pEditor->SetText(FormatProperty());
}

void CPropertyItem::NotifyChanged() {
    if (m_pGrid)
        m_pGrid->OnPropertyChanged(this);
    else
        m_bModified = IsValueChanged();  // no grid yet: keep the mark rule anyway
}

// ---------------------------------------------------------------- list

CMyPropertyList::CMyPropertyList(const std::u16string& name, int32_t index, const char16_t* options,
                                 const std::u16string& description, void* data)
    : CPropertyItem(name, description, data, index) {
    SetDropDown(true, false);
    // Splits on '|': "A|B|" gives "A", "B" and an empty option, and a repeated text is added only
    // once because AddOption drops duplicates.
    if (options && *options) {
        std::u16string_view all(options);
        size_t start = 0;
        for (;;) {
            size_t bar = all.find(u'|', start);
            AddOption(
                std::u16string(all.substr(start, bar == std::u16string_view::npos ? bar : bar - start)));
            if (bar == std::u16string_view::npos) break;
            start = bar + 1;
        }
    }
}

std::u16string CMyPropertyList::RangeText() const {
    return RangeLine(GetOption(0), GetOption(GetOptionCount() - 1), GetOption(GetDefaultValue()));
}

std::u16string CMyPropertyList::FormatRawValue(int32_t raw) const {
    return GetOption(raw);
}

bool CMyPropertyList::IsInRange(int32_t raw) const {
    return raw >= 0 && raw < GetOptionCount();
}

// The controller's register is 16 bits wide.
int32_t CMyPropertyList::LimitRawValue(int v) const {
    // Keeps the low 16 bits rather than limiting to the option count: -1 becomes 65535 and 70000
    // becomes 4464.
    return static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFFu);
}

// Compares the trimmed text with each option, upper-casing only a to z, so "  low " matches "Low".
// The first matching option wins, and no note is ever set.
bool CMyPropertyList::ParseEditedText(const std::u16string& text, int32_t& raw, std::u16string&) const {
    const std::u16string wanted = ParamText::UpperAscii(ParamText::Trim(text));
    for (int i = 0; i < GetOptionCount(); ++i) {
        if (ParamText::UpperAscii(GetOption(i)) == wanted) {
            raw = i;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- ranged number

CRangedPropertyItem::CRangedPropertyItem(const std::u16string& name, int32_t value, int32_t min, int32_t max,
                                         const std::u16string& description, void* data)
    : CPropertyItem(name, description, data, value), m_nMin(min), m_nMax(max) {}

std::u16string CRangedPropertyItem::RangeText() const {
    return RangeLine(FormatRawValue(m_nMin), FormatRawValue(m_nMax), FormatRawValue(GetDefaultValue()));
}

int32_t CRangedPropertyItem::LimitRawValue(int v) const {
    return Clamp(v, m_nMin, m_nMax);
}

// A value that does not fit is no longer taken without a word: the note says
// what became of the text typed.
bool CRangedPropertyItem::ParseEditedText(const std::u16string& text, int32_t& raw,
                                          std::u16string& note) const {
    const std::u16string typed = ParamText::Trim(text);
    int32_t v;
    bool rounded = false;
    if (!ParseNumber(typed, v, rounded)) return false;
    // Clamping is reported before rounding. With a range of 0 to 100, "150" gives 100 and the
    // clamped note, filled with the typed text and the formatted result.
    raw = Clamp(v, m_nMin, m_nMax);
    const char16_t* key = raw != v ? u"TEXT_EDIT_CLAMPED" : rounded ? u"TEXT_EDIT_ROUNDED" : nullptr;
    if (key) note = TextUtil::Substitute(CLanguage::GetText(key), {typed, FormatRawValue(raw)});
    return true;
}

// ---------------------------------------------------------------- integer

CMyPropertyInt::CMyPropertyInt(const std::u16string& name, int32_t value, int32_t min, int32_t max,
                               const std::u16string& description, void* data)
    : CRangedPropertyItem(name, value, min, max, description, data) {}

std::u16string CMyPropertyInt::FormatRawValue(int32_t raw) const {
    return TextUtil::Format("%d", raw);
}

// Digits after a point stop ParseInt and are ignored, not reported as rounding: "12.7" gives 12.
bool CMyPropertyInt::ParseNumber(std::u16string_view text, int32_t& raw, bool& rounded) const {
    rounded = false;
    return ParamText::ParseInt(text, raw);
}

// ---------------------------------------------------------------- fixed point

CMyPropertyDouble::CMyPropertyDouble(const std::u16string& name, double value, double min, double max,
                                     double step, const std::u16string& description, void* data)
    : CRangedPropertyItem(name, ScaleReal(value, ScaleOfStep(step)), ScaleReal(min, ScaleOfStep(step)),
                          ScaleReal(max, ScaleOfStep(step)), description, data),
      m_nScale(ScaleOfStep(step)) {}

// Example: raw 25 at scale 10 shows as 2.5 with one decimal, while a scale of 3 shows the quotient
// with no decimals.
std::u16string CMyPropertyDouble::FormatRawValue(int32_t raw) const {
    return TextUtil::Fixed(static_cast<double>(raw) / static_cast<double>(m_nScale),
                           ParamText::ScaleDecimals(m_nScale));
}

bool CMyPropertyDouble::ParseNumber(std::u16string_view text, int32_t& raw, bool& rounded) const {
    return ParamText::ParseScaled(text, m_nScale, raw, &rounded);
}

// ---------------------------------------------------------------- grid model

CPropertyGridModel::~CPropertyGridModel() = default;

void CPropertyGridModel::AddGroup(std::unique_ptr<CPropertyGroup> group) {
    // Each item is pointed at the model before the model takes the group, so the item's later
    // changes notify it.
    for (auto& item : group->m_items) item->SetOwner(this);
    m_groups.push_back(std::move(group));
    if (m_pView) m_pView->OnLayoutChanged();
}

int CPropertyGridModel::GetItemCount() const {
    int n = 0;
    for (const auto& g : m_groups) n += g->GetSubItemsCount();
    return n;
}

// The view is warned before the groups and items are destroyed, so it can drop its pointers first.
// The items' user data is not freed here.
void CPropertyGridModel::RemoveAll() {
    if (m_pView) m_pView->OnBeforeRemoveAll();
    m_groups.clear();
    if (m_pView) m_pView->OnLayoutChanged();
}

void CPropertyGridModel::ExpandAll(bool expand) {
    for (auto& g : m_groups) g->Expand(expand);
    if (m_pView) m_pView->OnLayoutChanged();
}

// The mark is set before the redraw so the row shows it, and the listener is called last.
void CPropertyGridModel::OnPropertyChanged(CPropertyItem* item) {
    item->SetModified(item->IsValueChanged());
    if (m_pView) m_pView->OnItemRedraw(item);
    if (m_listener) m_listener(item);
}

void CPropertyGridModel::RedrawProperty(CPropertyItem* item) {
    if (m_pView) m_pView->OnItemRedraw(item);
}
