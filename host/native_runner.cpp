/*
 * Attaches the board just around the firmware start, then takes the result from the CPU's stopped
 * flag.
 */
#include "host/native_runner.h"

#include "sim/board.h"
#include "firmware/arch/host/host_binding.h"

namespace host {

NativeResult run_native(sim::Board& board)
{
    host_attach_board(&board);
    host_start_firmware();
    host_attach_board(nullptr);
    return NativeResult{board.cpu.stopped};
}

}  // namespace host
