// Partition erase on NAND and on sector media, checked in the flash and in
// the partition table as stored.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/programmer/erase.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/part_table.h"
#include "firmware/sdmmc/sm.h"
#include "tables_fixture.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::vector<uint8_t> kData(64, 0x3c);

class Erase : public TablesTest {
protected:
    // Writes a table whose entries 0..14 all describe an image.
    void write_full_table()
    {
        uint8_t table[4096] = {};
        for (uint32_t id = 0; id < PART_IMAGE_NUM; id++) {
            fw_header_set_word(table + 28 * id, 0, 0x1000 + id);  // crc32
            fw_header_set_word(table + 28 * id, 24, FLPROG_PTB_MAGIC);
        }
        ASSERT_EQ(flprog_set_part_table(table), 0);
    }
    // Entry id of the stored table: {crc32, magic}.
    std::pair<uint32_t, uint32_t> stored_entry(uint32_t id)
    {
        const std::vector<uint8_t> t = block_bytes(ptb_block(), 0, 4096);
        return {le32(&t[28 * id]), le32(&t[28 * id + 24])};
    }
};

TEST_F(Erase, PartitionPassesOverFactoryBadBlockAndClearsItsEntry)
{
    boot(tables_board("", {100}));
    write_full_table();
    const uint32_t first = flnand.sblk[PART_ID_PRI];
    const uint32_t last = first + flnand.nblk[PART_ID_PRI] - 1;
    ASSERT_TRUE(first < 100 && 100 < last);
    for (uint32_t b : {first, 99u, 101u, last})
        put_page(b, 3, kData);
    put_page(last + 1, 0, kData);  // the next partition's
    new_console();

    EXPECT_EQ(flprog_erase_partition(PART_ID_PRI), 0);
    const std::string out = new_console();
    EXPECT_THAT(out, StartsWith("erase pri ... \r\n"));
    EXPECT_THAT(out, HasSubstr("initial bad block. <block 100>\r\nTry next block...\r\n"));
    EXPECT_THAT(out, EndsWith("done\r\n"));
    for (uint32_t b : {first, 99u, 101u, last})
        EXPECT_TRUE(block_erased(b)) << b;
    EXPECT_FALSE(page_erased(last + 1, 0));
    EXPECT_EQ(stored_entry(PART_ID_PRI), std::make_pair(0u, FLPROG_PTB_MAGIC));
    EXPECT_EQ(stored_entry(PART_ID_BLD), std::make_pair(0x1000u + PART_ID_BLD, FLPROG_PTB_MAGIC));
}

TEST_F(Erase, EmptyPartitionStillClearsItsEntry)
{
    boot();
    write_full_table();
    ASSERT_EQ(flnand.nblk[PART_ID_ADD], 0u);
    new_console();
    EXPECT_EQ(flprog_erase_partition(PART_ID_ADD), 0);
    EXPECT_EQ(new_console(), "erase add ... \r\ndone\r\n");
    EXPECT_EQ(stored_entry(PART_ID_ADD), std::make_pair(0u, FLPROG_PTB_MAGIC));
    EXPECT_EQ(stored_entry(PART_ID_ADC), std::make_pair(0x1000u + PART_ID_ADC, FLPROG_PTB_MAGIC));
}

struct WholeDeviceCase {
    const char* name;
    const char* chip;
    uint32_t chips;
    std::vector<uint32_t> written;  // blocks holding data before the erase
};

class WholeDevice : public Erase, public ::testing::WithParamInterface<WholeDeviceCase> {};

