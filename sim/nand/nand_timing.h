// How long NAND work takes on the board, for the virtual clock. Array
// operations (read, program, erase) take the part's datasheet times from the
// chip catalogue; the rest are typical values of small-page and large-page
// SLC parts.
#pragma once

#include "sim/clock.h"

namespace sim {

// One byte over the 8-bit NAND bus (25 ns read and write cycles).
constexpr Picoseconds kNandByteTime = 25 * kNanosecond;
constexpr Picoseconds kNandResetTime = 5 * kMicrosecond;
constexpr Picoseconds kNandCommandTime = 1 * kMicrosecond;  // read ID, read status

// A chip that has not signalled ready after this long never will: the
// controller model gives up, records a board error and ends the operation
// with an error status, so that a driver polling without a time limit stops.
constexpr Picoseconds kNandHangTimeout = 1000 * kMillisecond;

}  // namespace sim
