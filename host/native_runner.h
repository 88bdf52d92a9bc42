// Runs the firmware that is linked into this program natively on a
// simulated board: the host reset path, main on a stack in DRAM, then the
// breakpoint.
#pragma once

namespace sim {
class Board;
}

namespace host {

struct NativeResult {
    bool stopped_on_breakpoint = false;
};

// Attaches the firmware to board for the run and detaches it afterwards.
// The firmware starts from this process's load-time state, so a program
// runs it at most once.
NativeResult run_native(sim::Board& board);

}  // namespace host
