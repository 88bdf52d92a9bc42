// Partition erase on NAND and on sector media, checked in the flash and in
// the partition table as stored.
#include <cstring>
#include <string>
#include <vector>

#include "nand/bbt.h"
#include "nand/nand.h"
#include "programmer/erase.h"
#include "programmer/meta.h"
#include "programmer/part_table.h"
#include "programmer/scratch.h"
#include "sdmmc/sm.h"
#include "tables_fixture.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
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
    ASSERT_EQ(nand_erase_block(block), 0);
    std::memcpy(page_data, table, 4096);  // a buffer the DMA engine reaches
    std::memcpy(page_data + 4096, meta.data(), 2048);
    ASSERT_EQ(nand_prog_pages(block, 0, 3, page_data), 0);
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

// Sector media: runs of up to 256 zero sectors with a progress line each.
// The layer in this tree has no card, so every run fails.
class SectorErase : public Erase {
protected:
    void SetUp() override
    {
        sim::BoardConfig config;
        config.system_config = kSdBootStraps;
        boot(config);
    }
};

TEST_F(SectorErase, RunsOf256WithProgress)
{
    G_smdev.part[PART_ID_PRI] = {1000, 600};
    EXPECT_LT(flprog_erase_partition(PART_ID_PRI), 0);
    EXPECT_EQ(new_console(), "erase pri ... \r\nsector-media...\r\n"
                             "failed!\r\nprogress: 42%\rfailed!\r\nprogress: 85%\rfailed!\r\nprogress: 100%\r\r\n");
}

TEST_F(SectorErase, BootStrapAndEmptyPartition)
{
    EXPECT_EQ(flprog_erase_partition(PART_ID_BST), 0);
    EXPECT_THAT(new_console(), StartsWith("erase bst ... \r\nstage 2: sector-media...\r\n\r\n"));
}

TEST_F(SectorErase, WholeDeviceSkipsStg)
{
    G_smdev.part[PART_ID_BST] = {0, 4};
    G_smdev.part[PART_ID_PTB] = {4, 512};
    G_smdev.part[PART_ID_BLD] = {516, 512};
    G_smdev.part[PART_ID_STG] = {8192, 100000};
    G_smdev.part[PART_ID_PRF] = {200000, 512};
    G_smdev.part[PART_ID_CAL] = {200512, 1024};
    EXPECT_LT(flprog_erase_partition(PART_ID_ALL), 0);
    const std::string out = new_console();
    EXPECT_THAT(out, StartsWith("erase all ... \r\nstage 2: sector-media...\r\n"
                                "erase all partitions in sector-media except STG partition\r\n"));
    // 1028 sectors in front (5 runs), 1536 at the end (6 runs); stg's 100000
    // would add hundreds.
    size_t runs = 0;
    for (size_t at = out.find("failed!\r\n"); at != std::string::npos; at = out.find("failed!\r\n", at + 1))
        runs++;
    EXPECT_EQ(runs, 11u);
    EXPECT_THAT(out, EndsWith("progress: 100%\r\r\n"));
}

}  // namespace
