// PLL frequencies, clock sources, lock status and the multiplier search.
#include "firmware/hal/trv_mini.h"
#include "firmware/hal/trv_pll.h"
#include "hal_fixture.h"

namespace {

using ClockPllTest = ClockTest;

// The expected values come from 24 MHz x (M + 1 + fraction), so ctrl(17) multiplies by 18 and
// gives 432 MHz.
TEST_F(ClockPllTest, WorkedExample)
{
    // PLL 3: reference input, no pre-scaler, post-scaler register 1.
    board.rct.set_reg(0xe4, ctrl(17));
    board.rct.set_reg(0x1f4, 1);
    EXPECT_EQ(trv_get_pll_frequency(3), 432000000u);
    // Fractional mode with -1/2.
    board.rct.set_reg(0xe4, ctrl(17, 0, 0, 0x8));
    // The fraction is a signed 32-bit value over 2^32, so 0x80000000 is -1/2 and not +1/2: 24 MHz
    // x 17.5 = 420 MHz. Bit 3 of the control word, set just above, switches it on.
    board.rct.set_reg(0xe8, 0x80000000);
    EXPECT_EQ(trv_get_pll_frequency(3), 420000000u);
    // The fraction counts only in fractional mode.
    board.rct.set_reg(0xe4, ctrl(17));
    EXPECT_EQ(trv_get_pll_frequency(3), 432000000u);

    // The same registers read as the core PLL (post-divider x2), the APB
    // clock (x4) and without post-scaler.
    board.rct.set_reg(0x0, ctrl(17));
    // The fraction is loaded while bit 3 of the control word is still clear, so the next four
    // reads must ignore it. It takes effect further down, once bit 3 is set: 420 MHz / 2 = 210
    // MHz.
    board.rct.set_reg(0x4, 0x80000000);
    EXPECT_EQ(trv_get_pll_frequency(6), 216000000u);
    EXPECT_EQ(trv_get_pll_frequency(7), 108000000u);
    EXPECT_EQ(trv_get_pll_frequency(10), 216000000u);
    // The core's fixed divide by 2 is left out here as well, so this is the full 24 MHz x 18.
    EXPECT_EQ(trv_get_pll_frequency_without_postscaler(6), 432000000u);
    board.rct.set_reg(0x0, ctrl(17, 0, 0, 0x8));
    EXPECT_EQ(trv_get_pll_frequency(6), 210000000u);
    EXPECT_EQ(trv_get_core_clock_frequency_func(0, 0, 0, 0), trv_get_pll_frequency(6));
    EXPECT_EQ(board.rct.core_hz(), 210000000u);  // the model agrees
}

// These figures are the starting point the other clock tests lean on: AHB runs at the core
// frequency and APB at half of it.
TEST_F(ClockPllTest, TheBoardStartsAt216MHz)
{
    EXPECT_EQ(trv_mini_get_core_clock_frequency(), 216000000u);
    EXPECT_EQ(trv_mini_get_ahb_clock_frequency(), 216000000u);
    EXPECT_EQ(trv_mini_get_apb_clock_frequency(), 108000000u);
    EXPECT_EQ(board.rct.apb_hz(), 108000000u);
}

TEST_F(ClockPllTest, StoppedOrPoweredDownReadsZero)
{
    // Either bit alone must stop the output, so both are tried singly and then together. The
    // multiplier stays valid throughout, which leaves the two bits as the sole reason for a zero.
    for (uint32_t bits : {0x10u, 0x20u, 0x30u}) {
        board.rct.set_reg(0xe4, ctrl(17, 3, 0, bits));
        EXPECT_EQ(trv_get_pll_frequency(3), 0u);
    }
}

TEST_F(ClockPllTest, OutputArithmetic)
{
    // The register image is filled by hand, so the arithmetic is tested apart from the board.
    // Zeroing it also leaves both scalers at 0, which is why they are set to 1 before the first
    // calculation.
    trv_pll_registers img{};
    img.pre_scaler = 1;
    img.post_scaler = 1;
    img.ctrl = ctrl(9, 1, 2);  // 24 * 10 * 2 / 3
    EXPECT_EQ(trv_calculate_pll_frequency(3, &img), 160000000u);
    img.pre_scaler = 0xa0003;  // only the low half counts
    EXPECT_EQ(trv_calculate_pll_frequency(3, &img), 53333333u);
    img.pre_scaler = 0;  // no input
    EXPECT_EQ(trv_calculate_pll_frequency(3, &img), 0u);
    img.pre_scaler = 1;
    img.post_scaler = 0x10000;  // low half 0: saturates
    EXPECT_EQ(trv_calculate_pll_frequency(3, &img), 0xffffffffu);
    img.post_scaler = 1;
    // The product is about 49 GHz, and it must saturate rather than wrap to a plausible small
    // frequency.
    img.ctrl = ctrl(127, 15);  // 24 MHz * 128 * 16: beyond 32 bits
    EXPECT_EQ(trv_calculate_pll_frequency(3, &img), 0xffffffffu);
    img.ctrl = ctrl(0, 0, 0, 0x8);
    img.frac = 0x80000000;  // 1 - 1/2
    EXPECT_EQ(trv_calculate_pll_frequency(3, &img), 12000000u);
}

TEST_F(ClockPllTest, Pll11SeesPll1ThroughTheHdmiDivider)
{
    board.rct.set_reg(0x14, ctrl(19));  // PLL 1: 480 MHz
    const struct {
        uint32_t hdmi;
        // Settings 0 and 1 both pass PLL 1 through, and 2 and 3 divide by 2 and 4. The last row
        // shows that just the low two bits count: 0x6 has low bits 2 and so also gives 240 MHz.
        uint32_t hz;
    } cases[] = {{0, 480000000}, {1, 480000000}, {2, 240000000}, {3, 120000000}, {0x6, 240000000}};
    for (const auto& c : cases) {
        board.rct.set_reg(0x348, c.hdmi);
        EXPECT_EQ(trv_get_pll_frequency(11), c.hz) << c.hdmi;
    }
    // The divider still holds 0x6 from the last row, yet PLL 1 reads its full output: the divider
    // affects the PLL 11 view alone.
    EXPECT_EQ(trv_get_pll_frequency(1), 480000000u);
}

TEST_F(ClockPllTest, Pll0FedFromPll1)
{
    board.rct.set_reg(0x14, ctrl(19));  // PLL 1: 480 MHz
    board.rct.set_reg(0xa0, 4);         // its post-scaler as read: 120 MHz
    board.rct.set_reg(0xc0, ctrl(1));   // PLL 0 doubles its input
    // This register switches PLL 0's input over to PLL 1, which reads back as source 5. PLL 0 then
    // sees 480 / 4 = 120 MHz and doubles it.
    board.rct.set_reg(0x1d4, 1);
    EXPECT_EQ(trv_get_reference_clock_frequency_for_pll(0), 120000000u);
    EXPECT_EQ(trv_get_clock_source(0), 5u);
    EXPECT_EQ(trv_get_pll_frequency(0), 240000000u);
}

TEST_F(ClockPllTest, ClockSourceReadBack)
{
    // PLL 9: every source register.
    struct Case {
        uint32_t en, alt, sel, source;
    };
    // A set alt wins over en and sel, as the last row shows. With en set and alt clear, select
    // values 0, 1 and 2 read as sources 1, 2 and 3. Select 7 reads as 6, a code that
    // trv_set_clock_source refuses, so a value read back cannot always be passed in again.
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 2}, {1, 0, 2, 3}, {1, 0, 7, 6}, {0, 1, 0, 4}, {1, 1, 2, 4}};
    for (const Case& c : cases) {
        board.rct.set_reg(0xa4, c.en);
        board.rct.set_reg(0xa8, c.alt);
        board.rct.set_reg(0xb4, c.sel);
        EXPECT_EQ(trv_get_clock_source(9), c.source) << c.en << c.alt << c.sel;
    }
    // External input: the recorded source frequency; other select values
    // fall back to the reference.
    trv_pll_state_table[9].source_freq = 27000000;
    // The last table row left en at 1, so clearing alt and selecting 1 makes this source 2.
    board.rct.set_reg(0xa8, 0);
    board.rct.set_reg(0xb4, 1);
    EXPECT_EQ(trv_get_reference_clock_frequency_for_pll(9), 27000000u);
    board.rct.set_reg(0xb4, 3);
    EXPECT_EQ(trv_get_reference_clock_frequency_for_pll(9), 24000000u);
}

