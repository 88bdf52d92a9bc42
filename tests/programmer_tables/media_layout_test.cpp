// The media partitions' layout, checked in the meta record as it lands in
// flash and in the device record.
#include <cstring>

#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/media_layout.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/part_table.h"
#include "tables_fixture.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

struct LayoutCase {
    const char* name;
    const char* chip;
    uint32_t chips;
    std::vector<uint32_t> factory_bad;
    std::vector<uint32_t> worn;  // marker on page 2 before the bring-up
    // raw, stg2, stg, prf, cal
    std::vector<MetaEntry> media;
};

class Layout : public TablesTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, PlacesTheMediaPartitions)
{
    const LayoutCase& c = GetParam();
    boot(tables_board(c.chip, c.factory_bad, c.chips), [&] {
        for (uint32_t b : c.worn)
            set_marker(b, 2);
    });
    const StoredMeta meta = write_table_read_meta();

    const std::vector<MetaEntry> media(meta.part.begin() + PART_ID_RAW, meta.part.end());
    EXPECT_THAT(media, ElementsAreArray(c.media));
    for (uint32_t id = 0; id < PART_NUM; id++) {
        EXPECT_EQ(meta.part[id], (MetaEntry{flnand.sblk[id], flnand.nblk[id]})) << g_part_str[id];
        EXPECT_EQ(meta.names[id], g_part_str[id]);
        EXPECT_EQ(meta.part_dev[id], PART_DEV_NAND);
    }
    EXPECT_EQ(meta.magic, FLPROG_META_MAGIC);
    EXPECT_EQ(meta.crc, meta.crc_of_bytes);
    EXPECT_TRUE(meta.tail_zero);
    EXPECT_THAT(new_console(), Not(HasSubstr("Need ")));
    for (uint32_t id = PART_ID_RAW; id <= PART_ID_CAL; id++)
        EXPECT_EQ(prog_result()->part_result[id], 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Layout,
    ::testing::Values(
        LayoutCase{"Chip2048Blocks", "hy27uf082g2b", 0, {}, {}, {{411, 72}, {0, 0}, {483, 1547}, {2030, 7}, {2037, 9}}},
        LayoutCase{"BuiltinProfile", "", 0, {}, {}, {{411, 72}, {0, 0}, {483, 523}, {1006, 7}, {1013, 9}}},
        // cal grows over the bad block; block 2028 belongs to no partition
        LayoutCase{
            "Block2040Bad", "hy27uf082g2b", 0, {2040}, {}, {{411, 72}, {0, 0}, {483, 1545}, {2029, 7}, {2036, 10}}},
        // the reserve passes over both and takes 2045 and 2044
        LayoutCase{"LastBlockBadNextWorn",
                   "hy27uf082g2b",
                   0,
                   {2047},
                   {2046},
                   {{411, 72}, {0, 0}, {483, 1545}, {2028, 7}, {2035, 9}}},
        // free space of 11 blocks is below one zone's reserve: no stg
        LayoutCase{"Chip512Blocks", "mx30lf1208aa", 0, {}, {}, {{411, 72}, {0, 0}, {0, 0}, {494, 7}, {501, 9}}},
        LayoutCase{"SmallPages", "hy27us08121b", 0, {}, {}, {{3281, 408}, {0, 0}, {3689, 347}, {4036, 21}, {4057, 37}}},
        LayoutCase{"TwoChips", "k9w8g08", 2, {}, {}, {{411, 72}, {0, 0}, {483, 7685}, {8174, 7}, {8181, 9}}},
        // Factory-bad blocks on the second chip, which the bad block table
        // does not cover, still count: the reserve passes over 8190, cal
        // grows over 8185.
        LayoutCase{"TwoChipsBadOnSecond",
                   "k9w8g08",
                   2,
                   {8190, 8185},
                   {},
                   {{411, 72}, {0, 0}, {483, 7685}, {8172, 7}, {8179, 10}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(Layout, MultiChipLayoutKeepsTheTableBlocksOutOfWalkedPartitions)
{
    boot(tables_board("k9w8g08", {}, 2));
    const std::vector<uint32_t> tables = table_blocks();
    ASSERT_EQ(tables.size(), 2u);
    for (uint32_t b : tables)
        EXPECT_TRUE(mp_walk_bad(b)) << b;
    EXPECT_FALSE(mp_walk_bad(tables[0] - 1));
}

struct NoFitCase {
    const char* name;
    const char* chip;
    uint32_t extra_adc_blocks;  // added to the image partitions
    const char* console;
    std::vector<MetaEntry> media;
    uint32_t id;  // partition that does not fit
    int32_t status;
    uint32_t result_word;
};

class NoFit : public TablesTest, public ::testing::WithParamInterface<NoFitCase> {};

TEST_P(NoFit, IsReportedAndRecorded)
{
    const NoFitCase& c = GetParam();
    boot(tables_board(c.chip));
    flnand.nblk[PART_ID_ADC] += c.extra_adc_blocks;
    const StoredMeta meta = write_table_read_meta();

    EXPECT_THAT(new_console(), HasSubstr(c.console));
    const std::vector<MetaEntry> media(meta.part.begin() + PART_ID_RAW, meta.part.end());
    EXPECT_THAT(media, ElementsAreArray(c.media));
    for (uint32_t id = PART_ID_RAW; id <= PART_ID_CAL; id++) {
        EXPECT_EQ(fw_prog_log.entry[id].status, id == c.id ? c.status : 0) << id;
        EXPECT_EQ(prog_result()->part_result[id], id == c.id ? c.result_word : 0u) << id;
    }
    EXPECT_EQ(meta.crc, meta.crc_of_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoFit,
    ::testing::Values(
        // used 1011 against end 510: nothing placed
        NoFitCase{"UsedBeyondEnd",
                  "mx30lf1208aa",
                  600,
                  "Exceed 501 blocks. No space for media partition!\r\n",
                  {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                  PART_ID_CAL,
                  FLPROG_ERR_NO_CAL,
                  0x0b080000u},
        // raw keeps its range over prf's first blocks, stg is not placed
        NoFitCase{"RawOverlapsPrf",
                  "mx30lf1208aa",
                  19,
                  "Need 8 more blocks (1048576 bytes) for RAW partition.\r\nWarning: Partition overlapped!!\r\n",
                  {{430, 72}, {0, 0}, {0, 0}, {494, 7}, {501, 9}},
                  PART_ID_RAW,
                  FLPROG_ERR_NO_RAW,
                  0x0b600000u},
        NoFitCase{"PrfOverlapsImages",
                  "mx30lf1208aa",
                  90,
                  "Need 7 more blocks (917504 bytes) for PRF partition.\r\nWarning: Partition overlapped!!\r\n",
                  {{0, 0}, {0, 0}, {0, 0}, {494, 7}, {501, 9}},
                  PART_ID_PRF,
                  FLPROG_ERR_NO_PRF,
                  0x0b040000u}),
    [](const ::testing::TestParamInfo<NoFitCase>& info) { return std::string(info.param.name); });

// A device so small that cal's walk would pass block 0: cal is not placed.
TEST_F(NoFit, WalkThatWouldLeaveTheDeviceStopsAtItsEdge)
{
    boot();
    flnand.blocks_per_bank = 10;  // the layout sees a 10-block device
    for (uint32_t id = 0; id < PART_IMAGE_NUM; id++)
        flnand.nblk[id] = 0;
    flnand.nblk[PART_ID_BST] = 1;
    flnand.sblk[PART_ID_PTB] = 1;
    flnand.nblk[PART_ID_PTB] = 2;
    const StoredMeta meta = write_table_read_meta();

    // end 8, cal wants 9 blocks: 4 beyond what lies above the 3 used ones
    EXPECT_THAT(new_console(), HasSubstr("Need 4 more blocks (524288 bytes) for CAL partition.\r\n"));
    for (uint32_t id = PART_ID_RAW; id <= PART_ID_CAL; id++)
        EXPECT_EQ(meta.part[id], (MetaEntry{0, 0})) << id;
    EXPECT_EQ(fw_prog_log.entry[PART_ID_CAL].status, FLPROG_ERR_NO_CAL);
}

TEST(MediaZones, ZoneRule)
{
    struct Row {
        uint32_t n, mrb, zones, rb;
    };
    const Row rows[] = {
        {4, 5, 1, 5},      {48, 24, 1, 24},   {1000, 5, 1, 24}, {1001, 5, 2, 12},
        {1547, 24, 2, 24}, {7691, 24, 8, 24}, {1, 5, 1, 5},
    };
    for (const Row& r : rows) {
        uint32_t zones = 0;
        uint32_t rb = 0;
        mp_calc_zones(r.n, r.mrb, &zones, &rb);
        EXPECT_EQ(zones, r.zones) << r.n;
        EXPECT_EQ(rb, r.rb) << r.n;
    }
}

TEST_F(Layout, CheckBlockAllocGrowsOverFactoryBadBlocksOnly)
{
    boot(tables_board("hy27uf082g2b", {2036}), [&] { set_marker(2034, 2); });
    struct Row {
        uint32_t block, count;
        int step;
        uint32_t expected;
    };
    const Row rows[] = {
        {2038, 5, -1, 6},  // passes over 2036; the worn 2034 counts as good
        {2033, 5, +1, 6},  // upward over 2036
        {2038, 0, -1, 0},  // nothing to walk
        {2, 5, -1, 5},     // stops at block 0 instead of leaving the device
    };
    // The same answers from the table and, with no table in use, from the
    // blocks' own markers.
    for (int32_t table : {1, 0}) {
        BBT_EXIST = table;
        for (const Row& r : rows) {
            uint32_t count = r.count;
            check_block_alloc(r.block, &count, r.step);
            EXPECT_EQ(count, r.expected) << r.block << " " << r.step << " table " << table;
        }
    }
}

}  // namespace
