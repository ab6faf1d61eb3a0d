/*
 * Paints a flat list of rows into a cached pixmap that is redrawn only after Invalidate marks it
 * dirty. The rows are each group of the owned model followed by the items of an expanded group,
 * rebuilt lazily and scrolled by a child scroll bar. The selection is either one item or one
 * group, moved by clicks and keys. Editing puts one QLineEdit or QComboBox, held by Editor and
 * attached to its item, over the value column until EndEdit takes or drops the value. The model
 * calls back through OnItemRedraw, OnLayoutChanged and OnBeforeRemoveAll, which drop any pointer
 * to items that may be gone, and the area under the list describes the selection.
 */
#include "params/ui/PropertyGridCtrl.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QValidator>
#include <QWheelEvent>

#include "base/qt/QtText.h"
#include "controls/ControlPaint.h"

namespace {

// Only the item's characters can be typed or pasted; which ones, and how text
// is cut down to them, is the items' own rule.
class ItemCharsValidator : public QValidator {
public:
    ItemCharsValidator(std::u16string chars, QObject* parent)
        : QValidator(parent), m_chars(std::move(chars)) {}
    // Text is Acceptable only when filtering it to the allowed characters leaves it unchanged; if
    // any character would be removed the result is Invalid, and QLineEdit refuses the change.
    // There is no Intermediate state.
    State validate(QString& input, int&) const override {
        const std::u16string text = U16(input);
        return ParamText::FilterChars(text, m_chars) == text ? Acceptable : Invalid;
    }
    // When Qt asks for a repair, the input is replaced by its filtered form.
    void fixup(QString& input) const override { input = Q(ParamText::FilterChars(U16(input), m_chars)); }

private:
    std::u16string m_chars;
};

}  // namespace

// The open editor of one item: a line edit for numbers, a drop-down for lists.
class CPropertyGridCtrl::Editor : public IInPlaceEdit {
public:
    // widget is the editor as a whole, and line or combo is the same object typed; BeginEdit sets
    // just one of the two.
    Editor(CPropertyItem* item, QWidget* widget, QLineEdit* line, QComboBox* combo)
        : m_item(item), m_widget(widget), m_line(line), m_combo(combo) {}
    ~Editor() override {
        // Detaching first means the item no longer points at an editor that is being destroyed.
        m_item->DetachEditor();
        // The editor may be inside one of its own signals right now.
        if (m_widget) {
            // Hidden at once, because the deletion below only happens once control is back in the
            // event loop.
            m_widget->hide();
            m_widget->deleteLater();
        }
    }
    std::u16string GetText() const override {
        if (m_line) return U16(m_line->text());
        if (m_combo) return U16(m_combo->currentText());
        return {};
    }
    void SetText(const std::u16string& text) override {
        if (m_line) m_line->setText(Q(text));
        // A text not among the entries gives index -1, which leaves no entry selected.
        if (m_combo) m_combo->setCurrentIndex(m_combo->findText(Q(text), Qt::MatchExactly));
    }
    CPropertyItem* m_item;
    // QPointer turns null if the widget is destroyed elsewhere (it is a child of the grid), which
    // is why every use checks it.
    QPointer<QWidget> m_widget;
    QPointer<QLineEdit> m_line;
    QPointer<QComboBox> m_combo;
};

