// How a host program or test binds the firmware to a simulated board.
// Only host code includes this; the firmware itself sees only arch/io.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {
class Board;
}

// Routes every seam operation of the firmware to board (nullptr detaches).
void host_attach_board(sim::Board* board);
sim::Board& host_board();

// Runs fn(arg) on a stack inside DRAM, as the target runs main on its
// System-mode stack, so that stack buffers handed to DMA have bus
// addresses. The stack's top is host_dram_stack_top. Returns false when
// the run was abandoned because it exceeded the board's virtual time limit
// (recorded as a board error). The stack lies above every fixed DRAM place
// of the program (image area, result record, command area, scratch area),
// so a loaded program image never shares bytes with it.
constexpr uint32_t host_dram_stack_top = 0xc1d00000u;
constexpr uint32_t host_dram_stack_size = 0x100000u;
bool host_run_on_dram_stack(void (*fn)(void*), void* arg);

// The reset path of the native build: the start-up steps through the seam
// (stacks are the host's own), main on the DRAM stack, then the breakpoint.
void host_start_firmware();

// Loads a program file as the target's host tool does: its bytes into DRAM
// at the load address 0xc0100000, and the image table that lies at
// table_offset in those bytes into the native firmware's own table object
// (__END_FIRMWARE_IMAGE__), which the native firmware reads in place of the
// copy inside the loaded bytes. Refuses (false, nothing loaded) a program
// longer than the image area (up to the result record at 0xc1a00000) or a
// table that does not lie wholly inside the bytes. A board must be attached.
// bytes may be the DRAM at the load address itself (a file read there).
bool host_load_program(const uint8_t* bytes, size_t len, uint32_t table_offset);
