// How long SD/MMC work takes on the board, for the virtual clock. Bus
// transfers run at the card clock the host controller gives (the SD clock of
// the reset-and-clock controller through the host's divider) and the bus
// width; the card's own times are typical values of SD and eMMC parts.
#pragma once

#include "sim/clock.h"

namespace sim {

// Card clocks of a command: 48 command bits, the response gap and the
// response (48 or 136 bits); a command nobody answers times out 64 clocks
// after its end.
constexpr unsigned kSdCommandBits = 48;
constexpr unsigned kSdResponseGap = 8;
constexpr unsigned kSdNoResponseClocks = 64;

// From power-on until the card reports ready to ACMD41 / CMD1.
constexpr Picoseconds kSdPowerUpTime = 5 * kMillisecond;
// Read access time before the first block of a read command.
constexpr Picoseconds kSdReadAccessTime = 100 * kMicrosecond;
// Programming busy after each written block.
constexpr Picoseconds kSdBlockProgramTime = 100 * kMicrosecond;
// Busy of an erase (CMD38) and of an eMMC CMD6 switch.
constexpr Picoseconds kSdEraseTime = 20 * kMillisecond;
constexpr Picoseconds kSdSwitchTime = 50 * kMicrosecond;

// Host controller: internal clock stable after enabling it, software reset.
constexpr Picoseconds kSdClockStableTime = 10 * kMicrosecond;
constexpr Picoseconds kSdResetTime = 1 * kMicrosecond;

// A driver that keeps polling a controller on which nothing is pending
// (a reset that never ends, a DMA stopped at its buffer boundary) is
// waiting on its own time limit: after this many such polls in a row each
// further poll moves the clock on, so that its limit comes without
// millions of polls.
constexpr unsigned kSdIdlePollsBeforeSkip = 64;
constexpr Picoseconds kSdIdlePollStep = 100 * kMicrosecond;

}  // namespace sim