namespace {

// The strip at the right taken by the scroll bar; it is subtracted from the list width.
constexpr int kScrollWidth = 16;
const QColor kNoteColor(200, 0, 0);

// Draws text word-wrapped from the top of rect, ending with an ellipsis when
// it does not fit; returns the height drawn.
int DrawWrapped(QPainter& p, const QRect& rect, const QString& text, const QFont& font) {
    QFontMetrics fm(font);
    QTextLayout layout(text, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    int y = 0;
    p.setFont(font);
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(rect.width());
        int h = fm.height();
        // lastFits means a second line after this one would overflow. Example: rect height 40 and
        // h 15: at y 0, 30 > 40 is false; at y 15, 45 > 40 is true, so line two is the last one
        // drawn.
        bool lastFits = y + 2 * h > rect.height();
        // Stop when not even this line fits; y then holds only the lines drawn.
        if (y + h > rect.height()) break;
        // On the last line with text still after it, all the remaining text is collapsed to one
        // line and cut with an ellipsis.
        if (lastFits && line.textStart() + line.textLength() < text.size()) {
            QString rest = text.mid(line.textStart());
            p.drawText(QRect(rect.left(), rect.top() + y, rect.width(), h),
                       Qt::AlignLeft | Qt::TextSingleLine,
                       fm.elidedText(rest.simplified(), Qt::ElideRight, rect.width()));
            y += h;
            break;
        }
        p.drawText(QRect(rect.left(), rect.top() + y, rect.width(), h), Qt::AlignLeft | Qt::TextSingleLine,
                   text.mid(line.textStart(), line.textLength()).trimmed());
        y += h;
    }
    layout.endLayout();
    // Each line counts fm.height(), so the result is lines drawn times the font height, or 0 when
    // rect is shorter than one line.
    return y;
}

}  // namespace

CPropertyGridCtrl::CPropertyGridCtrl(QWidget* parent)
    : QWidget(parent), m_pScroll(new QScrollBar(Qt::Vertical, this)) {
    setFocusPolicy(Qt::StrongFocus);
    // Render fills every pixel of the cache, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_model.SetView(this);
    // The model reports item changes here, and they are passed on to m_onPropertyChanged only when
    // it is set.
    m_model.SetChangeListener([this](CPropertyItem* item) {
        if (m_onPropertyChanged) m_onPropertyChanged(item);
    });
    // Scrolling moves the rows under an open editor, so the edit is taken and closed before the
    // repaint.
    connect(m_pScroll, &QScrollBar::valueChanged, this, [this] {
        EndEdit(true);
        Invalidate();
    });
}

CPropertyGridCtrl::~CPropertyGridCtrl() {
    // The editor goes first, while the model still holds its item, because its destructor calls
    // the item's DetachEditor. Then the model is unhooked so it calls no dying view.
    m_pEditor.reset();
    m_model.SetView(nullptr);
}

void CPropertyGridCtrl::SetLeftColumnWidth(int width) {
    m_nLeftColumnWidth = width;
    Invalidate();
}

void CPropertyGridCtrl::EnableDescriptionArea(bool enable) {
    m_bDescription = enable;
    UpdateScrollBar();
    Invalidate();
}

void CPropertyGridCtrl::SetDescriptionRows(int rows) {
    m_nDescrRows = rows;
    UpdateScrollBar();
    Invalidate();
}

int CPropertyGridCtrl::GetDescriptionHeight() const {
    if (!m_bDescription) return 0;
    // For example 3 rows of a 16 px font give 54 px: the rows plus a 6 px margin.
    return m_nDescrRows * QFontMetrics(font()).height() + 6;
}

void CPropertyGridCtrl::SetCustomColors(QColor back, QColor text, QColor groupBack, QColor groupText,
                                        QColor descrBack, QColor descrText, QColor line) {
    m_clrBack = back;
    m_clrText = text;
    m_clrGroupBack = groupBack;
    m_clrGroupText = groupText;
    m_clrDescrBack = descrBack;
    m_clrDescrText = descrText;
    m_clrLine = line;
    Invalidate();
}

void CPropertyGridCtrl::ExpandAll(bool expand) {
    m_model.ExpandAll(expand);
}

int CPropertyGridCtrl::RowHeight() const {
    return QFontMetrics(font()).height() + 4;
}

QRect CPropertyGridCtrl::ListRect() const {
    // Full width less the scroll strip, full height less the description, each clamped at 0 for a
    // tiny widget.
    return QRect(0, 0, std::max(0, width() - kScrollWidth), std::max(0, height() - GetDescriptionHeight()));
}

QRect CPropertyGridCtrl::DescriptionRect() const {
    int h = GetDescriptionHeight();
    return QRect(0, height() - h, width(), h);
}

