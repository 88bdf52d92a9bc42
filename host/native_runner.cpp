#include "native_runner.h"

#include "board.h"
#include "host_binding.h"

namespace host {

NativeResult run_native(sim::Board& board)
{
    host_attach_board(&board);
    host_start_firmware();
    host_attach_board(nullptr);
    return NativeResult{board.cpu.stopped};
}

}  // namespace host
