// Timing words for a 200 MHz core clock (5 ns period) with the built-in
// values, and the slots whose 0 ns value still takes one cycle.
#include "firmware/arch/io.h"
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_db.h"
#include "nand_fixture.h"

namespace {

// Core PLL: 24 MHz x 50 / 3, through the core's post-divider of 2.
constexpr uint32_t kRctCorePllCtrl = 0x000;
constexpr uint32_t kCorePll200MHz = (49u << 24) | (1u << 20) | (2u << 16);

class Timing : public NandTest {};

TEST_F(Timing, BuiltInValuesAt200MHz)
{
    sim::Board& b = boot(nand_board(), false);
    b.rct.set_reg(kRctCorePllCtrl, kCorePll200MHz);
    platform_up();
    ASSERT_EQ(get_core_bus_freq_hz(), 200000000u);

    ASSERT_EQ(nand_init(), 0);
    ASSERT_EQ(nand_db_id, -1);
    const uint32_t want[6] = {0x03030403, 0x01010101, 0x03021304, 0x03021302, 0x03020c01, 0x00140501};
    for (int r = 0; r < 6; r++)
        EXPECT_EQ(flnand.timing[r], want[r]) << "word " << r;

    // Bring-up only fills the record; the registers follow at nand_reset,
    // and nand_set_timing recomputes and writes them itself.
    const uint32_t regs[6] = {NAND_TIM0, NAND_TIM1, NAND_TIM2, NAND_TIM3, NAND_TIM4, NAND_TIM5};
    nand_reset();
    for (int r = 0; r < 6; r++)
        EXPECT_EQ(readl(regs[r]), want[r]) << "NAND_TIM" << r;
    for (int r = 0; r < 6; r++)
        writel(regs[r], 0);
    flnand.timing[0] = 0;
    EXPECT_EQ(nand_set_timing(), 0);
    for (int r = 0; r < 6; r++) {
        EXPECT_EQ(readl(regs[r]), want[r]) << "NAND_TIM" << r;
        EXPECT_EQ(flnand.timing[r], want[r]);
    }
}

TEST_F(Timing, ZeroNanosecondsTakeOneCycle)
{
    // mx30lf1g08aa: 0 ns in slot 15 (a minus-one slot) and slot 19.
    boot(nand_board("mx30lf1g08aa"));
    ASSERT_EQ(nand_init(), 0);
    ASSERT_EQ(nand_db_id, 47);
    EXPECT_EQ(flnand.timing[3] & 0xff, 1u);  // slot 15
    EXPECT_EQ(flnand.timing[4] & 0xff, 1u);  // slot 19

    // k9f1208: 0 ns in slots 0 to 2.
    boot(nand_board("k9f1208"));
    ASSERT_EQ(nand_init(), 0);
    ASSERT_EQ(nand_db_id, 14);
    EXPECT_EQ(flnand.timing[0] >> 8, 0x010101u);
}

}  // namespace
