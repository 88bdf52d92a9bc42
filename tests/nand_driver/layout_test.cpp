// The NAND partition layout after bring-up, and its growth over factory-bad
// blocks.
#include <utility>
#include <vector>

#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "nand_fixture.h"
#include "firmware/programmer/partition.h"

namespace {

using Range = std::pair<uint32_t, uint32_t>;  // [first, end)

std::vector<Range> image_ranges()
{
    std::vector<Range> r;
    for (int id = 0; id < PART_IMAGE_NUM; id++)
        r.emplace_back(flnand.sblk[id], flnand.sblk[id] + flnand.nblk[id]);
    return r;
}

// bst ptb bld hal pba pri sec bak rmd rom dsp lnx swp add adc
std::vector<Range> built_in_layout(uint32_t pri_end, uint32_t rom_end, uint32_t dsp_end)
{
    const Range none{0, 0};
    return {{0, 1}, {1, 3}, {3, 5}, {5, 7}, none, {7, pri_end}, none, none, none,
            {pri_end, rom_end}, {rom_end, dsp_end}, none, none, none, none};
}

class Layout : public NandTest {
protected:
    void bring_up(const sim::BoardConfig& config)
    {
        boot(config);
        dev_init_on_dram_stack();
    }
};

TEST_F(Layout, BuiltInGeometryEveryIdOnNand)
{
    bring_up(nand_board());
    EXPECT_EQ(image_ranges(), built_in_layout(167, 375, 411));
    for (int id = PART_IMAGE_NUM; id < PART_NUM; id++)
        EXPECT_EQ(flnand.nblk[id], 0u) << id;
}

TEST_F(Layout, GrowsOverFactoryBadBlocksOnly)
{
    struct Case {
        std::vector<uint32_t> factory;  // page-0 markers
        std::vector<uint32_t> worn;     // page-2 markers
        std::vector<Range> want;
    };
    const Case cases[] = {
        {{100}, {}, built_in_layout(168, 376, 412)},
        {{2}, {}, built_in_layout(167, 375, 411)},   // inside ptb: not grown
        {{}, {100}, built_in_layout(167, 375, 411)},  // worn: not counted
        // hal grows by one, pri moves behind it and grows over two.
        {{5, 150, 160, 400},
         {},
         {{0, 1}, {1, 3}, {3, 5}, {5, 8}, {0, 0}, {8, 170}, {0, 0}, {0, 0}, {0, 0}, {170, 378}, {378, 415},
          {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        sim::BoardConfig config = nand_board();
        for (uint32_t b : c.factory)
            config.nand.factory_bad.push_back({b, 0});
        boot(config);
        for (uint32_t b : c.worn) {
            std::vector<uint8_t> raw(2048 + 64, 0xff);
            raw[2048] = 0;  // marker of page 2
            board().flash_io.chip(0).store_page(b * 64 + 2, raw.data());
        }
        dev_init_on_dram_stack();
        EXPECT_EQ(image_ranges(), c.want) << "first factory-bad block " << (c.factory.empty() ? 0 : c.factory[0]);
    }
}

TEST_F(Layout, GrownPartitionsStayAdjacent)
{
    sim::BoardConfig config = nand_board();
    for (uint32_t b = 6; b < 420; b += 37)
        config.nand.factory_bad.push_back({b, b % 2});
    bring_up(config);
    uint32_t end = flnand.sblk[PART_ID_HAL];
    for (int id = PART_ID_HAL; id < PART_IMAGE_NUM; id++) {
        if (flnand.nblk[id] == 0)
            continue;
        EXPECT_EQ(flnand.sblk[id], end) << id;
        end = flnand.sblk[id] + flnand.nblk[id];
    }
    // Each grown range holds exactly as many usable blocks as it needs.
    uint32_t sizes[PART_IMAGE_NUM];
    get_part_size(sizes);
    for (int id = PART_ID_HAL; id < PART_IMAGE_NUM; id++) {
        uint32_t good = 0;
        for (uint32_t b = flnand.sblk[id]; b < flnand.sblk[id] + flnand.nblk[id]; b++)
            good += nand_is_bad_block(b) == NAND_BB_INITIAL ? 0 : 1;
        EXPECT_EQ(good, (sizes[id] + flnand.block_size - 1) / flnand.block_size) << id;
    }
}

TEST_F(Layout, SectorMediaBootLeavesEveryRangeEmpty)
{
    boot(nand_board(), false);
    platform_up();
    for (uint32_t& dev : g_part_dev)
        dev = PART_DEV_SM;
    dev_init_on_dram_stack();
    EXPECT_EQ(image_ranges(), std::vector<Range>(PART_IMAGE_NUM, Range{0, 0}));
    EXPECT_EQ(flnand.banks, 1u);
    EXPECT_EQ(nand_is_init(), 1);
}

TEST_F(Layout, OnlyNandIdsTakePart)
{
    boot(nand_board());
    g_part_dev[PART_ID_PTB] = PART_DEV_SM;
    g_part_dev[PART_ID_ROM] = PART_DEV_SM;
    dev_init_on_dram_stack();
    // ptb and rom take no room; the others close up.
    const Range none{0, 0};
    EXPECT_EQ(image_ranges(), (std::vector<Range>{{0, 1}, none, {1, 3}, {3, 5}, none, {5, 165}, none, none,
                                                  none, none, {165, 201}, none, none, none, none}));
}

TEST_F(Layout, RangesEndAtTheDeviceEnd)
{
    // 16 MB part: 1024 blocks of 16 KB; pri would need 1280 of them.
    bring_up(nand_board("k9f2808"));
    ASSERT_EQ(flnand.block_size, 16384u);
    const uint32_t total = flnand.banks * flnand.blocks_per_bank;
    ASSERT_EQ(total, 1024u);
    const Range none{0, 0};
    EXPECT_EQ(image_ranges(), (std::vector<Range>{{0, 1}, {1, 17}, {17, 33}, {33, 49}, none, {49, 1024}, none,
                                                  none, none, none, none, none, none, none, none}));
}

TEST_F(Layout, UpdateBbInfoIsTheGrowthAlone)
{
    bring_up(nand_board());
    // Block 100 turns factory bad in the table after bring-up; the growth
    // on its own moves the ranges behind it.
    ASSERT_EQ(nand_update_bbt(100, 0, 0), 0);
    EXPECT_EQ(nand_update_bb_info(), 0);
    EXPECT_EQ(image_ranges(), built_in_layout(168, 376, 412));
}

}  // namespace
