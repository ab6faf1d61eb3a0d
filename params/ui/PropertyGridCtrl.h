#pragma once
// The property grid of the device parameter dialog: group rows that expand
// and collapse, item rows with a name column and a value column, a description
// area under them, in-place editors that accept only an item's characters, and
// modified values in bold. It shows a CPropertyGridModel, which it owns; the
// picture is kept in a cache and redrawn only after a change.
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "params/core/ParamItems.h"

class QScrollBar;
class QLineEdit;
class QComboBox;

class CPropertyGridCtrl : public QWidget, public IPropertyGridView {
    Q_OBJECT
public:
    explicit CPropertyGridCtrl(QWidget* parent = nullptr);
    ~CPropertyGridCtrl() override;

    CPropertyGridModel& Model() { return m_model; }

    // Look and behaviour.
    void SetLeftColumnWidth(int width);
    int GetLeftColumnWidth() const { return m_nLeftColumnWidth; }
    void EnableHeaderCtrl(bool enable) { m_bHeader = enable; }  // there is no header to show
    bool IsHeaderCtrl() const { return m_bHeader; }
    void EnableDescriptionArea(bool enable);
    void SetDescriptionRows(int rows);
    int GetDescriptionHeight() const;
    void SetVSDotNetLook(bool flat) {
        m_bFlat = flat;
        Invalidate();
    }
    void MarkModifiedProperties(bool mark) {
        m_bMarkModified = mark;
        Invalidate();
    }
    bool IsMarkModifiedProperties() const { return m_bMarkModified; }
    void SetAlphabeticMode(bool alphabetic) { m_bAlphabetic = alphabetic; }  // only catalogue order is shown
    void SetCustomColors(QColor back, QColor text, QColor groupBack, QColor groupText, QColor descrBack,
                         QColor descrText, QColor line);
    QColor BackColor() const { return m_clrBack; }
    QColor TextColor() const { return m_clrText; }
    QColor GroupBackColor() const { return m_clrGroupBack; }
    QColor GroupTextColor() const { return m_clrGroupText; }
    QColor DescriptionBackColor() const { return m_clrDescrBack; }
    QColor DescriptionTextColor() const { return m_clrDescrText; }
    QColor LineColor() const { return m_clrLine; }

    void ExpandAll(bool expand);

    // Rows in display order (groups and the items of expanded groups).
    struct Row {
        CPropertyGroup* group;
        CPropertyItem* item;  // null for a group row
    };
    const std::vector<Row>& Rows() const;
    int RowHeight() const;
    // The row rectangle of an item or group in widget coordinates (empty when hidden).
    QRect RowRect(const void* itemOrGroup) const;
    QRect ListRect() const;
    QRect DescriptionRect() const;

    void SetCurSel(CPropertyItem* item);
    CPropertyItem* GetCurSel() const { return m_pSel; }
    // The note of the last edit of the selected item (a value limited or
    // rounded), shown in the description area; empty when there is none. The
    // next edit replaces it, selecting anything else clears it.
    QString EditNote() const;

    // In-place editing of the selected item; EndEdit(true) takes the value.
    bool BeginEdit(CPropertyItem* item);
    void EndEdit(bool accept);
    QWidget* InPlaceEditor() const;

    // The text shown in an item's value column (a secret is masked).
    static QString DisplayText(const CPropertyItem* item);
    // The font of an item's value: bold when it is marked modified.
    QFont ValueFont(const CPropertyItem* item) const;

    // The one painting routine (widget and tests). The cache is redrawn by it.
    void Render(QPainter& painter);
    // Paints the description of an item into rect: name and range line in
    // bold sans 16 px, an edit note under them in red, description in mono 15 px.
    static void DrawDescription(QPainter& painter, const QRect& rect, const CPropertyItem* item,
                                const QString& note = {});

    // Told after each change notification of an item.
    std::function<void(CPropertyItem*)> m_onPropertyChanged;

    // IPropertyGridView
    void OnItemRedraw(CPropertyItem* item) override;
    void OnLayoutChanged() override;
    void OnBeforeRemoveAll() override;

    // How often the cached picture was redrawn (paint events only copy it).
    int RenderCount() const { return m_nRenderCount; }

    QSize sizeHint() const override { return {300, 300}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Editor;
    void Invalidate();
    void RebuildRows() const;
    void UpdateScrollBar();
    int RowIndexAt(const QPoint& pos) const;
    int RowIndexOf(const void* itemOrGroup) const;
    void EnsureVisible(int rowIndex);
    void PaintRows(QPainter& p);

    CPropertyGridModel m_model;
    QScrollBar* m_pScroll;
    mutable std::vector<Row> m_rows;
    mutable bool m_bRowsValid = false;
    QPixmap m_cache;
    bool m_bDirty = true;
    int m_nRenderCount = 0;
    CPropertyItem* m_pSel = nullptr;
    CPropertyGroup* m_pSelGroup = nullptr;
    const CPropertyItem* m_pNoteItem = nullptr;  // the item the note is about
    QString m_strNote;
    std::unique_ptr<Editor> m_pEditor;
    bool m_bEnding = false;

    int m_nLeftColumnWidth = 150;
    bool m_bHeader = false;
    bool m_bDescription = true;
    int m_nDescrRows = 3;
    bool m_bFlat = true;
    bool m_bMarkModified = true;
    bool m_bAlphabetic = false;
    QColor m_clrBack{Qt::white}, m_clrText{Qt::black}, m_clrGroupBack{Qt::lightGray},
        m_clrGroupText{Qt::black}, m_clrDescrBack{Qt::white}, m_clrDescrText{Qt::black}, m_clrLine{Qt::gray};
};
