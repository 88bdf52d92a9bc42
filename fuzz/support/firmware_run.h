// Runs firmware code for one fuzz input, as a fresh load would meet it.
#pragma once

#include "sim/board.h"

// Puts the firmware's globals back to their load-time values, attaches the
// board, runs fn(arg) on the DRAM stack as the target runs main, and
// detaches the board. A run that the board's time limit ends, or that leaves
// a board error behind (an access the models refuse, a protocol violation
// of the NAND), is a finding: it is printed and the process aborts, which
// libFuzzer reports as a crash with its input.
void run_firmware(sim::Board& board, void (*fn)(void*), void* arg);

// The same for the whole program: the native reset path (start-up, then
// main on the DRAM stack, then the breakpoint), as `flashkiln run` starts it.
void run_firmware_start(sim::Board& board);

// Prints the board's errors and fails (fuzz_fail) when the run did not
// finish or left any. With FUZZ_CONSOLE set in the environment, it prints
// the run's console first.
void check_run(const sim::Board& board, bool finished);

// Prints what went wrong and aborts, for a target's own checks.
[[noreturn]] void fuzz_fail(const char* what);

// Fails when a NAND partition range of the device record reaches past the
// end of the device.
void check_partition_ranges();