// Every chip is erased, the bad block tables are not, and the partition
// table is left as the erase leaves it (gone).
TEST_P(WholeDevice, ErasesEveryChipButTheBadBlockTables)
{
    const WholeDeviceCase& c = GetParam();
    boot(tables_board(c.chip, {}, c.chips));
    write_full_table();
    const std::vector<uint32_t> tables = table_blocks();
    ASSERT_EQ(tables.size(), 2u);
    std::vector<std::vector<uint8_t>> table_pages;
    for (uint32_t b : tables)
        table_pages.push_back(main_of(b, 0));
    for (uint32_t b : c.written)
        put_page(b, 5, kData);
    new_console();

    EXPECT_EQ(flprog_erase_partition(PART_ID_ALL), 0);
    EXPECT_THAT(new_console(), "erase all ... \r\ndone\r\n");
    for (uint32_t b : c.written)
        EXPECT_TRUE(block_erased(b)) << b;
    EXPECT_TRUE(block_erased(ptb_block()));
    EXPECT_EQ(table_blocks(), tables);
    for (size_t i = 0; i < tables.size(); i++)
        EXPECT_EQ(main_of(tables[i], 0), table_pages[i]);
}

INSTANTIATE_TEST_SUITE_P(Devices, WholeDevice,
                         ::testing::Values(WholeDeviceCase{"OneChip", "", 0, {0, 500, 1020, 1021}},
                                           WholeDeviceCase{"TwoChips", "k9w8g08", 2, {0, 4093, 4096, 8191}}),
                         [](const ::testing::TestParamInfo<WholeDeviceCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Erase, BlockThatFailsToEraseIsMarkedWorn)
{
    sim::BoardConfig config = tables_board();
    config.nand.faults.push_back(sim::NandFault::erase_fail(4));
    boot(config);
    write_full_table();
    ASSERT_EQ(flnand.sblk[PART_ID_BLD], 3u);
    new_console();
    EXPECT_EQ(flprog_erase_partition(PART_ID_BLD), 0);
    EXPECT_THAT(new_console(), HasSubstr(" failed! <block 4>\r\n"));
    EXPECT_EQ(spare_of(4, 2)[0], 0x00);
    EXPECT_EQ(spare_of(4, 3)[0], 0x00);
    EXPECT_EQ(nand_isbad_bbt(4), NAND_BB_LATE);
    EXPECT_EQ(stored_entry(PART_ID_BLD), std::make_pair(0u, FLPROG_PTB_MAGIC));
}

// Ranges of the media partitions come from the meta record in flash. One
// that leaves the device is cut at its end; the bad block tables inside it
// are kept. The media partitions have no table entry: the table's reserved
// bytes stay as they were.
struct MetaRangeCase {
    const char* name;
    uint32_t id;
    uint32_t sblk, nblk;
    std::vector<uint32_t> erased, kept;
};

class MetaRange : public Erase, public ::testing::WithParamInterface<MetaRangeCase> {};

TEST_P(MetaRange, EraseStaysInsideTheDevice)
{
    const MetaRangeCase& c = GetParam();
    boot();
    uint8_t table[4096] = {};
    ASSERT_EQ(flprog_set_part_table(table), 0);
    // Replace the stored meta record by one that names the test's range.
    const uint32_t block = ptb_block();
    std::vector<uint8_t> meta = block_bytes(block, 4096, 2048);
    fw_header_set_word(meta.data(), 16 * c.id, c.sblk);
    fw_header_set_word(meta.data(), 16 * c.id + 4, c.nblk);
    ASSERT_NO_FATAL_FAILURE(store_table_and_meta(table, meta));
    const std::vector<uint32_t> tables = table_blocks();
    for (uint32_t b : c.erased)
        put_page(b, 1, kData);
    for (uint32_t b : c.kept)
        put_page(b, 1, kData);

    EXPECT_EQ(flprog_erase_partition(c.id), 0);
    for (uint32_t b : c.erased)
        EXPECT_TRUE(block_erased(b)) << b;
    for (uint32_t b : c.kept)
        EXPECT_FALSE(block_erased(b)) << b;
    EXPECT_EQ(table_blocks(), tables);
    const std::vector<uint8_t> stored = block_bytes(ptb_block(), 0, 4096);
    EXPECT_THAT(std::vector<uint8_t>(stored.begin() + 0x1a4, stored.begin() + 0x380), ::testing::Each(0));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, MetaRange,
    ::testing::Values(MetaRangeCase{"Inside", PART_ID_RAW, 600, 10, {600, 609}, {599, 610}},
                      MetaRangeCase{"PastTheEnd", PART_ID_STG, 1010, 100, {1010, 1021}, {1009}},
                      MetaRangeCase{"BeyondTheDevice", PART_ID_PRF, 5000, 10, {}, {1000, 1021}},
                      MetaRangeCase{"Wrapping", PART_ID_CAL, 1015, 0xfffffff0u, {1015, 1021}, {1014}}),
    [](const ::testing::TestParamInfo<MetaRangeCase>& info) { return std::string(info.param.name); });

TEST_F(Erase, RefusedWithoutADevice)
{
    boot();
    EXPECT_EQ(flprog_erase_partition(PART_ID_ALL + 1), -1);
    g_part_dev[PART_ID_PRI] = PART_DEV_NOR;
    EXPECT_EQ(flprog_erase_partition(PART_ID_PRI), -1);
    EXPECT_EQ(new_console(), "erase pri ... \r\n");
}

// Sector media: runs of up to 256 zero sectors with a progress line each,
// on an SDHC card set up as the main flow does; the zeros are checked in the
// card model's storage.
class SectorErase : public Erase {
protected:
    void SetUp() override { boot_sd(); }
    // Only the partitions a test names have sectors.
    void only_parts(const std::vector<std::pair<uint32_t, sm_part>>& parts)
    {
        for (sm_part& p : G_smdev.part)
            p = {0, 0};
        for (const auto& [id, p] : parts)
            G_smdev.part[id] = p;
    }
    bool card_zero(uint32_t sector, uint32_t count) const
    {
        const std::vector<uint8_t> b = card_bytes(sector, count);
        return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
    }
    bool card_holds(uint32_t sector, uint32_t count, uint8_t value) const
    {
        const std::vector<uint8_t> b = card_bytes(sector, count);
        return std::all_of(b.begin(), b.end(), [value](uint8_t v) { return v == value; });
    }
};

TEST_F(SectorErase, RunsOf256WithProgress)
{
    G_smdev.part[PART_ID_PRI] = {100000, 600};
    fill_card(99990, 620, 0x3c);
    EXPECT_EQ(flprog_erase_partition(PART_ID_PRI), 0);
    EXPECT_EQ(new_console(), "erase pri ... \r\nsector-media...\r\n"
                             "progress: 42%\rprogress: 85%\rprogress: 100%\r\r\ndone\r\n");
    EXPECT_TRUE(card_zero(100000, 600));
    EXPECT_TRUE(card_holds(99990, 10, 0x3c));
    EXPECT_TRUE(card_holds(100600, 10, 0x3c));
}

// A run the card refuses is reported and the erase goes on with the next.
TEST_F(SectorErase, FailedRunIsReportedTheOthersStillZeroed)
{
    boot_sd(sd_tables_board(true, {sim::SdFault::write_fail(100300)}));
    G_smdev.part[PART_ID_PRI] = {100000, 600};
    fill_card(100000, 600, 0x3c);
    EXPECT_LT(flprog_erase_partition(PART_ID_PRI), 0);
    const std::string out = new_console();
    EXPECT_THAT(out, StartsWith("erase pri ... \r\nsector-media...\r\nprogress: 42%\r"));
    EXPECT_THAT(out, HasSubstr("failed!\r\nprogress: 85%\rprogress: 100%\r\r\n"));
    EXPECT_THAT(out, Not(HasSubstr("done")));
    EXPECT_EQ(out.find("failed!\r\n"), out.rfind("failed!\r\n"));
    EXPECT_TRUE(card_zero(100000, 256));
    EXPECT_TRUE(card_zero(100512, 88));
}

TEST_F(SectorErase, BootStrapAndEmptyPartition)
{
    only_parts({{PART_ID_PTB, {4, 512}}});
    EXPECT_EQ(flprog_erase_partition(PART_ID_BST), 0);
    EXPECT_THAT(new_console(), StartsWith("erase bst ... \r\nstage 2: sector-media...\r\n\r\n"));
}

TEST_F(SectorErase, WholeDeviceSkipsStg)
{
    only_parts({{PART_ID_BST, {0, 4}},
                {PART_ID_PTB, {4, 512}},
                {PART_ID_BLD, {516, 512}},
                {PART_ID_STG, {8192, 100000}},
                {PART_ID_PRF, {200000, 512}},
                {PART_ID_CAL, {200512, 1024}}});
    fill_card(0, 1100, 0x3c);
    fill_card(8192, 16, 0x3c);
    fill_card(199990, 1600, 0x3c);
    EXPECT_EQ(flprog_erase_partition(PART_ID_ALL), 0);
    const std::string out = new_console();
    EXPECT_THAT(out, StartsWith("erase all ... \r\nstage 2: sector-media...\r\n"
                                "erase all partitions in sector-media except STG partition\r\n"));
    // 1028 sectors in front (5 runs), 1536 at the end (6 runs); stg's 100000
    // would add hundreds.
    size_t runs = 0;
    for (size_t at = out.find("progress: "); at != std::string::npos; at = out.find("progress: ", at + 1))
        runs++;
    EXPECT_EQ(runs, 11u);
    EXPECT_THAT(out, Not(HasSubstr("failed!")));
    EXPECT_THAT(out, EndsWith("progress: 100%\r\r\ndone\r\n"));
    EXPECT_TRUE(card_zero(0, 1028));
    EXPECT_TRUE(card_holds(1028, 72, 0x3c));
    EXPECT_TRUE(card_holds(8192, 16, 0x3c));
    EXPECT_TRUE(card_holds(199990, 10, 0x3c));
    EXPECT_TRUE(card_zero(200000, 1536));
    EXPECT_TRUE(card_holds(201536, 54, 0x3c));
}

// A sector-media layer that is not set up (no card, or a layout that did
// not complete) has nothing to erase: the erase fails after its first line
// and the card keeps what it held. The 58.5 MB card takes every partition
// of fixed size but leaves stg no room behind the 4 MB alignment, so the
// ranges stay placed without a completed layout.
struct NoLayoutCase {
    const char* name;
    bool card;
    uint32_t id;
};

void PrintTo(const NoLayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class SectorEraseNoLayout : public SectorErase, public ::testing::WithParamInterface<NoLayoutCase> {
protected:
    void SetUp() override {}
};

TEST_P(SectorEraseNoLayout, FailsAndWritesNothing)
{
    const NoLayoutCase& c = GetParam();
    sim::BoardConfig config = sd_tables_board(c.card);
    if (c.card)
        config.sd.cards[0].capacity = 117ull << 19;
    boot(config);
    EXPECT_LT(sm_dev_init_flprog(static_cast<int>(kSdSlot)), 0);
    ASSERT_EQ(sm_is_init(), 0u);
    if (c.card) {
        ASSERT_EQ(G_smdev.part[PART_ID_BLD].sector_count, 512u);
        fill_card(0, 2048, 0x3c);
    }
    new_console();

    EXPECT_EQ(flprog_erase_partition(c.id), -1);
    EXPECT_EQ(new_console(), std::string("erase ") + g_part_str[c.id] + " ... \r\n");
    if (c.card) {
        EXPECT_TRUE(card_holds(0, 2048, 0x3c));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SectorEraseNoLayout,
                         ::testing::Values(NoLayoutCase{"NoCardWholeDevice", false, PART_ID_ALL},
                                           NoLayoutCase{"NoCardAdd", false, PART_ID_ADD},
                                           NoLayoutCase{"UnfinishedLayoutWholeDevice", true, PART_ID_ALL},
                                           NoLayoutCase{"UnfinishedLayoutBld", true, PART_ID_BLD}),
                         [](const ::testing::TestParamInfo<NoLayoutCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
