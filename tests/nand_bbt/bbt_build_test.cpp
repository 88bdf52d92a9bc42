// Building the bad block table from the markers and writing both flash
// copies: contents, placement, console, and what a failing write leaves.
#include <cstring>

#include "bbt_fixture.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/programmer/partition.h"

namespace {

using ::testing::HasSubstr;

std::vector<uint8_t> ff(size_t n) { return std::vector<uint8_t>(n, 0xff); }

TEST_F(BbtTest, RebuildOfACleanDeviceWritesBothCopiesAtTheChipEnd)
{
    boot();
    ASSERT_EQ(flnand.blocks_per_bank, 1024u);
    EXPECT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(new_console(), "Scanning device for bad blocks\r\n");
    EXPECT_EQ(BBT_EXIST, 1);
    EXPECT_EQ(bbt_main_descr.block, 1023);
    EXPECT_EQ(bbt_mirror_descr.block, 1022);
    EXPECT_EQ(bbt_main_descr.version, 1);
    EXPECT_EQ(bbt_mirror_descr.version, 1);

    // The complement of an all-good table is all 0xff, like an erased page;
    // only the spare tells a table page from an erased one.
    for (uint32_t block : {1023u, 1022u}) {
        EXPECT_EQ(main_of(block, 0), ff(2048)) << block;
        const std::vector<uint8_t> spare = spare_of(block, 0);
        std::vector<uint8_t> expected = ff(64);
        std::memcpy(&expected[1], block == 1023 ? "Bbt0" : "1tbB", 4);
        expected[13] = 1;
        // ECC bytes of the all-0xff page are 0xff too (the complement of a
        // zero code), so the whole spare is known.
        EXPECT_EQ(spare, expected) << block;
        EXPECT_EQ(programs_of(block, 0), 2u);  // main, then spare
        for (uint32_t page = 1; page < 64; page++)
            EXPECT_TRUE(chip().is_erased(chip_page(block, page))) << block << "/" << page;
    }
    for (uint32_t b = 0; b < 1024; b++)
        ASSERT_EQ(nand_isbad_bbt(b), NAND_BB_GOOD) << b;
}

TEST_F(BbtTest, RebuildRecordsFactoryAndWornBlocks)
{
    boot(bbt_board("", {{5, 1}, {700, 0}, {1023, 0}}));
    set_marker(100, 2);
    set_marker(101, 3);
    EXPECT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(new_console(),
              "Scanning device for bad blocks\r\n"
              "Initial bad block found at 5\r\n"
              "Late developed bad block found at 100\r\n"
              "Late developed bad block found at 101\r\n"
              "Initial bad block found at 700\r\n"
              "Initial bad block found at 1023\r\n");

    EXPECT_EQ(nand_isbad_bbt(5), NAND_BB_INITIAL);
    EXPECT_EQ(nand_isbad_bbt(100), NAND_BB_LATE);
    EXPECT_EQ(nand_isbad_bbt(101), NAND_BB_LATE);
    EXPECT_EQ(nand_isbad_bbt(700), NAND_BB_INITIAL);
    EXPECT_EQ(nand_isbad_bbt(1023), NAND_BB_INITIAL);
    EXPECT_EQ(nand_isbad_bbt(6), NAND_BB_GOOD);
    // Codes in RAM: factory 3, worn 1.
    EXPECT_EQ(bbt[5 / 4] >> (2 * (5 % 4)) & 3, 3);
    EXPECT_EQ(bbt[100 / 4] >> (2 * (100 % 4)) & 3, 1);

    // A factory-bad last block moves both copies one block down.
    EXPECT_EQ(bbt_main_descr.block, 1022);
    EXPECT_EQ(bbt_mirror_descr.block, 1021);
    for (uint32_t block : {1022u, 1021u}) {
        const FlashTable t = flash_table(block);
        EXPECT_EQ(t.signature, block == 1022 ? "Bbt0" : "1tbB");
        EXPECT_EQ(t.version, 1);
        EXPECT_EQ(t.table, ram_table());
        // In flash: factory bad 00, worn 10, good 11.
        const std::vector<uint8_t> m = main_of(block, 0);
        EXPECT_EQ((m[5 / 4] >> (2 * (5 % 4))) & 3, 0);
        EXPECT_EQ((m[100 / 4] >> (2 * (100 % 4))) & 3, 2);
        EXPECT_EQ(m[1024 / 4], 0xff);  // beyond the table
    }
}

struct PlacementCase {
    std::vector<uint32_t> factory_bad;
    std::vector<uint32_t> worn;  // page-2 marker
    int32_t main;
    int32_t mirror;
};

class Placement : public BbtTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, CopiesTakeTheHighestBlocksThatAreNotFactoryBad)
{
    std::vector<sim::NandBadBlock> bad;
    for (uint32_t b : GetParam().factory_bad)
        bad.push_back({b, 0});
    boot(bbt_board("", bad));
    for (uint32_t b : GetParam().worn)
        set_marker(b, 2);
    EXPECT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(bbt_main_descr.block, GetParam().main);
    EXPECT_EQ(bbt_mirror_descr.block, GetParam().mirror);
    EXPECT_EQ(flash_table(GetParam().main).signature, "Bbt0");
    EXPECT_EQ(flash_table(GetParam().mirror).signature, "1tbB");
    // A worn block that takes a copy has its markers erased.
    for (uint32_t b : GetParam().worn) {
        if (static_cast<int32_t>(b) == GetParam().main || static_cast<int32_t>(b) == GetParam().mirror) {
            EXPECT_EQ(_nand_is_bad_block(b), NAND_BB_GOOD);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ChipEnd, Placement,
    ::testing::Values(PlacementCase{{}, {}, 1023, 1022},
                      PlacementCase{{1022}, {}, 1023, 1021},
                      PlacementCase{{1023, 1022}, {}, 1021, 1020},
                      PlacementCase{{1023, 1021}, {}, 1022, 1020},
                      // worn blocks may hold a table
                      PlacementCase{{}, {1023}, 1023, 1022},
                      PlacementCase{{1023}, {1022, 1021}, 1022, 1021}));

TEST_F(BbtTest, NoUsableBlockNearTheChipEnd)
{
    // 127 factory-bad blocks at the end: the main copy takes the 128th
    // block, the mirror finds nothing else within the 128-block window.
    std::vector<sim::NandBadBlock> bad;
    for (uint32_t b = 897; b < 1024; b++)
        bad.push_back({b, 0});
    boot(bbt_board("", bad));
    EXPECT_EQ(nand_scan_bbt(), -1);
    EXPECT_EQ(bbt_main_descr.block, 896);
    EXPECT_EQ(bbt_mirror_descr.block, -1);
    EXPECT_THAT(console(), HasSubstr("Initial bad block found at 1023\r\nNo space left to write bad block table\n"));
    EXPECT_EQ(console().substr(console().size() - 39), "No space left to write bad block table\n");
    EXPECT_EQ(BBT_EXIST, 1);  // the RAM table is in use all the same
    EXPECT_EQ(nand_isbad_bbt(1000), NAND_BB_INITIAL);
}

TEST_F(BbtTest, NoCopyAtAllWhenTheWholeWindowIsFactoryBad)
{
    std::vector<sim::NandBadBlock> bad;
    for (uint32_t b = 896; b < 1024; b++)
        bad.push_back({b, 1});
    boot(bbt_board("", bad));
    EXPECT_EQ(nand_scan_bbt(), -1);
    EXPECT_EQ(bbt_main_descr.block, -1);
    EXPECT_EQ(bbt_mirror_descr.block, -1);
    // The main write failed, so the mirror is not tried: one line only.
    const std::string out = console();
    EXPECT_EQ(out.find("No space left"), out.rfind("No space left"));
    EXPECT_EQ(BBT_EXIST, 1);
}

// A table write that fails at one of its steps: its message with the block,
// the error line, a negative result; the main copy's failure skips the
// mirror, and the descriptor keeps no block.
struct WriteFailureCase {
    const char* name;
    sim::NandFault fault;
    const char* message;
    // The part, and the blocks its copies would take; the default part
    // keeps its table in one page, st01gw3a (512-byte pages, 8192 blocks)
    // in four.
    const char* chip = "";
    uint32_t mirror = 1022;
    uint32_t untouched_page = 1;  // the failed write never reached it
};

void PrintTo(const WriteFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class WriteFailure : public BbtTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailure, MainCopyFailureIsReportedAndSkipsTheMirror)
{
    const WriteFailureCase& c = GetParam();
    sim::BoardConfig config = bbt_board(c.chip);
    config.nand.faults.push_back(c.fault);
    boot(config);
    EXPECT_LT(nand_scan_bbt(), 0);
    EXPECT_EQ(new_console(), std::string("Scanning device for bad blocks\r\n") + c.message +
                                 "nand_bbt: Error while writing bad block table.\n");
    EXPECT_EQ(bbt_main_descr.block, -1);
    EXPECT_EQ(bbt_mirror_descr.block, -1);
    EXPECT_TRUE(chip().is_erased(chip_page(c.mirror, 0)));  // mirror never written
    EXPECT_TRUE(chip().is_erased(chip_page(c.mirror + 1, c.untouched_page)));
    EXPECT_EQ(BBT_EXIST, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WriteFailure,
    ::testing::Values(
        WriteFailureCase{"program", sim::NandFault::program_fail(1023, 0), "program failed. <block 1023, page 0 >\r\n"},
        // a flipped data bit: the ECC check rejects the read-back
        WriteFailureCase{"data_flip", sim::NandFault::bit_flip(1023, 0, sim::NandArea::main, 100, 3),
                         "read failed. <block 1023, page 0 >\r\n"},
        // the version byte (spare byte 13, a free range) comes back wrong
        WriteFailureCase{"version_flip", sim::NandFault::bit_flip(1023, 0, sim::NandArea::spare, 13, 0),
                         "oob check failed. <block 1023, page 0 >\r\n"},
        WriteFailureCase{"spare_ignored", sim::NandFault::spare_program_ignored(1023),
                         "oob check failed. <block 1023, page 0 >\r\n"},
        // A table of several pages is written and checked a page at a time;
        // the failure line names the page that failed, and no later page is
        // programmed.
        WriteFailureCase{"later_page_program", sim::NandFault::program_fail(8191, 2),
                         "program failed. <block 8191, page 2 >\r\n", "st01gw3a", 8190, 3},
        WriteFailureCase{"later_page_data_flip", sim::NandFault::bit_flip(8191, 1, sim::NandArea::main, 100, 3),
                         "read failed. <block 8191, page 1 >\r\n", "st01gw3a", 8190, 2}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& info) { return std::string(info.param.name); });

TEST_F(BbtTest, EraseFailureMarksTheBlockWornAndKeepsThePosition)
{
    boot();
    ASSERT_EQ(nand_scan_bbt(), 0);
    new_console();
    board().flash_io.add_fault(sim::NandFault::erase_fail(1023));
    EXPECT_LT(nand_update_bbt(0, 17, 0), 0);
    EXPECT_EQ(new_console(), "erase failed. <block 1023>\r\nnand_bbt: Error while writing bad block table.\n");
    EXPECT_EQ(nand_isbad_bbt(1023), NAND_BB_LATE);
    EXPECT_EQ(bbt_main_descr.block, 1023);
    // The mirror is not written in that update: it keeps version 1.
    EXPECT_EQ(flash_table(1022).version, 1);

    // Once the block erases again, the next update finds it worn in the
    // table, records it good and leaves both copies current, each page 0
    // programmed once for its main area and once for its spare.
    board().flash_io.clear_faults();
    EXPECT_EQ(nand_update_bbt(0, 17, 0), 0);
    EXPECT_EQ(new_console(), "");
    EXPECT_EQ(nand_isbad_bbt(1023), NAND_BB_GOOD);
    for (uint32_t block : {1023u, 1022u}) {
        const FlashTable t = flash_table(block);
        EXPECT_EQ(t.version, 3);
        EXPECT_EQ(t.table, ram_table());
        EXPECT_EQ(programs_of(block, 0), 2u);
    }
}

// Differences that the spare verification must not count: the marker byte
// and the stored ECC code are not free bytes.
struct BenignFlipCase {
    const char* name;
    sim::NandArea area;
    uint32_t offset;
};

class BenignSpareFlip : public BbtTest, public ::testing::WithParamInterface<BenignFlipCase> {};

TEST_P(BenignSpareFlip, TableWriteStillSucceeds)
{
    sim::BoardConfig config = bbt_board();
    config.nand.faults.push_back(sim::NandFault::bit_flip(1023, 0, GetParam().area, GetParam().offset, 2));
    boot(config);
    EXPECT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(new_console(), "Scanning device for bad blocks\r\n");
    EXPECT_EQ(bbt_main_descr.block, 1023);
    EXPECT_EQ(flash_table(1023).signature, "Bbt0");
}

INSTANTIATE_TEST_SUITE_P(Bytes, BenignSpareFlip,
                         ::testing::Values(BenignFlipCase{"marker", sim::NandArea::spare, 0},
                                           BenignFlipCase{"ecc_sector0", sim::NandArea::spare, 9},
                                           BenignFlipCase{"unused", sim::NandArea::spare, 11},
                                           BenignFlipCase{"stored_code", sim::NandArea::ecc, 7}),
                         [](const ::testing::TestParamInfo<BenignFlipCase>& info) {
                             return std::string(info.param.name);
                         });

// 512-byte pages with 4096 blocks: a page holds 2048 blocks, so the table
// runs on into page 1 and still reaches every block of the chip.
TEST_F(BbtTest, LargeSmallPageChipKeepsTheWholeTable)
{
    boot(bbt_board("hy27us08121b", {{3000, 0}}));
    ASSERT_EQ(flnand.main_size, 512u);
    ASSERT_EQ(flnand.blocks_per_bank, 4096u);
    EXPECT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(bbt_main_descr.block, 4095);
    EXPECT_EQ(bbt_mirror_descr.block, 4094);
    for (uint32_t block : {4095u, 4094u}) {
        const FlashTable t = flash_table(block);
        EXPECT_EQ(t.version, 1);
        EXPECT_EQ(t.table, ram_table());
        EXPECT_EQ((main_of(block, 1)[3000 / 4 - 512] >> (2 * (3000 % 4))) & 3, 0);
        EXPECT_TRUE(chip().is_erased(chip_page(block, 2)));
    }
    forget_tables();
    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(nand_isbad_bbt(3000), NAND_BB_INITIAL);
}

// Each page of a multi-page table may carry one flipped bit of its stored
// code, which the read-side check accepts page by page: both copies are
// written, and a later search loads the main copy without a failed read.
TEST_F(BbtTest, TablePagesEachWithAStoredCodeFlipAreCheckedPageByPage)
{
    sim::BoardConfig config = bbt_board("st01gw3a", {{5000, 0}});
    config.nand.faults.push_back(sim::NandFault::bit_flip(8191, 1, sim::NandArea::ecc, 0, 0));
    config.nand.faults.push_back(sim::NandFault::bit_flip(8191, 3, sim::NandArea::ecc, 1, 2));
    boot(config);
    ASSERT_EQ(flnand.blocks_per_bank, 8192u);
    EXPECT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(new_console(), "Scanning device for bad blocks\r\nInitial bad block found at 5000\r\n");
    for (uint32_t block : {8191u, 8190u}) {
        const FlashTable t = flash_table(block);
        EXPECT_EQ(t.signature, block == 8191 ? "Bbt0" : "1tbB");
        EXPECT_EQ(t.table, ram_table());
    }
    // The flips landed in the stored codes of pages 1 and 3 of the main copy.
    EXPECT_EQ(spare_of(8191, 1)[6], 0xfe);
    EXPECT_EQ(spare_of(8191, 3)[7], 0xfb);

    const unsigned programs = programs_of(8191, 0);
    forget_tables();
    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(new_console(), "");
    EXPECT_EQ(nand_isbad_bbt(5000), NAND_BB_INITIAL);
    EXPECT_EQ(programs_of(8191, 0), programs);  // loaded, not written again
}

// A copy placed after bring-up (its write failed there) takes no block that
// an image partition covers: by then those blocks may hold data this run
// has written and verified, and placing the copy erases its block.
struct LatePlacementCase {
    const char* name;
    uint32_t first, count;  // pri's range
    int32_t main, mirror;   // where the copies land; -1: nowhere
};

void PrintTo(const LatePlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class LatePlacement : public BbtTest, public ::testing::WithParamInterface<LatePlacementCase> {};

TEST_P(LatePlacement, TakesNoBlockOfAnImagePartition)
{
    const LatePlacementCase& c = GetParam();
    sim::BoardConfig config = bbt_board();
    config.nand.faults.push_back(sim::NandFault::program_fail(1023, 0, true));
    boot(config);
    ASSERT_LT(nand_scan_bbt(), 0);  // neither copy placed
    ASSERT_EQ(bbt_main_descr.block, -1);
    flnand.sblk[PART_ID_PRI] = c.first;
    flnand.nblk[PART_ID_PRI] = c.count;
    // Data that the partition holds in the window's blocks (spare erased:
    // no marker set).
    std::vector<uint8_t> data(2048 + 64, 0xff);
    std::fill(data.begin(), data.begin() + 2048, 0x5a);
    for (uint32_t b = 1000; b < 1024; b++)
        chip().store_page(chip_page(b, 0), data.data());
    new_console();

    const int r = nand_update_bbt(300, 0, 2);
    EXPECT_EQ(bbt_main_descr.block, c.main);
    EXPECT_EQ(bbt_mirror_descr.block, c.mirror);
    if (c.main < 0) {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(new_console(), "No space left to write bad block table\n");
    } else {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(flash_table(static_cast<uint32_t>(c.main)).signature, "Bbt0");
        EXPECT_EQ(flash_table(static_cast<uint32_t>(c.mirror)).signature, "1tbB");
        EXPECT_EQ(flash_table(static_cast<uint32_t>(c.main)).table, ram_table());
    }
    for (uint32_t b = 1000; b < 1024; b++) {
        if (b >= c.first && b < c.first + c.count) {
            EXPECT_EQ(chip().page(chip_page(b, 0)), data) << "block " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, LatePlacement,
    ::testing::Values(LatePlacementCase{"below_the_window", 7, 160, 1023, 1022},
                      LatePlacementCase{"up_to_the_chip_end", 1010, 14, 1009, 1008},
                      LatePlacementCase{"over_the_whole_window", 700, 324, -1, -1}),
    [](const ::testing::TestParamInfo<LatePlacementCase>& info) { return std::string(info.param.name); });

}  // namespace
