#include "run_report.h"

#include <cstdio>

#include "hex.h"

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
        {"console", report.console},
        {"board_errors", report.board_errors},
    };
    if (!report.image.empty())
        j["image"] = report.image;
    if (report.memory_map)
        j["memory_map"] = memory_map_json(*report.memory_map);
    return j;
}

}  // namespace host
