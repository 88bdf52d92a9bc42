// Runs firmware code for one fuzz input, as a fresh load would meet it.
#pragma once

#include "board.h"

// Puts the firmware's globals back to their load-time values, attaches the
// board, runs fn(arg) on the DRAM stack as the target runs main, and
// detaches the board. A run that the board's time limit ends, or that leaves
// a board error behind (an access the models refuse, a protocol violation
// of the NAND), is a finding: it is printed and the process aborts, which
// libFuzzer reports as a crash with its input.
void run_firmware(sim::Board& board, void (*fn)(void*), void* arg);

// Prints what went wrong and aborts, for a target's own checks.
[[noreturn]] void fuzz_fail(const char* what);