const std::vector<CPropertyGridCtrl::Row>& CPropertyGridCtrl::Rows() const {
    RebuildRows();
    return m_rows;
}

// Const so the const getters can use it; m_rows and the flag are mutable for that.
void CPropertyGridCtrl::RebuildRows() const {
    if (m_bRowsValid) return;
    m_rows.clear();
    for (int g = 0; g < m_model.GetPropertyCount(); ++g) {
        CPropertyGroup* group = m_model.GetProperty(g);
        // For example, group A expanded with three items and group B collapsed give the rows A,
        // a1, a2, a3, B.
        m_rows.push_back({group, nullptr});
        if (group->IsExpanded())
            for (int i = 0; i < group->GetSubItemsCount(); ++i)
                m_rows.push_back({group, group->GetSubItem(i)});
    }
    m_bRowsValid = true;
}

int CPropertyGridCtrl::RowIndexOf(const void* itemOrGroup) const {
    const auto& rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if ((rows[i].item ? static_cast<const void*>(rows[i].item) : rows[i].group) == itemOrGroup)
            return static_cast<int>(i);
    return -1;
}

QRect CPropertyGridCtrl::RowRect(const void* itemOrGroup) const {
    int index = RowIndexOf(itemOrGroup);
    if (index < 0) return {};
    QRect list = ListRect();
    // The y is relative to the first visible row: index 5 with scroll 3 and row height 20 gives y
    // 40. A row above the scroll position gets a negative y.
    return QRect(0, (index - m_pScroll->value()) * RowHeight(), list.width(), RowHeight());
}

int CPropertyGridCtrl::RowIndexAt(const QPoint& pos) const {
    if (!ListRect().contains(pos)) return -1;
    // For example y 45 with row height 20 and scroll 3 gives 2 + 3 = 5. A point below the last row
    // gives -1.
    int index = pos.y() / RowHeight() + m_pScroll->value();
    return index < static_cast<int>(Rows().size()) ? index : -1;
}

void CPropertyGridCtrl::UpdateScrollBar() {
    // Counts whole rows that fit, at least 1; the divisor is guarded too.
    int visible = std::max(1, ListRect().height() / std::max(1, RowHeight()));
    int total = static_cast<int>(Rows().size());
    m_pScroll->setGeometry(width() - kScrollWidth, 0, kScrollWidth, ListRect().height());
    // The range stops where the last page is full: 30 rows with 10 visible give 0..20.
    m_pScroll->setRange(0, std::max(0, total - visible));
    m_pScroll->setPageStep(visible);
}

void CPropertyGridCtrl::EnsureVisible(int rowIndex) {
    int visible = std::max(1, ListRect().height() / std::max(1, RowHeight()));
    // Scrolls as little as needed: a row above goes to the top, a row below goes to the bottom.
    // With scroll 0, 10 visible and row 12, the new value is 3.
    if (rowIndex < m_pScroll->value())
        m_pScroll->setValue(rowIndex);
    else if (rowIndex >= m_pScroll->value() + visible)
        m_pScroll->setValue(rowIndex - visible + 1);
}

void CPropertyGridCtrl::Invalidate() {
    // update() alone would only copy the old pixmap; the dirty flag makes paintEvent render again.
    m_bDirty = true;
    update();
}

void CPropertyGridCtrl::OnItemRedraw(CPropertyItem*) {
    Invalidate();
}

void CPropertyGridCtrl::OnBeforeRemoveAll() {
    // The filter is removed at once, since the widget lives on until its deferred deletion while
    // the items are about to be destroyed.
    if (m_pEditor && m_pEditor->m_widget) m_pEditor->m_widget->removeEventFilter(this);
    m_pEditor.reset();  // the value typed is dropped with its item
    m_pNoteItem = nullptr;
    m_pSel = nullptr;
    m_pSelGroup = nullptr;
    m_bRowsValid = false;
}

