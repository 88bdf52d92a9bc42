// The write loops on the second chip of a two-chip part (k9w8g08: 4096
// blocks of 64 x 2048-byte pages per chip). The bad block table covers the
// first chip only, so a block of a later chip is judged by its own markers:
// a factory-bad block there is skipped like one on the first chip, never
// erased, written or marked. Read back through the host's reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "firmware/arch/io.h"
#include "sim/board.h"
#include "host/flash_reader.h"
#include "firmware/hal/util.h"
#include "firmware/arch/host/host_binding.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "platform_up.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/nand_prog.h"
#include "firmware/programmer/partition.h"

namespace {

constexpr uint32_t kMain = 2048;
constexpr uint32_t kPages = 64;
constexpr uint32_t kChipBlocks = 4096;
constexpr uint32_t kSource = 0xc0200000u;
constexpr uint32_t kLen = 2 * kMain * kPages + 3 * kMain + 10;  // three blocks, the last partly

struct ChipCase {
    const char* name;
    bool boot_strap_loop;  // nand_prog_block_loop_ns
    std::vector<sim::NandBadBlock> factory_bad;
    uint32_t first, count;
    int result;
    std::vector<uint32_t> data_blocks;  // where the data must lie, in order
    const char* line;                   // console text that must appear
};

void PrintTo(const ChipCase& c, std::ostream* os)
{
    *os << c.name;
}

class SecondChipLoop : public ::testing::TestWithParam<ChipCase> {
protected:
    ~SecondChipLoop() override { host_attach_board(nullptr); }
    std::unique_ptr<sim::Board> board;
};

TEST_P(SecondChipLoop, SkipsFactoryBadBlocksByTheirMarkers)
{
    const ChipCase& c = GetParam();
    sim::BoardConfig config;
    config.nand.chip = "k9w8g08";
    config.nand.factory_bad = c.factory_bad;
    board = std::make_unique<sim::Board>(config);
    host_attach_board(board.get());
    platform_up();
    nand_dev_init();
    ASSERT_EQ(nand_has_bbt(), 1);

    auto* src = static_cast<uint8_t*>(dram_ptr(kSource));
    for (uint32_t i = 0; i < kLen; i++)
        src[i] = static_cast<uint8_t>(i * 13 + i / kMain);
    const std::vector<uint8_t> payload(src, src + kLen);
    const size_t seen = board->uart.output().size();

    const int r = c.boot_strap_loop ? nand_prog_block_loop_ns(src, kLen, c.first, c.count, nullptr)
                                    : nand_prog_block_loop(src, kLen, c.first, c.count, nullptr);
    EXPECT_EQ(r, c.result);
    const std::string console = board->uart.output().substr(seen);
    EXPECT_THAT(console, ::testing::HasSubstr(c.line));
    EXPECT_THAT(board->errors(), ::testing::IsEmpty());

    const host::NandGeometry g = host::geometry_of(board->flash_io);
    host::BoardSource source(board->flash_io);
    host::FlashReader reader(g, source);
    std::vector<uint8_t> data;
    for (uint32_t b : c.data_blocks) {
        EXPECT_EQ(reader.block_state(b), host::BlockState::good) << b;
        for (uint32_t p = 0; p < kPages && data.size() < kLen; ++p) {
            const auto m = reader.main(b, p);
            data.insert(data.end(), m.begin(), m.end());
        }
    }
    ASSERT_GE(data.size(), kLen);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), data.begin()));
    // Both tables where they were, intact.
    const auto main_bbt = reader.bad_block_table(false), mirror = reader.bad_block_table(true);
    ASSERT_TRUE(main_bbt && mirror);
    EXPECT_EQ(main_bbt->states, mirror->states);
    for (const sim::NandBadBlock& b : c.factory_bad) {
        if (b.block < kChipBlocks) {
            EXPECT_EQ(main_bbt->states[b.block], host::BlockState::factory_bad);
        }
    }
    // The factory-bad blocks keep their markers and hold nothing else.
    for (const sim::NandBadBlock& b : c.factory_bad) {
        EXPECT_EQ(reader.block_state(b.block), host::BlockState::factory_bad);
        EXPECT_EQ(reader.main(b.block, 0), std::vector<uint8_t>(kMain, 0xff));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondChipLoop,
                         ::testing::Values(ChipCase{"first_block_of_the_second_chip",
                                                    false,
                                                    {{kChipBlocks, 0}},
                                                    kChipBlocks,
                                                    6,
                                                    FLPROG_OK,
                                                    {kChipBlocks + 1, kChipBlocks + 2, kChipBlocks + 3},
                                                    "initial bad block. <block 4096>"},
                                           ChipCase{"middle_of_the_range",
                                                    false,
                                                    {{kChipBlocks + 101, 1}},
                                                    kChipBlocks + 100,
                                                    6,
                                                    FLPROG_OK,
                                                    {kChipBlocks + 100, kChipBlocks + 102, kChipBlocks + 103},
                                                    "initial bad block. <block 4197>"},
                                           // The last blocks of the first chip hold the two tables (4095 is
                                           // factory bad, so they lie in 4094 and 4093): the range starts
                                           // behind them and runs on into the second chip.
                                           ChipCase{"range_across_the_chip_border",
                                                    false,
                                                    {{kChipBlocks - 1, 0}, {kChipBlocks, 0}},
                                                    kChipBlocks - 1,
                                                    5,
                                                    FLPROG_OK,
                                                    {kChipBlocks + 1, kChipBlocks + 2, kChipBlocks + 3},
                                                    "initial bad block. <block 4096>"},
                                           // A range over the table blocks themselves passes them by.
                                           ChipCase{"range_over_the_tables",
                                                    false,
                                                    {{kChipBlocks - 1, 0}, {kChipBlocks, 0}},
                                                    kChipBlocks - 3,
                                                    7,
                                                    FLPROG_OK,
                                                    {kChipBlocks + 1, kChipBlocks + 2, kChipBlocks + 3},
                                                    "initial bad block. <block 4096>"},
                                           ChipCase{"boot_strap_loop",
                                                    true,
                                                    {{kChipBlocks + 7, 0}},
                                                    kChipBlocks + 6,
                                                    5,
                                                    FLPROG_OK,
                                                    {kChipBlocks + 6, kChipBlocks + 8, kChipBlocks + 9},
                                                    "initial bad block. <block 4103>"}),
                         [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.name); });

}  // namespace
