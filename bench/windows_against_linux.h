#pragma once

// The Win32 window's run (its --json, bench/update_wall_win32.cpp) set beside the Qt one's.

#include <QJsonArray>

#include <vector>

#include "bench/wall_report.h"
#include "bench/wall_row.h"

namespace wall {

// The Win32 window's fastest runs against this one's, model by model: how much longer the
// same update takes there.
QJsonArray WindowsOverLinux(const QJsonArray& windows_fastest, const std::vector<Best>& linux_best);

// The Win32 window's --json read back into rows, for its table.
std::vector<Row> RowsFromJson(const QJsonArray& runs);

void PrintWindowsOverLinux(const QJsonArray& ratios);

}  // namespace wall
