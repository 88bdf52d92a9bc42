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
    // Virtual time: the board's clock at the end, what its timers and
    // counters counted. A native run moves it for the devices only (register
    // accesses, flash operations, UART), not for the CPU's own work; an
    // emulated run also for its instructions at the core clock (one a
    // cycle), which cpu_time holds apart. Device time is the rest.
    sim::Picoseconds duration = 0;
    std::optional<sim::Picoseconds> cpu_time;
    sim::Picoseconds device_time() const { return duration - cpu_time.value_or(0); }
    // Emulated runs: the instructions executed and the core clock at the end.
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
};

// The one status line of a run: how it stopped, the instructions (emulated
// runs) and the virtual time, with its device and CPU parts where the run
// counted both.
std::string stop_line(const RunReport& report);

nlohmann::json report_json(const RunReport& report);

// "1.234567 ms": virtual time for people, to the nanosecond (the JSON
// summary carries the exact picoseconds).
std::string format_duration(sim::Picoseconds ps);

}  // namespace host