void CPropertyGridCtrl::OnLayoutChanged() {
    // Items may be gone: nothing may point at them any more.
    bool found = false;
    // With nothing selected found stays false, so the reset branch below also runs then.
    if (m_pSel || m_pSelGroup) {
        // Cleared here so that RowIndexOf below sees the new layout.
        m_bRowsValid = false;
        for (int g = 0; g < m_model.GetPropertyCount(); ++g)
            if (m_model.GetProperty(g) == m_pSelGroup) found = true;
        m_model.ForEachItem([&](CPropertyItem& item) {
            if (&item == m_pSel) found = true;
        });
    }
    if (!found) {
        if (m_pEditor) {
            m_pEditor->m_item->DetachEditor();
            m_pEditor.reset();
        }
        m_pNoteItem = nullptr;
        m_pSel = nullptr;
        m_pSelGroup = nullptr;
    } else if (m_pEditor && RowIndexOf(m_pEditor->m_item) < 0) {
        EndEdit(true);
    }
    m_bRowsValid = false;
    UpdateScrollBar();
    Invalidate();
}

void CPropertyGridCtrl::SetCurSel(CPropertyItem* item) {
    // Selecting the item already selected (with no group selected) does nothing, so an open editor
    // stays open.
    if (m_pSel == item && !m_pSelGroup) return;
    EndEdit(true);
    m_pNoteItem = nullptr;
    m_pSel = item;
    m_pSelGroup = nullptr;
    int index = RowIndexOf(item);
    // An item in a collapsed group is selected without scrolling.
    if (index >= 0) EnsureVisible(index);
    Invalidate();
}

QFont CPropertyGridCtrl::ValueFont(const CPropertyItem* item) const {
    QFont f = font();
    if (m_bMarkModified && item && item->IsModified()) f.setBold(true);
    return f;
}

QString CPropertyGridCtrl::DisplayText(const CPropertyItem* item) {
    // A secret shows five dots whatever its length, or nothing when empty.
    if (item->IsSecret()) return QString(item->FormatProperty().empty() ? 0 : 5, QChar(0x25CF));
    return Q(item->FormatProperty());
}

QString CPropertyGridCtrl::EditNote() const {
    // The note shows only while the item it belongs to is still selected.
    return m_pNoteItem && m_pNoteItem == m_pSel ? m_strNote : QString();
}

QWidget* CPropertyGridCtrl::InPlaceEditor() const {
    return m_pEditor ? m_pEditor->m_widget.data() : nullptr;
}

bool CPropertyGridCtrl::BeginEdit(CPropertyItem* item) {
    // Null or hidden items cannot be edited; editing the same item again keeps the open editor.
    if (!item || RowIndexOf(item) < 0) return false;
    if (m_pEditor && m_pEditor->m_item == item) return true;
    SetCurSel(item);
    // Still needed: when the item was already selected, SetCurSel returned without ending another
    // item's edit.
    EndEdit(true);
    m_pNoteItem = nullptr;  // a new edit, a new note
    QRect row = RowRect(item);
    // The editor covers the value column right of the divider, at least 10 px wide.
    QRect rect(m_nLeftColumnWidth + 1, row.top(), std::max(10, row.width() - m_nLeftColumnWidth - 1),
               row.height());
    if (item->HasDropDown()) {
        auto* combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("3"));
        for (int i = 0; i < item->GetOptionCount(); ++i) combo->addItem(Q(item->GetOption(i)));
        // Not editable unless the item allows it, so the user can only pick an entry.
        combo->setEditable(item->AllowEdit());
        combo->setEnabled(item->IsEnabled());
        combo->setGeometry(rect);
        m_pEditor = std::make_unique<Editor>(item, combo, nullptr, combo);
        // Made before SetText so that the entry of the current value is selected.
        m_pEditor->SetText(item->FormatProperty());
        // Picking an entry takes it at once.
        connect(combo, &QComboBox::activated, this, [this] { EndEdit(true); });
    } else {
        auto* line = new QLineEdit(this);
        line->setObjectName(QStringLiteral("3"));
        line->setValidator(new ItemCharsValidator(item->ValidChars(), line));
        // A disabled item still shows its value but cannot be typed into; a drop-down is disabled
        // instead.
        line->setReadOnly(!item->IsEnabled());
        line->setGeometry(rect);
        line->setFrame(false);
        if (item->IsSecret()) line->setEchoMode(QLineEdit::Password);
        m_pEditor = std::make_unique<Editor>(item, line, line, nullptr);
        m_pEditor->SetText(item->FormatProperty());
        connect(line, &QLineEdit::returnPressed, this, [this] { EndEdit(true); });
    }
    QWidget* w = m_pEditor->m_widget;
    // The grid's own colours, whatever the desktop theme or the dialog's
    // light text: an editor is read on the row it covers.
    QPalette pal = w->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
        pal.setColor(role, m_clrBack);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        pal.setColor(role, m_clrText);
    w->setPalette(pal);
    w->setFont(ValueFont(item));
    // The filter below handles Escape, Enter and the loss of focus.
    w->installEventFilter(this);
    // The item holds the editor until EndEdit or the editor's destructor detaches it.
    item->AttachEditor(m_pEditor.get());
    w->show();
    w->setFocus();
    return true;
}

