// PLL programming: power-down, no-change, table search, the register
// sequence, the lock wait and what follows a core-PLL change.
#include "firmware/hal/trv_divider.h"
#include "firmware/hal/trv_mini.h"
#include "firmware/hal/trv_pll_program.h"
#include "hal_fixture.h"

namespace {

constexpr uint32_t pack(uint32_t m, uint32_t s, uint32_t o, uint32_t p) { return m | s << 7 | o << 11 | p << 15; }

// Ratios of output to a 24 MHz input.
const trv_pll_multiplier_entry kTable[] = {
    {5.0, pack(19, 0, 0, 2)},  // 120 MHz on the core PLL: 480 / (2 x 2)
    {16.0, pack(15, 0, 0, 1)},
    {18.0, pack(17, 0, 0, 1)},
    {20.0, pack(19, 0, 0, 1)},
};

class ClockPllProgramTest : public ClockTest {
protected:
    void use_table()
    {
        trv_pll_multiplier_table = kTable;
        trv_pll_multiplier_table_size = 4;
    }
    // Writes of one register, in order.
    std::vector<uint32_t> writes_to(uint32_t offset)
    {
        std::vector<uint32_t> v;
        for (const auto& w : board.rct.writes())
            if (w.offset == offset)
                v.push_back(w.value);
        return v;
    }
};

TEST_F(ClockPllProgramTest, ZeroHzPowersDownAndNothingElse)
{
    board.rct.clear_log();
    EXPECT_EQ(trv_set_pll_frequency(3, 0), 0);
    EXPECT_EQ(rct(0xe4) & 0x20, 0x20u);
    EXPECT_EQ(trv_set_pll_frequency(3, 0), 0);  // already down: still fine
    EXPECT_EQ(board.rct.writes().size(), 2u);
    EXPECT_EQ(trv_get_pll_frequency(3), 0u);
    EXPECT_EQ(trv_pll_state_table[3].last_freq, 0u);
    // PLL 11 is refused for every frequency.
    EXPECT_EQ(trv_set_pll_frequency(11, 0), -1);
    EXPECT_EQ(trv_set_pll_frequency(11, 100000000), -1);
    EXPECT_EQ(board.rct.writes().size(), 2u);
}

TEST_F(ClockPllProgramTest, RequestsWithinOneHertzChangeNothing)
{
    board.rct.clear_log();
    // The board's core PLL carries bit 20: 216 MHz +-1 is left alone.
    for (uint32_t hz : {216000000u, 215999999u, 216000001u})
        EXPECT_EQ(trv_set_core_clock_frequency_func(hz, 0, 0, 0), 0u) << hz;
    EXPECT_TRUE(board.rct.writes().empty());
    EXPECT_EQ(trv_pll_state_table[6].last_freq, 0u);
    // Without bit 20 the same request is programmed, which this build's
    // empty tables refuse.
    board.rct.set_reg(0x0, ctrl(17));
    EXPECT_EQ(trv_set_core_clock_frequency_func(216000000, 0, 0, 0), 0xffffffffu);
    EXPECT_TRUE(board.rct.writes().empty());
}

TEST_F(ClockPllProgramTest, EmptyTablesRefuseEveryOtherRequest)
{
    board.rct.clear_log();
    EXPECT_EQ(trv_set_pll_frequency(6, 200000000), -1);
    EXPECT_EQ(trv_set_pll_frequency(2, 50000000), -1);
    EXPECT_TRUE(board.rct.writes().empty());
    // PLL 1 may first select its reference input.
    board.rct.set_reg(0x1c, 3);
    EXPECT_EQ(trv_set_pll_frequency(1, 50000000), -1);
    EXPECT_EQ(rct(0x1c), 1u);
    EXPECT_EQ(board.rct.write_count(0x14), 0u);
}

TEST_F(ClockPllProgramTest, ProgramsThroughTheWholeSequenceAndWaitsForLock)
{
    use_table();
    board.rct.clear_log();
    const auto t0 = board.clock.now();
    EXPECT_EQ(trv_set_pll_frequency(3, 432000000), 0);

    EXPECT_EQ(trv_get_pll_frequency(3), 432000000u);
    EXPECT_EQ(rct(0xe4), ctrl(17, 0, 0, 0x100000));
    EXPECT_EQ(rct(0xe8), 0u);  // exact: no fraction
    EXPECT_EQ(rct(0x1f4), 1u);
    EXPECT_EQ(rct(0x10c), 0x68300u);
    EXPECT_EQ(rct(0x108), 0x3f770000u);
    EXPECT_EQ(trv_pll_state_table[3].last_freq, 432000000u);

    EXPECT_EQ(writes_to(0x10c), (std::vector<uint32_t>{0x168308, 0x68308, 0x68300}));
    EXPECT_EQ(writes_to(0x108), (std::vector<uint32_t>{0x3f770010, 0x3f770000}));
    EXPECT_EQ(writes_to(0xe4).size(), 30u);
    EXPECT_EQ(board.rct.write_count(0xe8), 1u);
    EXPECT_EQ(board.rct.write_count(0x1f4), 1u);

    // The lock came board.rct.lock_time after the last write: polled, not
    // timed out, and the remaining count says how long it took.
    EXPECT_GE(board.clock.now() - t0, board.rct.lock_time);
    // Each poll is one read of the lock status, crossing into the block's
    // reference clock domain.
    const uint32_t polls = board.rct.read_count(0x25c);
    EXPECT_GE(polls, board.rct.lock_time / (sim::Bus::kAccessTime + sim::Rct::kReadSyncTime));
    EXPECT_LT(polls, 65535u);
    EXPECT_EQ(trv_pll_state_table[3].lock_counter, 0xfffeu - (polls - 2));
    EXPECT_EQ(trv_get_pll_lock_status(3), 0);
}

TEST_F(ClockPllProgramTest, AnImmediateLockLeavesTheFullCount)
{
    use_table();
    board.rct.lock_time = 0;
    EXPECT_EQ(trv_set_pll_frequency(3, 384000000), 0);
    EXPECT_EQ(board.rct.read_count(0x25c), 1u);
    EXPECT_EQ(trv_pll_state_table[3].lock_counter, 0xffffu);
}

TEST_F(ClockPllProgramTest, APoweredDownPllIsPoweredUpFirst)
{
    use_table();
    ASSERT_EQ(trv_set_pll_frequency(3, 0), 0);
    board.rct.clear_log();
    EXPECT_EQ(trv_set_pll_frequency(3, 480000000), 0);
    const auto ctrl_writes = writes_to(0xe4);
    ASSERT_EQ(ctrl_writes.size(), 33u);
    EXPECT_EQ(ctrl_writes[0] & 0x30, 0u);  // out of power-down and stop first
    EXPECT_EQ(ctrl_writes[1] & 0x30, 0x10u);
    EXPECT_EQ(trv_get_pll_frequency(3), 480000000u);
}

TEST_F(ClockPllProgramTest, FractionalModeAddsTheFractionAndAThirdCtrl2Write)
{
    use_table();
    // PLL 9 is programmed in fractional mode; 430 MHz is 2 MHz below the
    // nearest entry (18 x 24 MHz).
    board.rct.clear_log();
    EXPECT_EQ(trv_set_pll_frequency(9, 430000000), 0);
    EXPECT_EQ(rct(0x58), static_cast<uint32_t>(-357913941));  // -(1/12) x 2^32
    EXPECT_EQ(rct(0x54) & 0x8, 0x8u);
    EXPECT_EQ(writes_to(0x124), (std::vector<uint32_t>{0x3f770010, 0x3f770000, 0x3f710000}));
    EXPECT_EQ(writes_to(0x12c).back(), 0x69300u);
    EXPECT_EQ(trv_get_pll_frequency(9), 430000000u);

    // A PLL outside fractional mode stores the fraction but ignores it.
    EXPECT_EQ(trv_set_pll_frequency(3, 440000000), 0);
    EXPECT_EQ(rct(0xe8), 1431655765u);  // (1/3) x 2^32
    EXPECT_EQ(trv_get_pll_frequency(3), 432000000u);
}

TEST_F(ClockPllProgramTest, ALockTimeoutKeepsTheOldRecord)
{
    use_table();
    board.rct.never_lock = 0x10;
    board.rct.clear_log();
    EXPECT_EQ(trv_set_pll_frequency(3, 432000000), -1);
    EXPECT_EQ(board.rct.read_count(0x25c), 65535u);
    EXPECT_EQ(trv_pll_state_table[3].lock_counter, 1u);
    EXPECT_EQ(trv_pll_state_table[3].last_freq, 0u);
    EXPECT_EQ(rct(0xe4), ctrl(17, 0, 0, 0x100000));  // the registers hold the new values
}

TEST_F(ClockPllProgramTest, ACorePllChangeReappliesItsDividers)
{
    use_table();
    ASSERT_EQ(trv_set_clock_frequency(8, 48000000), 0);  // 432 MHz / 9
    ASSERT_EQ(trv_set_clock_frequency(3, 13500000), 0);  // 108 MHz APB / 8
    ASSERT_EQ(trv_set_clock_frequency(9, 1000000), 0);
    ASSERT_EQ(trv_set_clock_frequency(0, 24000000), 0);
    board.rct.clear_log();
    // 120 MHz core: 480 MHz through the register post-scaler 2 and the
    // core's own post-divider of 2.
    EXPECT_EQ(trv_set_core_clock_frequency_func(120000000, 0, 0, 0), 0u);
    EXPECT_EQ(rct(0x118), 2u);
    EXPECT_EQ(trv_get_pll_frequency(6), 120000000u);
    EXPECT_EQ(trv_pll_state_table[6].last_freq, 120000000u);
    EXPECT_EQ(rct(0xc), 10u);  // 480 MHz / 48 MHz
    EXPECT_EQ(rct(0x3c), 4u);  // 60 MHz APB / 13.5 MHz
    // Only the set dividers of the six that follow the core are written, in
    // their order: SSI before SD; divider 9 and the UART divider stay.
    std::vector<uint32_t> divider_writes;
    for (const auto& w : board.rct.writes())
        for (uint32_t id = 0; id < TRV_DIVIDER_COUNT; ++id)
            if (w.offset == trv_divider_address_offset_table[id])
                divider_writes.push_back(w.offset);
    EXPECT_EQ(divider_writes, (std::vector<uint32_t>{0x3c, 0xc}));
    EXPECT_EQ(board.rct.sd_hz(), 48000000u);
    EXPECT_EQ(board.rct.core_hz(), 120000000u);
    // And asking again for the same frequency changes nothing.
    board.rct.clear_log();
    EXPECT_EQ(trv_set_core_clock_frequency_func(120000000, 0, 0, 0), 0u);
    EXPECT_TRUE(board.rct.writes().empty());
}

TEST_F(ClockPllProgramTest, ReprogrammingRepeatsTheLastFrequency)
{
    use_table();
    // Never programmed: last_freq 0 powers the PLL down.
    EXPECT_EQ(trv_reset_pll_clock_frequency(3), 0);
    EXPECT_EQ(rct(0xe4) & 0x20, 0x20u);
    ASSERT_EQ(trv_set_pll_frequency(3, 384000000), 0);
    board.rct.set_reg(0xe4, ctrl(3));  // someone changed it behind our back
    EXPECT_EQ(trv_reset_pll_clock_frequency(3), 0);
    EXPECT_EQ(trv_get_pll_frequency(3), 384000000u);
    EXPECT_EQ(trv_reset_pll_clock_frequency(17), -1);
}

TEST_F(ClockPllProgramTest, PllsWithoutRegistersCannotBeProgrammed)
{
    use_table();
    board.rct.clear_log();
    for (uint32_t id : {12u, 14u, 16u, 17u}) {
        EXPECT_EQ(trv_set_pll_frequency(id, 0), -1);
        EXPECT_EQ(trv_set_pll_frequency(id, 432000000), -1);
        trv_set_post_scaler(id, 2);
    }
    EXPECT_TRUE(board.rct.writes().empty());
}

TEST_F(ClockPllProgramTest, Pll1SetsTheHdmiDivider)
{
    const trv_pll_multiplier_entry vout[] = {{1.0, pack(9, 0, 4, 2)}};  // 24 * 10 / (5 * 2) = 24 MHz
    trv_vout_multiplier_table = vout;
    trv_vout_multiplier_table_size = 1;
    board.rct.set_reg(0x348, 1);
    EXPECT_EQ(trv_set_pll_frequency(1, 24000000), 0);
    EXPECT_EQ(rct(0x348), 0u);  // c = 2 x 5 = 10
    EXPECT_EQ(trv_get_pll_frequency(1), 24000000u);
    EXPECT_EQ(trv_get_pll_frequency(11), 48000000u);  // c / 10: post-scaler 1
    // Unchanged request: only the divider is set again.
    board.rct.set_reg(0x348, 1);
    board.rct.clear_log();
    EXPECT_EQ(trv_set_pll_frequency(1, 24000000), 0);
    EXPECT_EQ(board.rct.write_count(0x348), 1u);
    EXPECT_EQ(board.rct.write_count(0x14), 0u);
    EXPECT_EQ(rct(0x348), 0u);
}

TEST_F(ClockPllProgramTest, HdmiDividerFollowsPll1)
{
    const struct {
        uint32_t post, o;
        uint32_t hdmi;  // 9: not written
    } cases[] = {{2, 4, 0}, {4, 4, 2}, {8, 4, 3}, {3, 9, 9}, {10, 0, 0}};
    for (const auto& c : cases) {
        board.rct.set_reg(0x348, 9);
        board.rct.set_reg(0xa0, c.post);
        board.rct.set_reg(0x14, ctrl(9, 0, c.o));
        trv_set_hdmi_clk_div();
        EXPECT_EQ(rct(0x348), c.hdmi) << c.post << " " << c.o;
    }
}

TEST_F(ClockPllProgramTest, ObservationCodes)
{
    const struct {
        uint32_t id, code;
    } cases[] = {{0, 20}, {1, 17}, {11, 17}, {2, 18}, {3, 21}, {4, 22}, {5, 0}, {6, 16}, {7, 16}, {8, 16},
                 {10, 16}, {9, 19}, {12, 27}, {13, 27}, {14, 25}, {15, 25}, {16, 26}, {17, 0}};
    for (const auto& c : cases) {
        board.rct.set_reg(0x1e0, 0x55);
        EXPECT_EQ(trv_enable_pll_clock_observation(c.id), 0);
        EXPECT_EQ(rct(0x1e0), c.code) << c.id;
    }
    EXPECT_EQ(trv_enable_apb_clock_observation_func(0, 0, 0, 0), 0u);
    EXPECT_EQ(rct(0x1e0), 16u);
    EXPECT_EQ(trv_disable_clock_observation_func(0, 0, 0, 0), 0u);
    EXPECT_EQ(rct(0x1e0), 0u);
}

TEST_F(ClockPllProgramTest, PostScalerIsWrittenOnlyWhenItChanges)
{
    board.rct.clear_log();
    trv_set_post_scaler(3, 1);
    EXPECT_EQ(board.rct.write_count(0x1f4), 0u);
    trv_set_post_scaler(3, 0x30002);
    EXPECT_EQ(rct(0x1f4), 0x30002u);
    trv_set_post_scaler(4, 2);  // no post-scaler register
    EXPECT_EQ(board.rct.writes().size(), 1u);
}

TEST_F(ClockPllProgramTest, PllsWithoutAPostScalerRegisterGetWhatWasAskedFor)
{
    // PLLs 4 and 5 share registers and have no post-scaler register: PLL 4
    // sees a fixed divide by 2, PLL 5 none, whatever an entry holds. The
    // requests fall 1 MHz beside an entry, so the fraction that makes up the
    // rest is only right when the arithmetic divides as the readers do.
    static const trv_pll_multiplier_entry table[] = {
        {10.0, pack(19, 0, 0, 3)},
        {20.0, pack(19, 0, 0, 2)},
    };
    trv_pll_multiplier_table = table;
    trv_pll_multiplier_table_size = 2;
    const struct {
        uint32_t id;
        uint32_t hz;
        uint32_t frac;  // 1 MHz of the 24 MHz input, times the divider seen
    } cases[] = {{5, 481000000, 178956970}, {4, 241000000, 357913941}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        trv_pll_state_table[c.id].frac_mode = 1;
        ASSERT_EQ(trv_set_pll_frequency(c.id, c.hz), 0);
        EXPECT_EQ(rct(0xdc) >> 24, 19u);  // M as the entry holds it
        EXPECT_EQ(rct(0xe0), c.frac);
        const uint32_t got = trv_get_pll_frequency(c.id);
        EXPECT_LE(got > c.hz ? got - c.hz : c.hz - got, 1u) << got;
        EXPECT_EQ(trv_pll_state_table[c.id].last_freq, c.hz);
    }
}

}  // namespace
