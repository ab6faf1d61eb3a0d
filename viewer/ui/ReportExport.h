#pragma once
// Pictures of the visible plots for a service report: a PNG, and a PDF (A4
// landscape, vector) with the events on the following pages. Both are written
// under a temporary name and renamed into place, so a failure leaves any
// earlier file whole; a ".qmp" target is refused.
#include <QDateTime>
#include <QString>
#include <vector>

#include "viewer/core/CsvExport.h"
#include "viewer/core/Events.h"

class PlotArea;
class QWidget;

namespace report {

// The title line: log folder, time span, export time.
QString TitleLine(const QString& folder, const QString& span, const QDateTime& exported);

bool SavePng(const PlotArea& plot, const QString& title, const QString& path, QString& error);
bool SavePdf(const PlotArea& plot, const QString& title, const std::vector<qmp::Event>& events,
             const std::vector<std::u16string>& columnNames, const QString& path, QString& error);

// Ends a write to tmp: renamed to path when ok, else removed, with error set
// when nothing more telling was. True when path is in place.
bool FinishFile(const QString& tmp, const QString& path, bool ok, QString& error);

// Tells the user why an export did not happen (unless quiet); true when written.
bool ShowExportResult(QWidget* parent, qmp::ExportResult result, const QString& path,
                      const std::string& error, bool quiet);

}  // namespace report
