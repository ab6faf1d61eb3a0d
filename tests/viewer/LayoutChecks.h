#pragma once
// Checks of the viewer's window shared by the offscreen tests and the tests on
// a real display: the plots fit, every relay and alarm row is shown or can be
// reached, and every row label can be told from the others.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSet>
#include <QTreeWidget>
#include <set>
#include <string>

#include "viewer/ui/EventPane.h"
#include "viewer/ui/PlotArea.h"
#include "viewer/ui/ViewerWindow.h"

namespace vt {

// Lane columns of the shown data, in file order.
inline std::vector<size_t> LaneColumns(const PlotArea& plot) {
    for (const auto& g : plot.Groups())
        if (g.kind == qmp::GroupKind::Lanes) return g.columns;
    return {};
}

// Labels told apart: no two drawn alike, each whole or whole in its tool tip
// (window) or in the legend (exports).
inline void ExpectDistinguishable(const std::vector<PlotArea::LaneRowInfo>& rows, const PlotArea* tips,
                                  const QStringList& legend, const std::string& where) {
    QSet<QString> seen;
    for (const auto& r : rows) {
        if (r.column == size_t(-1)) continue;  // the folded rows' line
        EXPECT_FALSE(seen.contains(r.text)) << where << ": twice \"" << r.text.toStdString() << "\"";
        seen.insert(r.text);
        if (r.text == r.full) continue;
        const bool tipped = tips && tips->ToolTipAt(r.rect.center()).contains(r.full);
        bool inLegend = false;
        for (const QString& l : legend) inLegend = inLegend || (l.contains(r.text) && l.contains(r.full));
        EXPECT_TRUE(tipped || inLegend) << where << ": \"" << r.text.toStdString()
                                        << "\" is not explained as \"" << r.full.toStdString() << "\"";
    }
}

// The window as a person sees it: the time axis with its labels inside the
// plot widget, every row inside the rows' viewport above the axis or reachable
// by scrolling, every lane row either a row or folded, and the event pane
// below the plot widget.
inline void ExpectPlotsFit(ViewerWindow& w, const std::string& where) {
    PlotArea* plot = w.Plot();
    const QSize size = plot->size();
    const PlotArea::Geometry g = plot->GeometryFor(size);
    EXPECT_GE(g.axis.top(), 0) << where;
    EXPECT_LE(g.axis.bottom(), size.height() - 1) << where;
    ASSERT_FALSE(g.axisLabels.empty()) << where;
    for (const QRect& r : g.axisLabels) {
        EXPECT_GE(r.top(), g.axis.top()) << where;
        EXPECT_LE(r.bottom(), size.height() - 1) << where << " axis label below the widget";
        EXPECT_GE(r.left(), 0) << where;
        EXPECT_LE(r.right(), size.width() - 1) << where;
    }
    const std::vector<size_t> lanes = LaneColumns(*plot);
    if (!lanes.empty()) {
        EXPECT_GT(g.lanes.height(), 0) << where;
        EXPECT_LE(g.lanes.bottom(), g.axis.top()) << where << " rows run into the time axis";
        EXPECT_GE(g.lanes.top(), 0) << where;
    }
    const QScrollBar* bar = plot->LaneScrollBar();
    const int value = bar && bar->isVisible() ? bar->value() : 0;
    const int max = bar && bar->isVisible() ? bar->maximum() : 0;
    std::set<size_t> covered(g.folded.begin(), g.folded.end());  // opened, they are rows too
    for (const auto& r : g.rows) {
        if (r.column != size_t(-1)) covered.insert(r.column);
        const bool shown = r.rect.intersects(g.lanes);
        if (shown) {
            EXPECT_TRUE(g.lanes.contains(r.rect)) << where << ": row cut " << r.text.toStdString();
        }
        // Scrolled to its place, the row lies inside the viewport.
        const int contentTop = r.rect.top() - g.lanes.top() + value;
        EXPECT_GE(contentTop, 0) << where;
        EXPECT_LE(contentTop + r.rect.height(), g.lanes.height() + max)
            << where << ": row out of reach " << r.text.toStdString();
    }
    EXPECT_EQ(std::vector<size_t>(covered.begin(), covered.end()), lanes) << where;

    const QRect plotRect(plot->mapTo(&w, QPoint(0, 0)), plot->size());
    const QRect paneRect(w.Events()->mapTo(&w, QPoint(0, 0)), w.Events()->size());
    EXPECT_LE(plotRect.bottom(), paneRect.top()) << where << " the event pane covers the plots";
    EXPECT_TRUE(w.rect().contains(plotRect)) << where;
}

}  // namespace vt
