// What a run of the firmware left for the user: how it stopped, its
// virtual duration, the console and the board's errors, as text and as the
// JSON summary that `flashkiln --json` writes.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "page_table_walk.h"

namespace host {

struct RunReport {
    std::string mode;   // "run" (native) or "emulate"
    std::string image;  // the image file of an emulated run
    std::string stop;   // a stop kind name (emulator.h); "breakpoint" is the normal end
    std::string stop_detail;
    std::optional<uint32_t> stop_pc;  // emulated runs only
    sim::Picoseconds duration = 0;
    std::string console;
    std::vector<std::string> board_errors;
    // The memory map that the emulated program's page tables describe
    // (when it turned the MMU on).
    std::optional<PageTableWalk> memory_map;

    // A run succeeded when it ended on the breakpoint and nothing went
    // wrong on the board.
    bool ok() const { return stop == "breakpoint" && board_errors.empty(); }
};

nlohmann::json report_json(const RunReport& report);

// "1.234567 ms": virtual time for people, to the nanosecond (the JSON
// summary carries the exact picoseconds).
std::string format_duration(sim::Picoseconds ps);

}  // namespace host
