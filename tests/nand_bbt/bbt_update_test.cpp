// Changing the table after the rebuild (updates, versions, the erase that
// nests a table write into a table write) and finding and loading existing
// flash copies.
#include <cstring>

#include "bbt_fixture.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"

namespace {

using ::testing::HasSubstr;

class BbtUpdate : public BbtTest {
protected:
    void SetUp() override
    {
        boot();
        ASSERT_EQ(nand_scan_bbt(), 0);
        new_console();
    }
    // Both flash copies hold the RAM table with the descriptors' version.
    void expect_copies_current()
    {
        const FlashTable main = flash_table(static_cast<uint32_t>(bbt_main_descr.block));
        const FlashTable mirror = flash_table(static_cast<uint32_t>(bbt_mirror_descr.block));
        EXPECT_EQ(main.signature, "Bbt0");
        EXPECT_EQ(mirror.signature, "1tbB");
        EXPECT_EQ(main.version, bbt_main_descr.version);
        EXPECT_EQ(mirror.version, bbt_mirror_descr.version);
        EXPECT_EQ(bbt_main_descr.version, bbt_mirror_descr.version);
        EXPECT_EQ(main.table, ram_table());
        EXPECT_EQ(mirror.table, ram_table());
    }
};

TEST_F(BbtUpdate, UpdatesSetCodesAndRewriteBothCopies)
{
    struct Step {
        uint32_t bad, good, flags;
        uint32_t block;
        int answer;
    };
    const Step steps[] = {
        {17, 0, 2, 17, NAND_BB_LATE},    // worn
        {0, 17, 0, 17, NAND_BB_GOOD},    // good again
        {0, 0, 2, 0, NAND_BB_LATE},      // block 0 worn
        {33, 0, 0, 33, NAND_BB_INITIAL}, // any nonzero bad without flag 2: factory bad
        {0, 33, 0, 33, NAND_BB_GOOD},
    };
    uint8_t version = 1;
    for (const Step& s : steps) {
        EXPECT_EQ(nand_update_bbt(s.bad, s.good, s.flags), 0);
        version++;
        EXPECT_EQ(nand_isbad_bbt(s.block), s.answer) << s.bad << "," << s.good << "," << s.flags;
        EXPECT_EQ(bbt_main_descr.version, version);
        expect_copies_current();
    }
    EXPECT_EQ(new_console(), "");
}

TEST_F(BbtUpdate, WornMarkOverCodeTwoMakesItFactoryBad)
{
    bbt[40 / 4] |= 2u << (2 * (40 % 4));  // code 2
    EXPECT_EQ(nand_isbad_bbt(40), NAND_BB_LATE);
    EXPECT_EQ(nand_update_bbt(40, 0, 2), 0);
    EXPECT_EQ(nand_isbad_bbt(40), NAND_BB_INITIAL);
    expect_copies_current();
}

TEST_F(BbtUpdate, VersionsCountUpdatesAndWrap)
{
    nand_update_bbt(0, 17, 0);
    nand_update_bbt(0, 17, 0);
    EXPECT_EQ(bbt_main_descr.version, 3);
    EXPECT_EQ(bbt_mirror_descr.version, 3);
    for (int i = 0; i < 255; i++)
        ASSERT_EQ(nand_update_bbt(0, 17, 0), 0);
    EXPECT_EQ(bbt_main_descr.version, 2);
    EXPECT_EQ(bbt_mirror_descr.version, 2);
    expect_copies_current();
}

TEST_F(BbtUpdate, BlocksOutsideTheTable)
{
    // Beyond the first chip but inside the RAM table: kept in RAM only.
    EXPECT_EQ(nand_isbad_bbt(1024), NAND_BB_GOOD);
    EXPECT_EQ(nand_isbad_bbt(8191), NAND_BB_GOOD);
    EXPECT_EQ(nand_update_bbt(5000, 0, 2), 0);
    EXPECT_EQ(nand_isbad_bbt(5000), NAND_BB_LATE);
    expect_copies_current();  // the flash copies end at block 1023

    // Past the RAM table: always good, no entry changes, but the versions
    // and the writes still happen.
    const std::vector<uint8_t> before(bbt, bbt + BBT_SIZE);
    EXPECT_EQ(nand_update_bbt(8192, 0, 2), 0);
    EXPECT_EQ(nand_update_bbt(0, 9000, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(bbt, bbt + BBT_SIZE), before);
    EXPECT_EQ(nand_isbad_bbt(8192), NAND_BB_GOOD);
    EXPECT_EQ(nand_isbad_bbt(0xffffffffu), NAND_BB_GOOD);
    EXPECT_EQ(bbt_main_descr.version, 4);
    expect_copies_current();
}

TEST_F(BbtUpdate, ShowListsEveryBadBlockOfTheFirstChip)
{
    nand_update_bbt(5, 0, 0);
    nand_update_bbt(300, 0, 2);
    nand_update_bbt(2000, 0, 2);  // beyond the chip: not listed
    new_console();
    EXPECT_EQ(nand_show_bbt(), 0);
    EXPECT_EQ(new_console(), "Bad block found at 5\r\nBad block found at 300\r\n");
}

// An erased table block reads as an all-good table, so that is what the
// erase of both copies must leave; the RAM table stays as it was.
TEST_F(BbtUpdate, EraseOfBothCopies)
{
    nand_update_bbt(300, 0, 2);
    new_console();
    EXPECT_EQ(nand_erase_bbt(), 0);
    EXPECT_EQ(new_console(), "Erase BBT done!\n\r");
    EXPECT_TRUE(chip().is_erased(chip_page(1023, 0)));
    EXPECT_TRUE(chip().is_erased(chip_page(1022, 0)));
    EXPECT_EQ(BBT_EXIST, 1);
    EXPECT_EQ(nand_isbad_bbt(300), NAND_BB_LATE);
}

// The erase inside a table write turns a block that the table holds as bad
// into a good one and would rewrite both tables from inside the write.
// Whatever the order, both copies must end up holding the final RAM table
// and the current version, and no page may be programmed twice between
// erases (the model reports that as a board error; the count shows it too).
class NestedErase : public BbtTest {
protected:
    void expect_consistent(uint8_t version)
    {
        for (uint32_t block : {static_cast<uint32_t>(bbt_main_descr.block),
                               static_cast<uint32_t>(bbt_mirror_descr.block)}) {
            const FlashTable t = flash_table(block);
            EXPECT_EQ(t.version, version) << block;
            EXPECT_EQ(t.table, ram_table()) << block;
            EXPECT_EQ(programs_of(block, 0), 2u) << block;
        }
        EXPECT_EQ(bbt_main_descr.version, version);
        EXPECT_EQ(bbt_mirror_descr.version, version);
        EXPECT_EQ(flash_table(static_cast<uint32_t>(bbt_main_descr.block)).signature, "Bbt0");
        EXPECT_EQ(flash_table(static_cast<uint32_t>(bbt_mirror_descr.block)).signature, "1tbB");
    }
};

TEST_F(NestedErase, WornBlocksTheRebuildPlacedTablesInTurnGood)
{
    boot();
    set_marker(1023, 2);
    set_marker(1022, 3);
    ASSERT_EQ(nand_scan_bbt(), 0);
    ASSERT_EQ(bbt_main_descr.block, 1023);
    ASSERT_EQ(bbt_mirror_descr.block, 1022);
    // The rebuild itself never touches the table from its erases.
    EXPECT_EQ(nand_isbad_bbt(1023), NAND_BB_LATE);
    EXPECT_EQ(nand_isbad_bbt(1022), NAND_BB_LATE);
    expect_consistent(1);
    new_console();

    EXPECT_EQ(nand_mark_bad_block(500), 0);
    EXPECT_EQ(new_console(), "");
    EXPECT_EQ(nand_isbad_bbt(500), NAND_BB_LATE);
    EXPECT_EQ(nand_isbad_bbt(1023), NAND_BB_GOOD);
    EXPECT_EQ(nand_isbad_bbt(1022), NAND_BB_GOOD);
    expect_consistent(2);
}

TEST_F(NestedErase, MarkingTheMirrorsBlockWorn)
{
    boot();
    ASSERT_EQ(nand_scan_bbt(), 0);
    new_console();
    // The programming core marks the mirror's block: the marking goes into
    // the table, and the mirror's own write erases the block again.
    EXPECT_EQ(nand_mark_bad_block(1022), 0);
    EXPECT_EQ(new_console(), "");
    EXPECT_EQ(nand_isbad_bbt(1022), NAND_BB_GOOD);
    EXPECT_EQ(_nand_is_bad_block(1022), NAND_BB_GOOD);
    expect_consistent(2);
}

TEST_F(NestedErase, MarkingTheMainBlockWorn)
{
    boot();
    ASSERT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(nand_update_bbt(1023, 0, 2), 0);
    EXPECT_EQ(nand_isbad_bbt(1023), NAND_BB_GOOD);
    expect_consistent(2);
}

TEST_F(NestedErase, EraseOfCopiesInWornBlocksDoesNotWriteThemBack)
{
    boot();
    set_marker(1023, 2);
    ASSERT_EQ(nand_scan_bbt(), 0);
    ASSERT_EQ(nand_isbad_bbt(1023), NAND_BB_LATE);
    EXPECT_EQ(nand_erase_bbt(), 0);
    EXPECT_TRUE(chip().is_erased(chip_page(1023, 0)));
    EXPECT_TRUE(chip().is_erased(chip_page(1022, 0)));
    EXPECT_EQ(nand_isbad_bbt(1023), NAND_BB_LATE);
}

// ---------------------------------------------------------------------------
// Search and load
// ---------------------------------------------------------------------------

TEST_F(BbtTest, NoTablesInFlash)
{
    boot();
    EXPECT_EQ(BBT_EXIST, -1);
    EXPECT_EQ(nand_has_bbt(), 0);
    EXPECT_EQ(BBT_EXIST, 0);
    EXPECT_EQ(new_console(), "");
    // Decided once: the next question costs no flash access.
    const auto t0 = board().clock.now();
    EXPECT_EQ(nand_has_bbt(), 0);
    EXPECT_EQ(board().clock.now(), t0);
    EXPECT_TRUE(chip().is_erased(chip_page(1023, 0)));  // nothing rebuilt
}

TEST_F(BbtTest, EqualVersionsLoadTheMainCopyAndWriteNothing)
{
    boot(bbt_board("", {{1023, 0}, {8, 1}}));
    set_marker(77, 3);
    ASSERT_EQ(nand_scan_bbt(), 0);
    const std::vector<uint8_t> built = ram_table();
    const unsigned programs = programs_of(1022, 0);

    forget_tables();
    new_console();
    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(BBT_EXIST, 1);
    EXPECT_EQ(new_console(), "");
    EXPECT_EQ(bbt_main_descr.block, 1022);  // found below the marked last block
    EXPECT_EQ(bbt_mirror_descr.block, 1021);
    EXPECT_EQ(bbt_main_descr.version, 1);
    EXPECT_EQ(ram_table(), built);
    EXPECT_EQ(nand_isbad_bbt(8), NAND_BB_INITIAL);
    EXPECT_EQ(nand_isbad_bbt(77), NAND_BB_LATE);
    EXPECT_EQ(programs_of(1022, 0), programs);  // not rewritten
}

TEST_F(BbtTest, DifferentVersionsTheMainCopyWins)
{
    boot();
    ASSERT_EQ(nand_scan_bbt(), 0);
    // Main copy: version 5 with block 17 worn; mirror: version 7 with 18.
    std::memset(bbt, 0, sizeof bbt);
    bbt[17 / 4] = 1u << (2 * (17 % 4));
    bbt_main_descr.version = 5;
    ASSERT_EQ(write_bbt(&bbt_main_descr, &bbt_mirror_descr), 0);
    std::memset(bbt, 0, sizeof bbt);
    bbt[18 / 4] = 1u << (2 * (18 % 4));
    bbt_mirror_descr.version = 7;
    ASSERT_EQ(write_bbt(&bbt_mirror_descr, &bbt_main_descr), 0);

    forget_tables();
    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(nand_isbad_bbt(17), NAND_BB_LATE);
    EXPECT_EQ(nand_isbad_bbt(18), NAND_BB_GOOD);
    EXPECT_EQ(bbt_main_descr.version, 5);
    EXPECT_EQ(bbt_mirror_descr.version, 5);
    const FlashTable mirror = flash_table(1022);
    EXPECT_EQ(mirror.version, 5);
    EXPECT_EQ(mirror.table, ram_table());
}

struct OneCopyCase {
    const char* name;
    uint32_t erased;   // the copy that is gone
    uint32_t written;  // where the missing copy is written again
    const char* signature;
};

class OneCopyLeft : public BbtTest, public ::testing::WithParamInterface<OneCopyCase> {};

TEST_P(OneCopyLeft, TheMissingCopyIsWrittenWithTheOthersVersion)
{
    boot();
    ASSERT_EQ(nand_scan_bbt(), 0);
    ASSERT_EQ(nand_update_bbt(300, 0, 2), 0);  // version 2, block 300 worn
    chip().erase_block(GetParam().erased);

    forget_tables();
    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(nand_isbad_bbt(300), NAND_BB_LATE);
    const FlashTable t = flash_table(GetParam().written);
    EXPECT_EQ(t.signature, GetParam().signature);
    EXPECT_EQ(t.version, 2);
    EXPECT_EQ(t.table, ram_table());
    EXPECT_EQ(bbt_main_descr.version, 2);
    EXPECT_EQ(bbt_mirror_descr.version, 2);
}

INSTANTIATE_TEST_SUITE_P(Copies, OneCopyLeft,
                         ::testing::Values(OneCopyCase{"main_gone", 1023, 1023, "Bbt0"},
                                           OneCopyCase{"mirror_gone", 1022, 1022, "1tbB"}),
                         [](const ::testing::TestParamInfo<OneCopyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(BbtTest, UnreadableSpareEndsTheSearch)
{
    boot();
    ASSERT_EQ(nand_scan_bbt(), 0);
    forget_tables();
    // The mirror's block cannot be read once: the main copy is found, the
    // mirror's search stops there, and the mirror is written again.
    board().flash_io.add_fault(sim::NandFault::dma_error(1022, 0, true));
    new_console();
    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(new_console(), "read spare failed. <block 1022, page 0 >\r\n");
    EXPECT_EQ(bbt_mirror_descr.block, 1022);
    EXPECT_EQ(flash_table(1022).signature, "1tbB");
}

// A copy that is found but cannot be read (two flipped data bits in its
// page, which the ECC check refuses) is not used: the other copy is, and
// when neither reads the markers rebuild the table. Either way both copies
// end up holding the true table: block 8 factory bad, every other good.
struct UnreadableCase {
    const char* name;
    bool newer_main;       // the main copy is written again with version 5 first
    bool main_unreadable;  // the copies found and damaged
    bool mirror_unreadable;
    bool mirror_gone;
    uint8_t version;  // both copies' version afterwards
    bool rebuilt;     // "Scanning device for bad blocks"
};

void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadableCopy : public BbtTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableCopy, IsNotUsed)
{
    const UnreadableCase& c = GetParam();
    boot(bbt_board("", {{8, 1}}));
    ASSERT_EQ(nand_scan_bbt(), 0);
    const std::vector<uint8_t> truth = ram_table();
    if (c.newer_main) {
        // A newer main copy that calls block 8 good.
        std::memset(bbt, 0, sizeof bbt);
        bbt_main_descr.version = 5;
        ASSERT_EQ(write_bbt(&bbt_main_descr, &bbt_mirror_descr), 0);
    }
    for (uint32_t block : {1023u, 1022u}) {
        if (block == 1023 ? c.main_unreadable : c.mirror_unreadable) {
            chip().flip_bit(chip_page(block, 0), 5, 0);
            chip().flip_bit(chip_page(block, 0), 9, 0);
        }
    }
    if (c.mirror_gone)
        chip().erase_block(1022);

    forget_tables();
    bbt[10] = 0x55;  // what RAM held before: never the answer
    new_console();
    EXPECT_EQ(nand_has_bbt(), 1);
    const std::string out = new_console();
    if (c.main_unreadable) {
        EXPECT_THAT(out, HasSubstr("read failed. <block 1023, page 0 >\r\n"));
    }
    EXPECT_EQ(out.find("Scanning device for bad blocks") != std::string::npos, c.rebuilt) << out;
    EXPECT_EQ(ram_table(), truth);
    EXPECT_EQ(nand_isbad_bbt(8), NAND_BB_INITIAL);
    for (uint32_t block : {1023u, 1022u}) {
        const FlashTable t = flash_table(block);
        EXPECT_EQ(t.signature, block == 1023 ? "Bbt0" : "1tbB");
        EXPECT_EQ(t.version, c.version) << block;
        EXPECT_EQ(t.table, truth) << block;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, UnreadableCopy,
    ::testing::Values(UnreadableCase{"main_same_version", false, true, false, false, 1, false},
                      UnreadableCase{"newer_main", true, true, false, false, 1, false},
                      UnreadableCase{"only_main_left", false, true, false, true, 1, true},
                      UnreadableCase{"both", false, true, true, false, 1, true}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// A copy is found but the missing one cannot be written: no table is in use,
// and the question is not asked of the flash again.
TEST_F(BbtTest, FoundCopyThatCannotBeCompletedIsNotUsed)
{
    std::vector<sim::NandBadBlock> bad;
    for (uint32_t b = 896; b < 1023; b++)
        bad.push_back({b, 0});
    boot(bbt_board("", bad));
    EXPECT_EQ(nand_scan_bbt(), -1);  // main in 1023, no room for the mirror
    ASSERT_EQ(bbt_main_descr.block, 1023);

    forget_tables();
    new_console();
    EXPECT_EQ(nand_has_bbt(), 0);
    EXPECT_EQ(BBT_EXIST, 0);
    EXPECT_EQ(new_console(), "No space left to write bad block table\n");
    // Without a table the markers answer.
    EXPECT_EQ(nand_is_bad_block(900), NAND_BB_INITIAL);
}

}  // namespace
