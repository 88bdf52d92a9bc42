// Kept apart from firmware_run.cpp: starting the whole program pulls in the
// firmware's main, which only the targets that start it link.
#include <cstring>

#include "firmware_run.h"
#include "firmware_state.h"
#include "firmware/arch/host/host_binding.h"
#include "firmware/programmer/image_table.h"

namespace {

void check_table_is_the_files(const uint8_t* table)
{
    if (std::memcmp(&__END_FIRMWARE_IMAGE__, table, sizeof(fw_image_table)) != 0)
        fuzz_fail("the image table in force is not the program file's");
}

}  // namespace

bool run_program(sim::Board& board, const uint8_t* file, size_t len, uint32_t table_offset)
{
    firmware_state_restore();
    host_attach_board(&board);
    if (!host_load_program(file, len, table_offset)) {
        host_attach_board(nullptr);
        return false;
    }
    check_table_is_the_files(file + table_offset);
    host_start_firmware();
    host_attach_board(nullptr);
    check_table_is_the_files(file + table_offset);
    // Only a run abandoned at the time limit misses the breakpoint.
    check_run(board, board.cpu.stopped);
    return true;
}
