#pragma once
// The monthly report as a PDF: a summary page with bar charts per month, then
// each folder's month table and its alarms by kind, "Page X of Y" on every
// page. Written through a temporary file renamed into place.
#include <QString>
#include <vector>

#include "viewer/core/MonthReport.h"

bool SaveMonthReportPdf(const std::vector<qmp::FolderReport>& report, const QString& path, QString& error);
