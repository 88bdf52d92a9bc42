// Clock dividers: limits, refusals, the cache and re-applying.
#include "firmware/hal/trv_divider.h"
#include "firmware/hal/trv_mini.h"
#include "hal_fixture.h"

namespace {

using ClockDividerTest = ClockTest;

constexpr uint32_t kRefused = 0xffffffff;  // a "not written" marker for the table

TEST_F(ClockDividerTest, SetWritesTheDividerOrRefuses)
{
    struct Case {
        uint32_t id;
        uint32_t hz;
        int result;
        uint32_t written;  // divider register afterwards, kRefused: unchanged
    };
    const Case cases[] = {
        {0, 24000000, 0, 1},
        {0, 24000001, -1, kRefused},  // above the reference
        {0, 0, -1, kRefused},
        {0, 367, 0, 65395},
        {0, 366, -1, kRefused},  // 65573 does not fit 16 bits
        {11, 3000, 0, 8000},
        {11, 3001, -1, kRefused},  // divider 11 stops at 3 kHz
        {6, 12000000, 0, 1},       // divider 6 halves behind the divider
        {6, 12000001, -1, kRefused},
        {3, 13500000, 0, 8},  // SSI from the 108 MHz APB clock
        {8, 48000000, 0, 9},  // SD from the core PLL's 432 MHz
        {8, 400000, 0, 1080},
        {8, 432000001, -1, kRefused},
    };
    for (const Case& c : cases) {
        const uint32_t offset = trv_divider_address_offset_table[c.id];
        board.rct.set_reg(offset, 0xdead);
        trv_clock_frequency_table[c.id] = 77;
        EXPECT_EQ(trv_set_clock_frequency(c.id, c.hz), c.result) << "divider " << c.id << " to " << c.hz;
        if (c.written == kRefused) {
            EXPECT_EQ(rct(offset), 0xdeadu);
            EXPECT_EQ(trv_clock_frequency_table[c.id], 77u);
        } else {
            EXPECT_EQ(rct(offset), c.written) << "divider " << c.id << " to " << c.hz;
            EXPECT_EQ(trv_clock_frequency_table[c.id], c.hz);
        }
    }
}

TEST_F(ClockDividerTest, GetReadsTheRegister)
{
    EXPECT_EQ(trv_set_clock_frequency(0, 24000000), 0);
    EXPECT_EQ(trv_get_clock_frequency(0), 24000000u);
    EXPECT_EQ(trv_set_clock_frequency(6, 12000000), 0);
    EXPECT_EQ(trv_get_clock_frequency(6), 12000000u);
    // The SD clock lands on the frequency the divider reaches, not the request.
    EXPECT_EQ(trv_set_sd_clock_frequency_func(50000000, 0, 0, 0), 0u);
    EXPECT_EQ(rct(0xc), 8u);
    EXPECT_EQ(trv_get_sd_clock_frequency_func(0, 0, 0, 0), 54000000u);
    EXPECT_EQ(trv_get_sd_clock_frequency_func(0, 0, 0, 0), trv_get_clock_frequency(8));
    EXPECT_EQ(board.rct.sd_hz(), 54000000u);

    // Divider 4 keeps its divider in the low 24 bits; the configuration
    // reports the whole word.
    board.rct.set_reg(0xec, 0xab000008);
    EXPECT_EQ(trv_get_clock_frequency(4), 13500000u);
    trv_divider_configuration cfg{};
    EXPECT_EQ(trv_get_divider_configuration(4, &cfg), 0);
    EXPECT_EQ(cfg.reference_freq, 108000000u);
    EXPECT_EQ(cfg.divider, 0xab000008u);

    board.rct.set_reg(0x9c, 3);
    EXPECT_EQ(trv_get_divider_configuration(6, &cfg), 0);
    EXPECT_EQ(cfg.divider, 6u);  // reference / divider gives the output
    EXPECT_EQ(trv_get_clock_frequency(6), 4000000u);

    // A register that reads 0 is a stopped clock, not a division by zero.
    board.rct.set_reg(0x40, 0);
    EXPECT_EQ(trv_get_clock_frequency(1), 0u);
    EXPECT_EQ(trv_init_clock_frequency_table(1), 0u);
    board.rct.set_reg(0x40, 4);
    EXPECT_EQ(trv_init_clock_frequency_table(1), 6000000u);
    EXPECT_EQ(trv_clock_frequency_table[1], 6000000u);
}

TEST_F(ClockDividerTest, SdDividerFromA96MHzCorePll)
{
    // Core PLL at 96 MHz before its post-divider: M + 1 = 4.
    board.rct.set_reg(0x0, ctrl(3, 0, 0, 0x100000));
    EXPECT_EQ(trv_get_reference_clock_frequency_for_divider(8), 96000000u);
    EXPECT_EQ(trv_set_clock_frequency(8, 400000), 0);
    EXPECT_EQ(rct(0xc), 240u);
    EXPECT_EQ(trv_set_clock_frequency(8, 48000000), 0);
    EXPECT_EQ(rct(0xc), 2u);
    EXPECT_EQ(trv_set_clock_frequency(8, 100000000), -1);
    EXPECT_EQ(rct(0xc), 2u);
}

TEST_F(ClockDividerTest, Divider5FollowsItsSelector)
{
    board.rct.set_reg(0x1c4, 0);
    EXPECT_EQ(trv_get_reference_clock_frequency_for_divider(5), 108000000u);
    board.rct.set_reg(0x1c4, 3);
    EXPECT_EQ(trv_get_reference_clock_frequency_for_divider(5), 24000000u);
    board.rct.set_reg(0x1c4, 0x5);  // low bits 1: no clock
    EXPECT_EQ(trv_get_reference_clock_frequency_for_divider(5), 0u);
    EXPECT_EQ(trv_set_clock_frequency(5, 1), -1);
    board.rct.set_reg(0x84, 2);
    EXPECT_EQ(trv_get_clock_frequency(5), 0u);
}

TEST_F(ClockDividerTest, ReapplyUsesTheCacheAndRefusesWhatWasNeverSet)
{
    board.rct.clear_log();
    EXPECT_EQ(trv_reset_clock_frequency(0), -1);
    EXPECT_EQ(trv_reset_all_clock_dividers(), -1);
    EXPECT_TRUE(board.rct.writes().empty());

    for (uint32_t id : {0u, 6u}) {
        const uint32_t hz = id == 6 ? 1000000 : 2000000;
        ASSERT_EQ(trv_set_clock_frequency(id, hz), 0);
        const uint32_t offset = trv_divider_address_offset_table[id];
        board.rct.set_reg(offset, 1);
        board.rct.clear_log();
        EXPECT_EQ(trv_reset_clock_frequency(id), 0);
        EXPECT_EQ(board.rct.write_count(offset), 1u);
        EXPECT_EQ(rct(offset), 12u);
        EXPECT_EQ(trv_clock_frequency_table[id], hz);
    }
}

TEST_F(ClockDividerTest, ReapplyAllTouchesOnlyItsSixDividersAndReturnsDivider10s)
{
    ASSERT_EQ(trv_set_clock_frequency(3, 13500000), 0);
    ASSERT_EQ(trv_set_clock_frequency(9, 1000000), 0);
    ASSERT_EQ(trv_set_clock_frequency(10, 1000000), 0);
    board.rct.clear_log();
    EXPECT_EQ(trv_reset_all_clock_dividers(), 0);
    ASSERT_EQ(board.rct.writes().size(), 2u);
    EXPECT_EQ(board.rct.writes()[0].offset, 0x3cu);
    EXPECT_EQ(board.rct.writes()[1].offset, 0x1ccu);
}

TEST_F(ClockDividerTest, Divider7AndIdsBeyondTheTableHaveNoRegister)
{
    // Divider 7 would sit on the core PLL's control register.
    const uint32_t core_ctrl = rct(0x0);
    board.rct.clear_log();
    for (uint32_t id : {7u, 13u, 0xffffffffu}) {
        EXPECT_EQ(trv_set_clock_frequency(id, 1000), -1) << id;
        EXPECT_EQ(trv_get_clock_frequency(id), 0u);
        EXPECT_EQ(trv_init_clock_frequency_table(id), 0u);
        EXPECT_EQ(trv_reset_clock_frequency(id), -1);
    }
    EXPECT_TRUE(board.rct.writes().empty());
    EXPECT_EQ(rct(0x0), core_ctrl);
    trv_divider_configuration cfg{1, 1};
    EXPECT_EQ(trv_get_divider_configuration(13, &cfg), -1);
    EXPECT_EQ(cfg.reference_freq, 0u);
    EXPECT_EQ(cfg.divider, 0u);
    EXPECT_EQ(board.rct.core_hz(), 216000000u);
}

// A divider register holds up to 65535: a request that needs exactly that
// much is taken, one that needs more is refused. The 24 MHz reference
// reaches neither exactly, so the core PLL runs at 112 MHz here (24 MHz x 2
// x 7 / 3), from which 1709 Hz takes 65535 and 1708 Hz would take 65573.
TEST_F(ClockDividerTest, TheLargestDividerIsTaken)
{
    board.rct.set_reg(0x0, ctrl(1, 6, 2, 0x100000));
    ASSERT_EQ(trv_get_reference_clock_frequency_for_divider(9), 112000000u);
    board.rct.set_reg(0x334, 0xdead);
    EXPECT_EQ(trv_set_clock_frequency(9, 1708), -1);
    EXPECT_EQ(rct(0x334), 0xdeadu);
    EXPECT_EQ(trv_set_clock_frequency(9, 1709), 0);
    EXPECT_EQ(rct(0x334), 65535u);
    EXPECT_EQ(trv_clock_frequency_table[9], 1709u);
    EXPECT_EQ(trv_get_clock_frequency(9), 1709u);
}

}  // namespace
