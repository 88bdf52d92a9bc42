// A board for the clock layer's tests, with the clock controller's
// registers and counter period at hand.
#pragma once

#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "firmware/hal/trv_divider.h"
#include "firmware/hal/trv_pll.h"
#include "firmware/hal/trv_rct.h"

class ClockTest : public BoardTest {
protected:
    static constexpr uint32_t kRct = 0x70170000;
    // One period of the free-running 24 MHz counter (rounded up).
    static constexpr sim::Picoseconds kTick = 41667;
    uint32_t rct(uint32_t offset) { return board.rct.reg(offset); }

    // A PLL control word: multiplier M + 1, output x (S + 1) / (O + 1).
    static uint32_t ctrl(uint32_t m, uint32_t s = 0, uint32_t o = 0, uint32_t extra = 0)
    {
        return m << 24 | o << 16 | s << 12 | extra;
    }
};
