#include "host/run_report.h"

#include <cstdio>

#include "host/hex.h"

namespace host {

namespace {

nlohmann::json memory_map_json(const PageTableWalk& walk)
{
    nlohmann::json regions = nlohmann::json::array();
    for (const MappedRegion& r : walk.regions) {
        regions.push_back({{"virtual", hex(r.virt)},
                           {"size", hex(r.size)},
                           {"physical", hex(r.phys)},
                           {"granule", granule_name(r.granule)},
                           {"attributes", hex(r.attributes)},
                           {"domain", r.domain},
                           {"cacheable", r.cacheable()},
                           {"bufferable", r.bufferable()}});
    }
    return {{"regions", regions}, {"problems", walk.problems}};
}

}  // namespace

std::string format_duration(sim::Picoseconds ps)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu.%06llu ms", static_cast<unsigned long long>(ps / sim::kMillisecond),
                  static_cast<unsigned long long>((ps % sim::kMillisecond) / 1000));
    return buf;
}

std::optional<sim::Picoseconds> RunReport::cpu_time_estimate() const
{
    if (!instructions || core_hz == 0)
        return std::nullopt;
    // Whole picoseconds per cycle are exact enough at these clocks, and the
    // product stays far from overflow for any budget the runner allows.
    const long double ps = static_cast<long double>(*instructions) * 1e12L / static_cast<long double>(core_hz);
    return static_cast<sim::Picoseconds>(ps);
}

std::string stop_line(const RunReport& report)
{
    std::string line = report.stop == "breakpoint"
                           ? "flashkiln: stopped on the " + report.stop_detail
                           : "flashkiln: run failed (" + report.stop + "): " + report.stop_detail;
    if (report.instructions)
        line += "; " + std::to_string(*report.instructions) + " instructions";
    line += "; virtual time " + format_duration(report.duration) + " (device time)";
    if (const auto cpu = report.cpu_time_estimate())
        line +=
            "; CPU time estimate " + format_duration(*cpu) + " at " + std::to_string(report.core_hz / 1000000) + " MHz";
    return line;
}

nlohmann::json report_json(const RunReport& report)
{
    nlohmann::json stop = {{"reason", report.stop}, {"detail", report.stop_detail}};
    if (report.stop_pc)
        stop["pc"] = hex(*report.stop_pc);
    nlohmann::json j = {
        {"mode", report.mode},
        {"ok", report.ok()},
        {"stop", stop},
        {"virtual_duration_ps", report.duration},
        {"virtual_duration", format_duration(report.duration)},
        {"virtual_duration_counts", "device time: register accesses, flash operations, UART; not the CPU's own work"},
        {"console", report.console},
        {"board_errors", report.board_errors},
        {"board_error_count", report.board_error_count},
        {"result_record_missing", report.result_record_missing},
    };
    if (report.instructions) {
        j["instructions"] = *report.instructions;
        j["core_clock_hz"] = report.core_hz;
    }
    if (const auto cpu = report.cpu_time_estimate()) {
        j["cpu_time_estimate_ps"] = *cpu;
        j["cpu_time_estimate"] = format_duration(*cpu);
    }
    if (!report.image.empty())
        j["image"] = report.image;
    if (report.memory_map)
        j["memory_map"] = memory_map_json(*report.memory_map);
    return j;
}

}  // namespace host