void CPropertyGridCtrl::EndEdit(bool accept) {
    // m_bEnding stops reentry, since the update or the closing widget can trigger signals or focus
    // changes that reach EndEdit again.
    if (!m_pEditor || m_bEnding) return;
    m_bEnding = true;
    CPropertyItem* item = m_pEditor->m_item;
    if (accept) {
        // Applied while the editor is still attached. The note the item leaves, such as a value
        // limited or rounded, is kept for the description area.
        item->OnUpdateValue();
        m_pNoteItem = item;
        m_strNote = Q(item->GetEditNote());
    }
    // m_pEditor is checked again because it may have been dropped during the update.
    if (m_pEditor && m_pEditor->m_widget) m_pEditor->m_widget->removeEventFilter(this);
    m_pEditor.reset();
    m_bEnding = false;
    Invalidate();
}

bool CPropertyGridCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (m_pEditor && watched == m_pEditor->m_widget) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Escape drops the typed value and Return or Enter takes it. In both cases focus
            // returns to the grid for key navigation, and the key is consumed.
            if (key->key() == Qt::Key_Escape) {
                EndEdit(false);
                setFocus();
                return true;
            }
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                EndEdit(true);
                setFocus();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            auto* combo = qobject_cast<QComboBox*>(m_pEditor->m_widget.data());
            // The drop-down's own popup takes the focus while it is open.
            if (!(combo && combo->view() && combo->view()->isVisible())) {
                // Queued so that the editor is not destroyed inside its own focus event; EndEdit
                // ignores the call if no editor is left by then.
                QMetaObject::invokeMethod(
                    this, [this] { EndEdit(true); }, Qt::QueuedConnection);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CPropertyGridCtrl::mousePressEvent(QMouseEvent* e) {
    // Taking focus makes an open editor lose it.
    setFocus();
    int index = RowIndexAt(e->pos());
    if (index < 0) return;
    // A copy, because expanding a group below rebuilds m_rows.
    const Row row = Rows()[static_cast<size_t>(index)];
    if (!row.item) {
        EndEdit(true);
        m_pNoteItem = nullptr;
        m_pSel = nullptr;
        m_pSelGroup = row.group;
        // The +/- box sits in the first RowHeight pixels of the row.
        if (e->pos().x() < RowHeight()) {  // the +/- box
            row.group->Expand(!row.group->IsExpanded());
            OnLayoutChanged();
        }
        Invalidate();
        return;
    }
    SetCurSel(row.item);
    // A click on the name column only selects; a click on the value column opens the editor at
    // once.
    if (e->pos().x() > m_nLeftColumnWidth) BeginEdit(row.item);
}

void CPropertyGridCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
    int index = RowIndexAt(e->pos());
    if (index < 0) return;
    const Row row = Rows()[static_cast<size_t>(index)];
    // The box is excluded because the press before a double click has already toggled the group.
    if (!row.item && e->pos().x() >= RowHeight()) {
        row.group->Expand(!row.group->IsExpanded());
        OnLayoutChanged();
    } else if (row.item) {
        BeginEdit(row.item);
    }
}

