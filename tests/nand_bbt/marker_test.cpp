// Bad-block markers: the marker test over pages 0 to 3, the query that
// prefers the table, and the marking of a worn block.
#include <cstring>

#include "bbt_fixture.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/programmer/bad_block.h"
#include "firmware/programmer/scratch.h"

namespace {

using ::testing::HasSubstr;

struct MarkerCase {
    const char* chip;  // record name; "" = default 2048-byte-page part
    // Marker values per page 0..3 (0xff = unmarked).
    uint8_t marker[4];
    int expected;
};

class MarkerTest : public BbtTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerTest, AnswersFromTheMarkersOfPagesZeroToThree)
{
    const MarkerCase& c = GetParam();
    boot(bbt_board(c.chip));
    const uint32_t block = 37;
    for (uint32_t page = 0; page < 4; page++) {
        if (c.marker[page] != 0xff)
            set_marker(block, page, c.marker[page]);
    }
    EXPECT_EQ(_nand_is_bad_block(block), c.expected);
    EXPECT_EQ(_nand_is_bad_block(block + 1), NAND_BB_GOOD);  // its neighbour is clean
    EXPECT_EQ(new_console(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pages, MarkerTest,
    ::testing::Values(MarkerCase{"", {0xff, 0xff, 0xff, 0xff}, NAND_BB_GOOD},
                      MarkerCase{"", {0x00, 0xff, 0xff, 0xff}, NAND_BB_INITIAL},
                      MarkerCase{"", {0xff, 0x00, 0xff, 0xff}, NAND_BB_INITIAL},
                      MarkerCase{"", {0xff, 0xff, 0x00, 0xff}, NAND_BB_LATE},
                      MarkerCase{"", {0xff, 0xff, 0xff, 0x00}, NAND_BB_LATE},
                      // pages are tested in order: a factory mark wins
                      MarkerCase{"", {0xff, 0x00, 0x00, 0xff}, NAND_BB_INITIAL},
                      // any value but 0xff is a mark
                      MarkerCase{"", {0xf0, 0xff, 0xff, 0xff}, NAND_BB_INITIAL},
                      MarkerCase{"", {0xff, 0xff, 0xff, 0xfe}, NAND_BB_LATE},
                      MarkerCase{"hy27us08121b", {0xff, 0x00, 0xff, 0xff}, NAND_BB_INITIAL},
                      MarkerCase{"hy27us08121b", {0xff, 0xff, 0xff, 0x7f}, NAND_BB_LATE}));

// On 512-byte pages the marker is spare byte 5; byte 0 is user data.
TEST_F(BbtTest, SmallPageMarkerIsByteFiveNotByteZero)
{
    boot(bbt_board("hy27us08121b"));
    ASSERT_EQ(flnand.main_size, 512u);
    std::vector<uint8_t> raw = chip().page(chip_page(9, 0));
    raw[512 + 0] = 0x00;
    chip().store_page(chip_page(9, 0), raw.data());
    EXPECT_EQ(_nand_is_bad_block(9), NAND_BB_GOOD);
}

TEST_F(BbtTest, UnreadableMarkersCountAsFactoryBad)
{
    sim::BoardConfig config = bbt_board();
    config.nand.faults.push_back(sim::NandFault::dma_error(12, 0));
    boot(config);
    EXPECT_EQ(_nand_is_bad_block(12), NAND_BB_INITIAL);
    EXPECT_EQ(new_console(), "check bad block failed >> read spare data error.\r\n");
    // The query without a table falls back to the same test and message.
    BBT_EXIST = 0;
    EXPECT_EQ(nand_is_bad_block(12), NAND_BB_INITIAL);
    EXPECT_EQ(new_console(), "check bad block failed >> read spare data error.\r\n");
}

// A marker read that fails is tried again, three reads in all, before the
// block counts as factory bad: one failed transfer must not retire a block
// for good.
struct MarkerRetryCase {
    const char* name;
    int failed_reads;      // transfers of the block that fail, one after the other
    uint32_t marked_page;  // a set marker on this page; 4 = none
    int expected;
    const char* console;
};

void PrintTo(const MarkerRetryCase& c, std::ostream* os)
{
    *os << c.name;
}

class MarkerRetry : public BbtTest, public ::testing::WithParamInterface<MarkerRetryCase> {};

TEST_P(MarkerRetry, AFailedMarkerReadIsTriedAgain)
{
    const MarkerRetryCase& c = GetParam();
    sim::BoardConfig config = bbt_board();
    for (int i = 0; i < c.failed_reads; i++)
        config.nand.faults.push_back(sim::NandFault::dma_error(12, 0, true));
    boot(config);
    if (c.marked_page < 4)
        set_marker(12, c.marked_page);
    EXPECT_EQ(_nand_is_bad_block(12), c.expected);
    EXPECT_EQ(new_console(), c.console);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, MarkerRetry,
    ::testing::Values(MarkerRetryCase{"fails_once", 1, 4, NAND_BB_GOOD, ""},
                      MarkerRetryCase{"fails_twice", 2, 4, NAND_BB_GOOD, ""},
                      MarkerRetryCase{"fails_once_worn", 1, 2, NAND_BB_LATE, ""},
                      MarkerRetryCase{"fails_once_factory_bad", 1, 1, NAND_BB_INITIAL, ""},
                      MarkerRetryCase{"fails_three_times", 3, 4, NAND_BB_INITIAL,
                                      "check bad block failed >> read spare data error.\r\n"}),
    [](const ::testing::TestParamInfo<MarkerRetryCase>& info) { return std::string(info.param.name); });

TEST_F(BbtTest, QueryPrefersTheTableOnceOneIsInUse)
{
    boot();
    set_marker(40, 2);
    BBT_EXIST = 0;  // no table: the markers answer
    EXPECT_EQ(nand_is_bad_block(40), NAND_BB_LATE);

    ASSERT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(nand_is_bad_block(40), NAND_BB_LATE);
    // A mark that appears later is not seen: the table answers without
    // touching the device.
    set_marker(41, 0);
    const auto t0 = board().clock.now();
    EXPECT_EQ(nand_is_bad_block(41), NAND_BB_GOOD);
    EXPECT_EQ(board().clock.now(), t0);
    EXPECT_EQ(_nand_is_bad_block(41), NAND_BB_INITIAL);
}

TEST_F(BbtTest, MarkingWritesPagesTwoAndThreeAndLeavesOtherSpareBytes)
{
    boot();
    BBT_EXIST = 0;
    // A spare byte written before (user data in a free range) survives.
    std::vector<uint8_t> raw = chip().page(chip_page(50, 2));
    raw[2048 + 3] = 0x5a;
    chip().store_page(chip_page(50, 2), raw.data());

    EXPECT_EQ(nand_mark_bad_block(50), 0);
    EXPECT_EQ(new_console(), "");
    EXPECT_EQ(spare_of(50, 2)[0], 0x00);
    EXPECT_EQ(spare_of(50, 3)[0], 0x00);
    EXPECT_EQ(spare_of(50, 2)[3], 0x5a);
    EXPECT_EQ(spare_of(50, 0)[0], 0xff);
    EXPECT_EQ(spare_of(50, 1)[0], 0xff);
    EXPECT_EQ(_nand_is_bad_block(50), NAND_BB_LATE);
    // No table in use: the table is not touched.
    EXPECT_EQ(nand_isbad_bbt(50), NAND_BB_GOOD);
}

TEST_F(BbtTest, MarkingOnSmallPagesSetsByteFive)
{
    boot(bbt_board("hy27us08121b"));
    BBT_EXIST = 0;
    EXPECT_EQ(nand_mark_bad_block(50), 0);
    EXPECT_EQ(spare_of(50, 2)[5], 0x00);
    EXPECT_EQ(spare_of(50, 3)[5], 0x00);
    EXPECT_EQ(spare_of(50, 2)[0], 0xff);
    EXPECT_EQ(_nand_is_bad_block(50), NAND_BB_LATE);
}

TEST_F(BbtTest, MarkingWithATableRecordsTheBlockWornInBothCopies)
{
    boot();
    ASSERT_EQ(nand_scan_bbt(), 0);
    new_console();
    EXPECT_EQ(nand_mark_bad_block(50), 0);
    EXPECT_EQ(new_console(), "");
    EXPECT_EQ(nand_isbad_bbt(50), NAND_BB_LATE);
    EXPECT_EQ(_nand_is_bad_block(50), NAND_BB_LATE);
    for (uint32_t block : {1023u, 1022u}) {
        const FlashTable t = flash_table(block);
        EXPECT_EQ(t.version, 2);
        EXPECT_EQ(t.table, ram_table()) << "block " << block;
    }
}

TEST_F(BbtTest, MarkingStopsAtAFailedSpareProgramOfPageTwo)
{
    sim::BoardConfig config = bbt_board();
    config.nand.faults.push_back(sim::NandFault::program_fail(60, 2));
    boot(config);
    ASSERT_EQ(nand_scan_bbt(), 0);
    new_console();

    EXPECT_LT(nand_mark_bad_block(60), 0);
    EXPECT_EQ(new_console(), "mark bad block failed >> write spare data error.\r\n");
    EXPECT_EQ(programs_of(60, 3), 0u);  // page 3 untouched
    EXPECT_EQ(nand_isbad_bbt(60), NAND_BB_GOOD);
    EXPECT_EQ(bbt_main_descr.version, 1);  // no table update
}

TEST_F(BbtTest, MarkingOfAChipThatIgnoresSparePrograms)
{
    sim::BoardConfig config = bbt_board();
    config.nand.faults.push_back(sim::NandFault::spare_program_ignored(61));
    boot(config);
    BBT_EXIST = 0;
    EXPECT_EQ(nand_mark_bad_block(61), -1);
    EXPECT_EQ(new_console(), "mark bad block failed >> verify failed at block 61\r\n");
    EXPECT_EQ(_nand_is_bad_block(61), NAND_BB_GOOD);
}

}  // namespace
