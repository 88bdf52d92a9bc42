// What a run of the firmware left for the user: how it stopped, its
// virtual duration, the console and the board's errors, as text and as the
// JSON summary that `flashkiln --json` writes.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "host/page_table_walk.h"

namespace host {

struct RunReport {
    std::string mode;   // "run" (native) or "emulate"
    std::string image;  // the image file of an emulated run
    std::string stop;   // a stop kind name (emulator.h); "breakpoint" is the normal end
    std::string stop_detail;
    std::optional<uint32_t> stop_pc;  // emulated runs only
    // Virtual time: what the board's devices took (register accesses, flash
    // operations, UART), not the CPU's own work.
    sim::Picoseconds duration = 0;
    // Emulated runs: the instructions executed, and what they would take at
    // the core clock (one instruction a cycle), shown apart from the
    // virtual time.
    std::optional<uint64_t> instructions;
    uint64_t core_hz = 0;
    std::string console;
    std::vector<std::string> board_errors;  // the first ones
    uint64_t board_error_count = 0;         // all of them
    // The memory map that the emulated program's page tables describe
    // (when it turned the MMU on).
    std::optional<PageTableWalk> memory_map;

    // A programmer image (one with an image table) that stopped without
    // leaving its result record did not do its job, whatever the stop.
    bool result_record_missing = false;

    // A run succeeded when it ended on the breakpoint, nothing went wrong
    // on the board and a programmer left its result record.
    bool ok() const
    {
        return stop == "breakpoint" && board_errors.empty() && board_error_count == 0 && !result_record_missing;
    }

    // Estimated CPU time of the instructions at the core clock.
    std::optional<sim::Picoseconds> cpu_time_estimate() const;
};

// The one status line of a run: how it stopped, the instructions (emulated
// runs), the virtual time and the CPU time estimate.
std::string stop_line(const RunReport& report);

nlohmann::json report_json(const RunReport& report);

// "1.234567 ms": virtual time for people, to the nanosecond (the JSON
// summary carries the exact picoseconds).
std::string format_duration(sim::Picoseconds ps);

}  // namespace host
