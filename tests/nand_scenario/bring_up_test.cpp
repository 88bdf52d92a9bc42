// NAND bring-up on the default board as the main flow does it: console,
// partition-to-device map, then nand_dev_init on main's DRAM stack. The
// result is read the way a user reads it: the console text and the raw dump
// of the flash (each page's main bytes, then its spare).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "firmware/hal/util.h"
#include "firmware/arch/host/host_binding.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "platform_up.h"
#include "firmware/programmer/partition.h"

namespace {

constexpr uint32_t kMain = 2048;
constexpr uint32_t kSpare = 64;
constexpr uint32_t kPages = 64;
constexpr uint32_t kBlocks = 1024;

class NandBringUp : public ::testing::Test {
protected:
    explicit NandBringUp(const sim::BoardConfig& config) : board(config) { host_attach_board(&board); }
    ~NandBringUp() override { host_attach_board(nullptr); }
    void TearDown() override { EXPECT_THAT(board.errors(), ::testing::IsEmpty()); }

    static void run_main_steps(void*)
    {
        rct_boot_from();
        clock_source_select(0);
        rct_set_sd_pll(48000000);
        platform_up();
        nand_dev_init();
    }

    std::string dump()
    {
        std::ostringstream out;
        board.flash_io.write_dump(out);
        return out.str();
    }
    // Main and spare bytes of a page as they lie in the dump.
    static std::string page_main(const std::string& d, uint32_t block, uint32_t page)
    {
        return d.substr((static_cast<size_t>(block) * kPages + page) * (kMain + kSpare), kMain);
    }
    static std::string page_spare(const std::string& d, uint32_t block, uint32_t page)
    {
        return d.substr((static_cast<size_t>(block) * kPages + page) * (kMain + kSpare) + kMain, kSpare);
    }
    // Two bits of block b in a flash table page: 11 good, 10 worn, 00 factory bad.
    static unsigned flash_code(const std::string& main, uint32_t b)
    {
        return (static_cast<uint8_t>(main[b / 4]) >> (2 * (b % 4))) & 3u;
    }

    sim::Board board;
};

sim::BoardConfig board_with_bad_blocks()
{
    sim::BoardConfig config;  // default board: NAND boot, built-in part
    config.nand.factory_bad = {{2, 0}, {100, 1}, {1023, 0}};
    return config;
}

class DefaultBoard : public NandBringUp {
protected:
    DefaultBoard() : NandBringUp(board_with_bad_blocks()) {}
};

TEST_F(DefaultBoard, TablesAndPartitionsAfterBringUp)
{
    // A worn block, left by an earlier run's marking on page 2.
    {
        const uint32_t p = 200 * kPages + 2;
        std::vector<uint8_t> raw = board.flash_io.chip(0).page(p);
        raw[kMain] = 0x00;
        board.flash_io.chip(0).store_page(p, raw.data());
    }

    host_run_on_dram_stack(run_main_steps, nullptr);

    EXPECT_EQ(board.uart.output(), "Scanning device for bad blocks\r\n"
                                   "Initial bad block found at 2\r\n"
                                   "Initial bad block found at 100\r\n"
                                   "Late developed bad block found at 200\r\n"
                                   "Initial bad block found at 1023\r\n");

    // Both copies below the factory-bad last block, in the dump.
    const std::string d = dump();
    ASSERT_EQ(d.size(), static_cast<size_t>(kBlocks) * kPages * (kMain + kSpare));
    const std::string main_spare = page_spare(d, 1022, 0);
    const std::string mirror_spare = page_spare(d, 1021, 0);
    EXPECT_EQ(main_spare.substr(1, 4), "Bbt0");
    EXPECT_EQ(mirror_spare.substr(1, 4), "1tbB");
    EXPECT_EQ(main_spare[13], 1);
    EXPECT_EQ(mirror_spare[13], 1);
    EXPECT_EQ(static_cast<uint8_t>(main_spare[0]), 0xff);  // no marker on a table block
    for (const std::string& table : {page_main(d, 1022, 0), page_main(d, 1021, 0)}) {
        for (uint32_t b = 0; b < kBlocks; b++) {
            const unsigned expected = (b == 2 || b == 100 || b == 1023) ? 0u : b == 200 ? 2u : 3u;
            ASSERT_EQ(flash_code(table, b), expected) << "block " << b;
        }
        EXPECT_EQ(table.substr(kBlocks / 4), std::string(kMain - kBlocks / 4, '\xff'));
    }
    EXPECT_EQ(page_main(d, 1022, 1), std::string(kMain, '\xff'));           // rest of the block erased
    EXPECT_EQ(page_main(d, 1023, 0).substr(0, 4), std::string(4, '\xff'));  // factory-bad block untouched

    // Partition ranges: the factory-bad block 2 lies in ptb, which does not
    // grow; block 100 lies in pri, which grows by one and pushes rom and dsp
    // up; the worn block 200 changes nothing.
    struct Range {
        uint32_t id, sblk, nblk;
    };
    const Range expected[] = {
        {PART_ID_BST, 0, 1},   {PART_ID_PTB, 1, 2},     {PART_ID_BLD, 3, 2},    {PART_ID_HAL, 5, 2},
        {PART_ID_PRI, 7, 161}, {PART_ID_ROM, 168, 208}, {PART_ID_DSP, 376, 36},
    };
    for (const Range& r : expected) {
        EXPECT_EQ(flnand.sblk[r.id], r.sblk) << g_part_str[r.id];
        EXPECT_EQ(flnand.nblk[r.id], r.nblk) << g_part_str[r.id];
    }
    for (uint32_t id :
         {PART_ID_PBA, PART_ID_SEC, PART_ID_BAK, PART_ID_RMD, PART_ID_LNX, PART_ID_SWP, PART_ID_ADD, PART_ID_ADC}) {
        EXPECT_EQ(flnand.nblk[id], 0u) << g_part_str[id];
    }

    // The table is in use for the rest of the run.
    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(nand_is_bad_block(100), NAND_BB_INITIAL);
    EXPECT_EQ(nand_is_bad_block(200), NAND_BB_LATE);
}

}  // namespace