void CPropertyGridCtrl::wheelEvent(QWheelEvent* e) {
    // angleDelta is in eighths of a degree, so one 120 notch moves 3 rows, and wheeling up scrolls
    // up. setValue clamps to the range.
    int steps = e->angleDelta().y() / 40;
    m_pScroll->setValue(m_pScroll->value() - steps);
}

void CPropertyGridCtrl::keyPressEvent(QKeyEvent* e) {
    const auto& rows = Rows();
    // -1 when nothing is selected or the selection is hidden.
    int index = m_pSel ? RowIndexOf(m_pSel) : (m_pSelGroup ? RowIndexOf(m_pSelGroup) : -1);
    auto select = [&](int i) {
        if (i < 0 || i >= static_cast<int>(rows.size())) return;
        const Row r = rows[static_cast<size_t>(i)];
        if (r.item) {
            SetCurSel(r.item);
        } else {
            EndEdit(true);
            m_pNoteItem = nullptr;
            m_pSel = nullptr;
            m_pSelGroup = r.group;
            EnsureVisible(i);
            Invalidate();
        }
    };
    switch (e->key()) {
        case Qt::Key_Down:
            // With nothing selected, Down goes to row 0 (-1 + 1).
            select(index + 1);
            return;
        case Qt::Key_Up:
            // With nothing selected, Up also goes to row 0.
            select(index < 0 ? 0 : index - 1);
            return;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Plus:
        case Qt::Key_Minus:
            if (m_pSelGroup) {
                // Right and Plus expand, Left and Minus collapse, and only a selected group
                // reacts.
                m_pSelGroup->Expand(e->key() == Qt::Key_Right || e->key() == Qt::Key_Plus);
                OnLayoutChanged();
            }
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F2:
            if (m_pSel) BeginEdit(m_pSel);
            return;
        default:
            QWidget::keyPressEvent(e);
    }
}

void CPropertyGridCtrl::resizeEvent(QResizeEvent*) {
    // The editor's geometry would be stale after a resize, so the edit is taken first.
    EndEdit(true);
    UpdateScrollBar();
    Invalidate();
}

void CPropertyGridCtrl::paintEvent(QPaintEvent*) {
    // Renders again when dirty or when the cache no longer matches the device-pixel size (after a
    // resize or a change of screen scale); otherwise the old picture is only copied. RenderCount
    // counts these renders.
    if (m_bDirty || m_cache.size() != size() * devicePixelRatioF()) {
        m_cache = QPixmap(size() * devicePixelRatioF());
        m_cache.setDevicePixelRatio(devicePixelRatioF());
        QPainter cp(&m_cache);
        Render(cp);
        m_bDirty = false;
        ++m_nRenderCount;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_cache);
}

void CPropertyGridCtrl::Render(QPainter& p) {
    // Fills the whole widget, the part under the scroll bar included.
    p.fillRect(rect(), m_clrBack);
    PaintRows(p);
    if (m_bDescription) {
        QRect d = DescriptionRect();
        p.fillRect(d, m_clrDescrBack);
        p.setPen(m_clrLine);
        p.drawRect(d.adjusted(0, 0, -1, -1));
        p.setPen(m_clrDescrText);
        if (m_pSel)
            DrawDescription(p, d.adjusted(4, 3, -4, -3), m_pSel, EditNote());
        else if (m_pSelGroup) {
            p.setFont(ControlPaint::SansFont(16, true));
            p.drawText(d.adjusted(4, 3, -4, -3), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       Q(m_pSelGroup->GetName()));
        }
    }
}

