// Kept apart from firmware_run.cpp: starting the whole program pulls in the
// firmware's main, which only the targets that start it link.
#include "firmware_run.h"
#include "firmware_state.h"
#include "firmware/arch/host/host_binding.h"

void run_firmware_start(sim::Board& board)
{
    firmware_state_restore();
    host_attach_board(&board);
    host_start_firmware();
    host_attach_board(nullptr);
    // Only a run abandoned at the time limit misses the breakpoint.
    check_run(board, board.cpu.stopped);
}