TEST_F(ClockPllTest, SelectingASourceSetsThePreScaler)
{
    struct Case {
        uint32_t source;
        uint32_t hz;
        uint32_t pre;
        uint32_t en, alt, sel;
    };
    // The pre-scaler is the input frequency over 25 MHz, rounded to nearest: 37.5 MHz is 1.5 and
    // becomes 2, while one hertz less becomes 1. It never drops to 0, so a frequency of 0 still
    // gives 1. Source 0 gives 1 even with 99 MHz passed in, which would otherwise round to 4.
    const Case cases[] = {
        {1, 27000000, 1, 1, 0, 0}, {1, 48000000, 2, 1, 0, 0}, {2, 37500000, 2, 1, 0, 1},
        {3, 37499999, 1, 1, 0, 2}, {0, 99000000, 1, 0, 0, 0}, {1, 0, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // No row expects 7, so a pre-scaler that was not written would show up.
        board.rct.set_reg(0x60, 7);
        EXPECT_EQ(trv_set_clock_source(9, c.source, c.hz), 0);
        EXPECT_EQ(rct(0x60), c.pre) << c.hz;
        EXPECT_EQ(rct(0xa4), c.en);
        EXPECT_EQ(rct(0xa8), c.alt);
        EXPECT_EQ(rct(0xb4), c.sel);
        EXPECT_EQ(trv_get_clock_source(9), c.source == 0 ? 0u : c.source);
    }
    // The pre-scaler is written only when it changes.
    board.rct.clear_log();
    // The last row left the pre-scaler at 1, and 27 MHz needs 1 again, so no write may follow. The
    // call also records the 27 MHz that the checks below rely on.
    EXPECT_EQ(trv_set_clock_source(9, 1, 27000000), 0);
    EXPECT_EQ(board.rct.write_count(0x60), 0u);
    // Source 4 keeps the recorded frequency.
    EXPECT_EQ(trv_set_clock_source(9, 4, 1), 0);
    EXPECT_EQ(trv_pll_state_table[9].source_freq, 27000000u);
    EXPECT_EQ(trv_get_clock_source(9), 4u);
    // Codes above 5 change nothing.
    board.rct.clear_log();
    // The refusal has to come before any register write or change to the record, or a bad code
    // would leave the PLL half switched.
    EXPECT_EQ(trv_set_clock_source(9, 6, 1), -1);
    EXPECT_TRUE(board.rct.writes().empty());
    EXPECT_EQ(trv_pll_state_table[9].source_freq, 27000000u);
}

TEST_F(ClockPllTest, SourceSelectionOfPll0AndPll2)
{
    board.rct.set_reg(0x14, ctrl(19));  // PLL 1: 480 MHz
    // The frequency argument is 0 because source 5 does not use it: PLL 1's own output is recorded
    // and sets the pre-scaler.
    EXPECT_EQ(trv_set_clock_source(0, 5, 0), 0);
    EXPECT_EQ(rct(0x1d4), 1u);
    EXPECT_EQ(trv_pll_state_table[0].source_freq, 480000000u);
    EXPECT_EQ(rct(0xc8), 19u);  // 480 / 25, rounded
    EXPECT_EQ(trv_get_clock_source(0), 5u);
    // Choosing another source must also clear the PLL 1 switch, or the read-back would still
    // report 5.
    EXPECT_EQ(trv_set_clock_source(0, 1, 25000000), 0);
    EXPECT_EQ(rct(0x1d4), 0u);
    EXPECT_EQ(trv_get_clock_source(0), 1u);

    // PLL 2 has no source registers: only its pre-scaler and record change.
    board.rct.clear_log();
    EXPECT_EQ(trv_set_clock_source(2, 1, 50000000), 0);
    // This has to be an ASSERT, since the next line indexes the first write.
    ASSERT_EQ(board.rct.writes().size(), 1u);
    EXPECT_EQ(board.rct.writes()[0].offset, 0x4cu);
    EXPECT_EQ(rct(0x4c), 2u);
    EXPECT_EQ(trv_pll_state_table[2].source_freq, 50000000u);
    // The reference stays at 24 MHz although 50 MHz was just recorded: for PLL 2 the record does
    // not feed the frequency calculation.
    EXPECT_EQ(trv_get_reference_clock_frequency_for_pll(2), 24000000u);
}

TEST_F(ClockPllTest, CoreApbAndAhbHaveNoSourceToSelect)
{
    board.rct.clear_log();
    // The _func forms return the status as an unsigned word, so -1 arrives as 0xffffffff.
    EXPECT_EQ(trv_set_core_clock_source_func(1, 27000000, 0, 0), 0xffffffffu);
    EXPECT_EQ(trv_set_apb_clock_source_func(0, 0, 0, 0), 0xffffffffu);
    EXPECT_EQ(trv_set_ahb_clock_source_func(2, 27000000, 0, 0), 0xffffffffu);
    for (uint32_t id : {3u, 4u, 5u, 8u, 11u, 12u, 16u, 17u})
        EXPECT_EQ(trv_set_clock_source(id, 0, 0), -1) << id;
    EXPECT_TRUE(board.rct.writes().empty());
    EXPECT_EQ(trv_get_core_clock_source_func(0, 0, 0, 0), 0u);
    EXPECT_EQ(trv_get_apb_clock_source_func(0, 0, 0, 0), 0u);
    EXPECT_EQ(trv_get_ahb_clock_source_func(0, 0, 0, 0), 0u);
    EXPECT_EQ(trv_get_reference_clock_frequency_for_pll(6), 24000000u);
}

TEST_F(ClockPllTest, ConfigurationAndStateInitialisation)
{
    // The multiplier and divider fields get different values, so a mix-up between them would be
    // noticed. The configuration reports them raw: int_mult is 17, not the effective 18.
    board.rct.set_reg(0x0, ctrl(17, 2, 1, 0x8 | 0x100000));
    board.rct.set_reg(0x4, 0x1234);
    board.rct.set_reg(0x118, 3);
    // The APB view shares the core PLL's registers but keeps its own state record, so the counter
    // is planted in slot 7 and not 6.
    trv_pll_state_table[7].lock_counter = 99;
    static trv_pll_configuration cfg;  // a global: records travel as 32-bit words
    EXPECT_EQ(trv_get_apb_pll_configuration_func(trv_word_of(&cfg), 0, 0, 0), 0u);
    EXPECT_EQ(cfg.frac_en, 1u);
    EXPECT_EQ(cfg.int_mult, 17u);
    EXPECT_EQ(cfg.s_mult, 2u);
    EXPECT_EQ(cfg.out_div, 1u);
    EXPECT_EQ(cfg.frac, 0x1234u);
    EXPECT_EQ(cfg.pre_scaler, 1u);
    EXPECT_EQ(cfg.post_scaler, 12u);  // 3 x 4 for the APB view
    EXPECT_EQ(cfg.clock_source, 0u);
    EXPECT_EQ(cfg.lock_counter, 99u);

    // A wrong source frequency is planted to prove that initialising overwrites it with the
    // reference.
    trv_pll_state_table[6].source_freq = 1;
    const uint32_t hz = trv_init_pll_state_table(6);
    EXPECT_EQ(hz, trv_get_pll_frequency(6));
    EXPECT_EQ(trv_pll_state_table[6].last_freq, hz);
    EXPECT_EQ(trv_pll_state_table[6].source_freq, 24000000u);
}

TEST_F(ClockPllTest, PllsWithoutRegistersReadAsStopped)
{
    board.rct.clear_log();
    for (uint32_t id : {12u, 13u, 14u, 15u, 16u, 40u}) {
        trv_pll_registers img;
        // The call reports failure but still fills the image. PLL 15's post-scaler of 3 is checked
        // below on an image that was never initialised, so the value must come from the call
        // itself.
        EXPECT_EQ(trv_get_pll_registers(id, &img), -1);
        EXPECT_EQ(trv_get_pll_frequency(id), 0u) << id;
        EXPECT_EQ(trv_get_clock_source(id), 0u);
    }
    trv_pll_registers img;
    trv_get_pll_registers(15, &img);
    EXPECT_EQ(img.post_scaler, 3u);
    EXPECT_TRUE(board.rct.writes().empty());
}

TEST_F(ClockPllTest, LockStatusCountsDown)
{
    // The mask is not indexed by PLL id: 0x40 keeps PLL 6 unlocked, while 0x10 does that for PLL
    // 3.
    board.rct.never_lock = 0x40;
    // Never programmed: the counter starts at 0 and wraps.
    EXPECT_EQ(trv_get_pll_lock_status(6), -2);
    EXPECT_EQ(trv_pll_state_table[6].lock_counter, 0xffffffffu);
    // A poll without lock returns -2 and counts down until the counter reaches 1. From there it
    // returns -1 and leaves the counter alone, so a timeout stays a timeout: 2 becomes 1 with -2,
    // then -1 twice.
    trv_pll_state_table[6].lock_counter = 2;
    EXPECT_EQ(trv_get_pll_lock_status(6), -2);
    EXPECT_EQ(trv_get_pll_lock_status(6), -1);
    EXPECT_EQ(trv_get_pll_lock_status(6), -1);
    EXPECT_EQ(trv_pll_state_table[6].lock_counter, 1u);
    EXPECT_EQ(trv_get_core_pll_lock_status_func(0, 0, 0, 0), 0xffffffffu);
    board.rct.never_lock = 0;
    // The counter is still at 1 here, so lock is reported even after the wait ran out.
    EXPECT_EQ(trv_get_pll_lock_status(6), 0);
    EXPECT_EQ(trv_get_pll_lock_status(17), -1);
}

TEST_F(ClockPllTest, FractionalChangeLimit)
{
    trv_pll_registers img{};
    img.ctrl = ctrl(17, 1, 2);
    // The 24 MHz input is halved to 12 MHz, the 2 / 3 output ratio makes that 8 MHz, and the
    // signed fraction reaches half a multiplier step, which gives 4 MHz. M plays no part.
    img.pre_scaler = 2;
    img.post_scaler = 0x10001;  // low half 1
    // 2 / (2 * 3 * 2 * 1) * 24 MHz
    EXPECT_EQ(trv_calculate_pll_fractional_change_limit(3, &img), 4000000u);
}

TEST_F(ClockPllTest, MultiplierSearchFindsTheNearestEntry)
{
    // The result is a 1-based position, which leaves 0 free to mean an empty table. A ratio
    // exactly between two entries takes the lower one, so 15 gives 1 and 25 gives 2, and ratios
    // outside the table take the nearest end.
    const trv_pll_multiplier_entry table[] = {{10.0, 0}, {20.0, 0}, {30.0, 0}};
    const struct {
        double ratio;
        uint32_t k;
    } cases[] = {{15, 1}, {16, 2}, {20, 2}, {25, 2}, {5, 1}, {35, 3}, {10, 1}, {30, 3}, {29.9, 3}, {14.9, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(trv_search_pll_multiplier_table(c.ratio, 3, table), c.k) << c.ratio;
    for (double r : {0.0, 1.0, 1e9})
        EXPECT_EQ(trv_search_pll_multiplier_table(r, 0, table), 0u);
    EXPECT_EQ(trv_search_pll_multiplier_table(3, 1, table), 1u);
    EXPECT_EQ(trv_search_pll_multiplier_table(12, 1, table), 1u);
    // Longer table: every exact ratio finds its own entry.
    trv_pll_multiplier_entry many[37];
    // Multiples of 1.5 are exact in a double, so each lookup meets its entry with no rounding
    // difference.
    for (uint32_t i = 0; i < 37; ++i)
        many[i] = {1.5 * (i + 1), i};
    for (uint32_t i = 0; i < 37; ++i)
        EXPECT_EQ(trv_search_pll_multiplier_table(1.5 * (i + 1), 37, many), i + 1);
}

}  // namespace