void CPropertyGridCtrl::PaintRows(QPainter& p) {
    const QRect list = ListRect();
    const int rh = RowHeight();
    const auto& rows = Rows();
    p.save();
    // The clip keeps rows from spilling into the description area.
    p.setClipRect(list);
    int first = m_pScroll->value();
    for (int i = first; i < static_cast<int>(rows.size()); ++i) {
        int y = (i - first) * rh;
        // Drawing starts at the scroll position and stops at the first row below the list.
        if (y >= list.height()) break;
        const Row& row = rows[static_cast<size_t>(i)];
        QRect r(0, y, list.width(), rh);
        if (!row.item) {
            p.fillRect(r, m_clrGroupBack);
            // The +/- box.
            QRect box(r.left() + (rh - 9) / 2, r.top() + (rh - 9) / 2, 9, 9);
            p.setPen(m_clrGroupText);
            p.setBrush(Qt::NoBrush);
            p.drawRect(box);
            p.drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
            if (!row.group->IsExpanded())
                p.drawLine(box.center().x(), box.top() + 2, box.center().x(), box.bottom() - 2);
            QFont f = font();
            f.setBold(true);
            p.setFont(f);
            QRect text = r.adjusted(rh + 2, 0, -2, 0);
            // The group is highlighted only while it is the selection, that is while no item is
            // selected.
            if (row.group == m_pSelGroup && !m_pSel) {
                p.fillRect(text.adjusted(-1, 1, 0, -1), palette().highlight());
                p.setPen(palette().highlightedText().color());
            }
            p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, Q(row.group->GetName()));
        } else {
            // Items are indented by a square in the group colour. The name sits between the indent
            // and the divider, and the value sits right of the divider.
            p.fillRect(QRect(0, y, rh, rh), m_clrGroupBack);  // the indent column
            QRect name(rh, y, std::max(0, m_nLeftColumnWidth - rh), rh);
            QRect value(m_nLeftColumnWidth + 1, y, std::max(0, list.width() - m_nLeftColumnWidth - 1), rh);
            p.setFont(font());
            if (row.item == m_pSel) {
                p.fillRect(name, palette().highlight());
                p.setPen(palette().highlightedText().color());
            } else {
                // A disabled item's name takes the palette's disabled text colour, while its value
                // always uses the grid's text colour.
                p.setPen(row.item->IsEnabled() ? m_clrText
                                               : palette().color(QPalette::Disabled, QPalette::Text));
            }
            p.drawText(name.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                       Q(row.item->GetName()));
            p.setPen(m_clrText);
            p.setFont(ValueFont(row.item));
            p.drawText(value.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                       DisplayText(row.item));
            p.setPen(m_clrLine);
            p.drawLine(m_nLeftColumnWidth, y, m_nLeftColumnWidth, y + rh - 1);
        }
        p.setPen(m_clrLine);
        // Every row ends with a line in the grid colour.
        p.drawLine(0, y + rh - 1, list.width() - 1, y + rh - 1);
    }
    p.restore();
}

void CPropertyGridCtrl::DrawDescription(QPainter& p, const QRect& rect, const CPropertyItem* item,
                                        const QString& note) {
    const QFont bold = ControlPaint::SansFont(16, true);
    const QFont mono = ControlPaint::MonoFont(15, false);
    p.save();
    p.setRenderHint(QPainter::TextAntialiasing);
    QRect r = rect;
    p.setFont(bold);
    QRect used;
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Q(item->GetName()), &used);
    // Each block moves the top of r down by its height plus 2 px, and the height checks skip a
    // block once the area is used up.
    r.setTop(r.top() + QFontMetrics(bold).height() + 2);
    if (r.height() > 0) r.setTop(r.top() + DrawWrapped(p, r, Q(item->RangeText()), bold) + 2);
    // Right under the range it breaks, before a description that may fill the rest.
    if (!note.isEmpty() && r.height() > 0) {
        const QPen pen = p.pen();
        p.setPen(kNoteColor);
        r.setTop(r.top() + DrawWrapped(p, r, note, bold) + 2);
        p.setPen(pen);
    }
    // The description takes whatever height is left, ending with an ellipsis if it overflows.
    if (r.height() > 0) DrawWrapped(p, r, Q(item->GetDescription()), mono);
    p.restore();
}
