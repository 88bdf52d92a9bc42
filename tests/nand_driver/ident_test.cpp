// Identification on the model: which record a chip gets, how many chips
// answer, and what lands in the device record and the controller.
#include <string>

#include "firmware/arch/io.h"
#include "listed_chips.h"
#include "sim/nand/chip_catalog.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_db.h"
#include "nand_fixture.h"

namespace {

// The default board runs its core at 216 MHz; the timing counts whole
// nanoseconds, so the period is taken as 4 ns.
constexpr uint32_t kPeriod216 = 4;

struct IdentCase {
    const char* chip;    // part on the board (record name)
    uint32_t chips;      // chips fitted, 0: the part's own count
    int want_id;         // nand_db_id
    uint32_t want_banks;
};

class Identification : public NandTest, public ::testing::WithParamInterface<IdentCase> {};

TEST_P(Identification, ChoosesRecordAndCountsChips)
{
    const IdentCase& c = GetParam();
    boot(nand_board(c.chip, c.chips));
    EXPECT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, c.want_id);
    EXPECT_EQ(flnand.banks, c.want_banks);
    EXPECT_EQ(flag_flnand_init, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Nand, Identification,
    ::testing::Values(
        // 0xadf1 family: always the built-in profile, one chip, no probe.
        IdentCase{"hy27uf081g2a", 0, -1, 1}, IdentCase{"hy27u1g8f2c", 0, -1, 1}, IdentCase{"", 0, -1, 1},
        // 0xecd35195: the package follows from the chips that answer.
        IdentCase{"k9nbg08", 1, 24, 1}, IdentCase{"k9nbg08", 2, 27, 2}, IdentCase{"k9nbg08", 3, 24, 3},
        IdentCase{"k9nbg08", 4, 25, 4}, IdentCase{"k9wag08", 0, 27, 2},
        // 0xecdcc115: one chip k9k4g08, two k9w8g08.
        IdentCase{"k9w8g08", 1, 23, 1}, IdentCase{"k9w8g08", 2, 26, 2},
        // Shared IDs: the first listed record wins.
        IdentCase{"h27u518s2c", 0, 6, 1}, IdentCase{"hy27us08121m", 0, 6, 1},
        IdentCase{"numonyx01gw3b2c", 0, 29, 1},
        // Other IDs: the record's chip count does not matter, the probe does.
        IdentCase{"mt29f8g08daa", 1, 45, 1}, IdentCase{"mt29f8g08daa", 2, 45, 2},
        // Unlisted parts: no full match, maker and device pick the record.
        IdentCase{"mt29f2g08aba", 0, 44, 1}, IdentCase{"mt29f4g08abada", 0, 45, 1}));

// Every listed chip on its own board: the record it gets, the chips, the
// geometry the model has, the timing for the board's clock and the
// controller loaded with it.
class EveryListedChip : public NandTest, public ::testing::WithParamInterface<int> {};

int expected_record(const std::string& name, int index)
{
    if (name == "hy27uf081g2a" || name == "hy27u1g8f2b" || name == "hy27u1g8f2c")
        return -1;  // 0xadf1xxxx
    if (name == "h27u518s2c")
        return 6;  // same ID as hy27us08121b
    if (name == "numonyx01gw3b2c")
        return 29;  // same ID as st01gw3b
    return index;
}

TEST_P(EveryListedChip, BringsUpWithItsRecord)
{
    const int index = GetParam();
    const ListedChip& listed = kListedChips[index];
    ASSERT_EQ(G_nand_db[index], listed.record) << "list order";
    const sim::ChipModelSpec* part = sim::find_chip(listed.name);
    ASSERT_NE(part, nullptr);

    boot(nand_board(listed.name));
    ASSERT_EQ(nand_init(), 0);
    nand_reset();

    const int want = expected_record(listed.name, index);
    EXPECT_EQ(nand_db_id, want);
    // The built-in profile equals hy27u1g8f2b in every word the driver reads.
    const nand_db_entry* rec = want < 0 ? &hy27u1g8f2b : G_nand_db[want];

    EXPECT_EQ(flnand.banks, part->chips);
    EXPECT_EQ(flnand.main_size, part->main_size);
    EXPECT_EQ(flnand.spare_size, part->spare_size);
    EXPECT_EQ(flnand.pages_per_block, part->pages_per_block);
    EXPECT_EQ(flnand.blocks_per_bank, part->blocks_per_chip);
    EXPECT_EQ(flnand.block_size, part->main_size * part->pages_per_block);

    const uint32_t ce_mode = part->chips == 1 ? 0u : part->chips == 2 ? 4u : 8u;
    EXPECT_EQ(flnand.control, (rec->control & ~0xcu) | ce_mode);
    EXPECT_EQ(readl(NAND_CTRL), flnand.control);

    const auto want_timing = expected_timing(rec->timing_ns, kPeriod216);
    const uint32_t regs[6] = {NAND_TIM0, NAND_TIM1, NAND_TIM2, NAND_TIM3, NAND_TIM4, NAND_TIM5};
    for (int r = 0; r < 6; r++) {
        EXPECT_EQ(flnand.timing[r], want_timing[r]) << "timing word " << r;
        EXPECT_EQ(readl(regs[r]), want_timing[r]) << "NAND_TIM" << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Nand, EveryListedChip, ::testing::Range(0, NAND_DB_LIST_LEN),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kListedChips[info.param].name);
                         });

}  // namespace
