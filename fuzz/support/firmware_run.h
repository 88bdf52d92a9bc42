// Runs firmware code for one fuzz input, as a fresh load would meet it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/board.h"

// The snapshot of the firmware's load-time state is taken once, in
// LLVMFuzzerInitialize (firmware_run.cpp), before any input runs: a target
// defines no LLVMFuzzerInitialize of its own.

// Puts the firmware's globals back to their load-time values, attaches the
// board, runs fn(arg) on the DRAM stack as the target runs main, and
// detaches the board. A run that the board's time limit ends, or that leaves
// a board error behind (an access the models refuse, a protocol violation
// of the NAND), is a finding: it is printed and the process aborts, which
// libFuzzer reports as a crash with its input.
void run_firmware(sim::Board& board, void (*fn)(void*), void* arg);

// The whole program, as `flashkiln run` starts it: the globals back to
// their load-time values, then the program file loaded (its bytes at the
// load address, the image table at table_offset into the firmware's table
// object), then the native reset path (start-up, main on the DRAM stack,
// the breakpoint). The load comes after the restore, which would otherwise
// put the load-time table back in place of the file's; the run fails
// (fuzz_fail) unless the table in force, before the start and after the
// run, is the file's own. False, with nothing run, when the load refuses
// the file.
bool run_program(sim::Board& board, const uint8_t* file, size_t len, uint32_t table_offset);

// Prints the board's errors and fails (fuzz_fail) when the run did not
// finish or left any. With FUZZ_CONSOLE set in the environment, it prints
// the run's console first.
void check_run(const sim::Board& board, bool finished);

// Prints what went wrong and aborts, for a target's own checks.
[[noreturn]] void fuzz_fail(const char* what);

// Fails when a NAND partition range of the device record reaches past the
// end of the device.
void check_partition_ranges();
