// Loading a program file into the board's DRAM for a native run.
#include <cstring>

#include "sim/board.h"
#include "firmware/arch/host/host_binding.h"
#include "firmware/programmer/image_table.h"

// The load address; the target build has this word in its start-up code.
const uint32_t firmware_start = 0xc0100000u;

bool host_load_program(const uint8_t* bytes, size_t len, uint32_t table_offset)
{
    const size_t image_area = FLPROG_RESULT_ADDR - firmware_start;
    if (bytes == nullptr || len > image_area)
        return false;
    if (table_offset > len || len - table_offset < sizeof(fw_image_table))
        return false;
    sim::Board& board = host_board();
    if (!board.dram.contains_bus(firmware_start) || !board.dram.contains_bus(firmware_start + image_area - 1))
        return false;
    // A program read straight into DRAM is already where it runs.
    uint8_t* const at = board.dram.at(firmware_start);
    if (bytes != at) {
        board.dram.populate(firmware_start, len);
        std::memcpy(at, bytes, len);
    }
    std::memcpy(&__END_FIRMWARE_IMAGE__, bytes + table_offset, sizeof(fw_image_table));
    return true;
}
