/*
 * Renders a finished RunReport twice: stop_line() as one line of text and report_json() as the
 * JSON object. Both print times through format_duration() and treat the optional fields alike,
 * leaving out what the run did not measure. memory_map_json() serves the JSON form when the report
 * carries a page table walk.
 */
#include "host/run_report.h"

#include <cstdio>

#include "host/hex.h"

namespace host {

namespace {

// Addresses, sizes and attributes become hex strings, while the domain stays a number. The walk's
// coarse tables are not put into the JSON.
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

// 1234567890 ps gives 1 whole millisecond and a remainder of 234567890, which divided by 1000 is
// 234567: "1.234567 ms". Digits below a nanosecond are cut off, not rounded, and the zero padding
// keeps 1000005000 ps at "1.000005 ms".
std::string format_duration(sim::Picoseconds ps)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu.%06llu ms", static_cast<unsigned long long>(ps / sim::kMillisecond),
                  static_cast<unsigned long long>((ps % sim::kMillisecond) / 1000));
    return buf;
}

std::string stop_line(const RunReport& report)
{
    std::string line = report.stop == "breakpoint"
                           ? "flashkiln: stopped on the " + report.stop_detail
                           : "flashkiln: run failed (" + report.stop + "): " + report.stop_detail;
    if (report.instructions)
        line += "; " + std::to_string(*report.instructions) + " instructions";
    line += "; virtual time " + format_duration(report.duration);
    // A duration of 5 ms with 2 ms of CPU time prints 3 ms of device time. Since each part is cut
    // off separately, the printed parts can add up to one nanosecond less than the total. The
    // clock is cut to whole MHz, so 66500000 Hz shows as 66.
    if (report.cpu_time)
        line += " = device time " + format_duration(report.device_time()) + " + CPU time " +
                format_duration(*report.cpu_time) + " at " + std::to_string(report.core_hz / 1000000) + " MHz";
    else
        line += " (device time)";
    return line;
}

nlohmann::json report_json(const RunReport& report)
{
    nlohmann::json stop = {{"reason", report.stop}, {"detail", report.stop_detail}};
    // The program counter has to be added before j is built, because j takes a copy of stop.
    if (report.stop_pc)
        stop["pc"] = hex(*report.stop_pc);
    nlohmann::json j = {
        {"mode", report.mode},
        {"ok", report.ok()},
        {"stop", stop},
        {"virtual_duration_ps", report.duration},
        {"virtual_duration", format_duration(report.duration)},
        {"virtual_duration_counts",
         report.cpu_time ? "device time (register accesses, flash operations, UART) and CPU time (the instructions "
                           "at the core clock, one a cycle)"
                         : "device time: register accesses, flash operations, UART; not the CPU's own work"},
        {"device_time_ps", report.device_time()},
        {"device_time", format_duration(report.device_time())},
        {"console", report.console},
        {"board_errors", report.board_errors},
        {"board_error_count", report.board_error_count},
        {"result_record_missing", report.result_record_missing},
    };
    // Values that a run does not have are left out as keys, not written as null, so a reader of
    // the JSON must test for their presence.
    if (report.instructions) {
        j["instructions"] = *report.instructions;
        j["core_clock_hz"] = report.core_hz;
    }
    if (report.cpu_time) {
        j["cpu_time_ps"] = *report.cpu_time;
        j["cpu_time"] = format_duration(*report.cpu_time);
    }
    if (!report.image.empty())
        j["image"] = report.image;
    if (report.memory_map)
        j["memory_map"] = memory_map_json(*report.memory_map);
    return j;
}

}  // namespace host
