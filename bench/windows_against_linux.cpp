#include "bench/windows_against_linux.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cstddef>
#include <cstdio>
#include <utility>

namespace wall {

QJsonArray WindowsOverLinux(const QJsonArray& windows_fastest, const std::vector<Best>& linux_best)
{
    QJsonArray ratios;
    for (const QJsonValue& value : windows_fastest) {
        const QJsonObject w = value.toObject();
        for (const Best& b : linux_best) {
            if (w["model"].toString().toStdString() != b.model || w["path"].toString().toStdString() != b.path ||
                w["pace_ms"].toInt() != b.pace_ms)
                continue;
            ratios.append(QJsonObject{{"model", w["model"]}, {"path", w["path"]}, {"pace_ms", w["pace_ms"]},
                                      {"windows_wall_s", w["wall_s"]}, {"linux_wall_s", b.wall},
                                      {"windows_over_linux", w["wall_s"].toDouble() / b.wall},
                                      {"windows_wall_over_floor", w["wall_over_floor"]},
                                      {"linux_wall_over_floor", b.wall / b.floor}});
        }
    }
    return ratios;
}

std::vector<Row> RowsFromJson(const QJsonArray& runs)
{
    std::vector<Row> rows;
    for (const QJsonValue& value : runs) {
        const QJsonObject o = value.toObject();
        Row r;
        r.model = o["model"].toString().toStdString();
        r.path = o["path"].toString().toStdString();
        r.pace_ms = o["pace_ms"].toInt();
        r.run.wall = o["wall_s"].toDouble();
        r.run.cpu_user = o["cpu_user_s"].toDouble();
        r.run.cpu_system = o["cpu_system_s"].toDouble();
        r.peak_rss_mib = o["peak_rss_mib"].toDouble();
        r.transfers = static_cast<std::size_t>(o["transfers"].toDouble());
        r.meter_time = o["meter_time_s"].toDouble();
        r.start_s = o["start_s"].toDouble();
        r.sums.t2_ticks = o["timer2_ticks"].toInt();
        r.sums.t3_ticks = o["timer3_ticks"].toInt();
        r.sums.waits = o["fixed_waits"].toInt();
        r.floor = o["floor_s"].toDouble();
        r.baseline = o["baseline_wall_s"].toDouble();
        r.baseline_floor = r.baseline / o["baseline_over_floor"].toDouble();
        r.baseline_cpu = o["baseline_cpu_share_of_wall"].toDouble() * r.baseline;
        r.sums.windows_tick_ms =
            (o["floor_at_15_6_ms_tick_s"].toDouble() - static_cast<double>(r.transfers) * r.pace_ms / 1000.0) * 1000.0;
        rows.push_back(std::move(r));
    }
    return rows;
}

void PrintWindowsOverLinux(const QJsonArray& ratios)
{
    std::printf("\nthe Win32 window (fastest of its repeats) against this one:\n");
    std::printf("%-5s %-6s %5s %10s %10s %8s %14s %14s\n", "model", "path", "pace", "windows s", "linux s", "win/lin",
                "win wall/floor", "lin wall/floor");
    for (const QJsonValue& value : ratios) {
        const QJsonObject r = value.toObject();
        std::printf("%-5s %-6s %2d ms %10.3f %10.3f %8.4f %14.4f %14.4f\n", r["model"].toString().toUtf8().constData(),
                    r["path"].toString().toUtf8().constData(), r["pace_ms"].toInt(), r["windows_wall_s"].toDouble(),
                    r["linux_wall_s"].toDouble(), r["windows_over_linux"].toDouble(),
                    r["windows_wall_over_floor"].toDouble(), r["linux_wall_over_floor"].toDouble());
    }
}

}  // namespace wall
