// A board with the clock layer's tables put back after each test, for the
// runs that keep several tests in one process.
#pragma once

#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "firmware/hal/trv_divider.h"
#include "firmware/hal/trv_pll.h"
#include "firmware/hal/trv_rct.h"

class ClockTest : public BoardTest {
protected:
    ClockTest()
        : saved_table_(trv_pll_multiplier_table),
          saved_size_(trv_pll_multiplier_table_size),
          saved_vout_(trv_vout_multiplier_table),
          saved_vout_size_(trv_vout_multiplier_table_size)
    {
        for (uint32_t i = 0; i < TRV_PLL_COUNT; ++i)
            saved_state_[i] = trv_pll_state_table[i];
        for (uint32_t i = 0; i < TRV_DIVIDER_COUNT; ++i)
            saved_cache_[i] = trv_clock_frequency_table[i];
    }
    ~ClockTest() override
    {
        trv_pll_multiplier_table = saved_table_;
        trv_pll_multiplier_table_size = saved_size_;
        trv_vout_multiplier_table = saved_vout_;
        trv_vout_multiplier_table_size = saved_vout_size_;
        for (uint32_t i = 0; i < TRV_PLL_COUNT; ++i)
            trv_pll_state_table[i] = saved_state_[i];
        for (uint32_t i = 0; i < TRV_DIVIDER_COUNT; ++i)
            trv_clock_frequency_table[i] = saved_cache_[i];
    }

    static constexpr uint32_t kRct = 0x70170000;
    // One period of the free-running 24 MHz counter (rounded up).
    static constexpr sim::Picoseconds kTick = 41667;
    uint32_t rct(uint32_t offset) { return board.rct.reg(offset); }

    // A PLL control word: multiplier M + 1, output x (S + 1) / (O + 1).
    static uint32_t ctrl(uint32_t m, uint32_t s = 0, uint32_t o = 0, uint32_t extra = 0)
    {
        return m << 24 | o << 16 | s << 12 | extra;
    }

private:
    const trv_pll_multiplier_entry* saved_table_;
    uint32_t saved_size_;
    const trv_pll_multiplier_entry* saved_vout_;
    uint32_t saved_vout_size_;
    trv_pll_state saved_state_[TRV_PLL_COUNT];
    uint32_t saved_cache_[TRV_DIVIDER_COUNT];
};
