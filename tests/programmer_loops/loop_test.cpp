// The NAND write loops against the default board (2048-byte pages, 64 pages
// a block): where the data lands, what is skipped, marked and reported. The
// flash is read straight from the chip model's storage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware/arch/io.h"
#include "sim/board.h"
#include "firmware/hal/util.h"
#include "firmware/arch/host/host_binding.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "platform_up.h"
#include "firmware/programmer/bad_block.h"
#include "firmware/programmer/nand_prog.h"
#include "firmware/programmer/partition.h"

namespace {

// These sizes describe the chip of the default board. The page helpers of LoopFixture compute with
// them, so a test on another chip has to bring its own numbers, as SpareModeTest does.
constexpr uint32_t kMain = 2048;
constexpr uint32_t kSpare = 64;
constexpr uint32_t kPages = 64;
// 2048 * 64 gives 131072 bytes, so kLen is 141412: one full block, then five full pages and 100
// bytes in a sixth page of a second block.
constexpr uint32_t kBlockBytes = kMain * kPages;
constexpr uint32_t kSource = 0xc0200000u;  // where the data lies in DRAM
// A block and five pages and a bit: ends inside a page.
constexpr uint32_t kLen = kBlockBytes + 5 * kMain + 100;

// Selects the function under test: general runs nand_prog_block_loop, boot_strap runs
// nand_prog_block_loop_ns. The two differ in their console text and in how they react to a failed
// erase.
enum class Loop { general, boot_strap };

// One scenario: the state of the chip before the loop, the block range handed to it, and what must
// come out. The cases are filled in by position, so a new field or a changed order affects every
// initializer below.
struct LoopCase {
    const char* name;
    Loop loop;
    // When false, boot() clears BBT_EXIST after the driver is up, so the same loop has to manage
    // without the table.
    bool table;  // bad block table in use
    uint32_t first;
    uint32_t count;
    std::vector<sim::NandBadBlock> factory_bad;
    // Unlike the factory-bad blocks, which are part of the chip's configuration, these are marked
    // through the firmware's own nand_mark_bad_block().
    std::vector<uint32_t> worn;  // marked worn before the loop
    std::vector<sim::NandFault> faults;
    int result;
    // The exact text printed from the end of boot() on, progress lines included.
    std::string console;
    // Left empty in the failing cases, which skips the placement check altogether.
    std::vector<uint32_t> data_blocks;  // where the data must lie, in order
    // The test first dirties these blocks, unless they are factory-bad, so finding them erased
    // proves that the loop erased them.
    std::vector<uint32_t> erased;       // blocks of the range left erased
};

// Shared by the tests of both write modes. A test calls boot(), then fill_source(), then the loop,
// and compares the result with the chip model through the expect helpers. boot() has to come
// first, since the other helpers use the board it creates.
class LoopFixture : public ::testing::Test {
protected:
    // The destructor body runs before the members are destroyed, so the host binding lets go of
    // the board while it still exists.
    ~LoopFixture() override { host_attach_board(nullptr); }
    void TearDown() override
    {
        // The board is null if a test ends without boot(). Otherwise the model must have recorded
        // no errors, so a test can fail here even when its data and console text are right.
        if (board) {
            EXPECT_THAT(board->errors(), ::testing::IsEmpty());
        }
    }

    // Builds a fresh board for the scenario. Only factory_bad, worn, table and faults are read
    // here, so callers that drive the loop themselves can leave the other fields of the case at
    // dummy values.
    void boot(const LoopCase& c)
    {
        sim::BoardConfig config;
        config.nand.factory_bad = c.factory_bad;
        // Empty unless a test has set chip_name before calling boot(); a later change has no
        // effect on the board.
        config.nand.chip = chip_name;
        board = std::make_unique<sim::Board>(config);
        // Attached before the platform and the NAND driver start, so that both come up against
        // this board.
        host_attach_board(board.get());
        platform_up();
        nand_dev_init();
        // The marking needs the initialised driver. It also comes before the table is switched off
        // and before the faults are armed, so neither can disturb it.
        for (uint32_t b : c.worn)
            ASSERT_EQ(nand_mark_bad_block(b), 0);
        if (!c.table)
            BBT_EXIST = 0;
        // Armed last, so that the faults hit the loop under test and not the setup.
        for (const sim::NandFault& f : c.faults)
            board->flash_io.add_fault(f);
        // Remembers how much start-up text there is, so that console() can leave it out.
        seen = board->uart.output().size();
    }

    // The source: a pattern that differs page by page, followed by bytes
    // that must never reach the flash.
    uint8_t* fill_source(uint32_t len)
    {
        auto* p = static_cast<uint8_t*>(dram_ptr(kSource));
        // 7 * 2048 is a multiple of 256, so i * 7 alone would make all pages alike. The page
        // number added to it makes a swapped or repeated page show: page 0 starts with 0, page 1
        // with 1.
        for (uint32_t i = 0; i < len; i++)
            p[i] = static_cast<uint8_t>(i * 7 + i / kMain);
        // Zeros, because the padding in flash must be 0xff: a loop that reads past len would leave
        // 0x00 where expect_data_in() wants 0xff.
        std::memset(p + len, 0x00, 2 * kMain + kSpare);
        // The comparison uses this copy, so it does not depend on what happens to the DRAM
        // afterwards.
        expected.assign(p, p + len);
        return p;
    }

    std::string console() { return board->uart.output().substr(seen); }
    sim::NandChip& chip() { return board->flash_io.chip(0); }
    std::vector<uint8_t> main_of(uint32_t block, uint32_t page) { return chip().main(block * kPages + page); }
    std::vector<uint8_t> spare_of(uint32_t block, uint32_t page) { return chip().spare(block * kPages + page); }

    // The data, page by page through the blocks, padded with 0xff; every
    // page behind it in the last block erased.
    void expect_data_in(const std::vector<uint32_t>& blocks)
    {
        // Counts whole pages, so it runs on past the end of the data while the rest of the last
        // block is checked.
        uint32_t pos = 0;
        for (uint32_t b : blocks) {
            for (uint32_t page = 0; page < kPages; page++) {
                std::vector<uint8_t> want(kMain, 0xff);
                // Past the end the unsigned subtraction below would wrap, so such pages keep the
                // plain 0xff. With kLen, page 5 of the second block starts at 141312 and gets the
                // last 100 bytes, followed by 1948 bytes of 0xff.
                if (pos < expected.size())
                    std::memcpy(want.data(), expected.data() + pos, std::min<size_t>(kMain, expected.size() - pos));
                // Stops at the first wrong page, which keeps one misplaced block from printing 64
                // failures.
                ASSERT_EQ(main_of(b, page), want) << "block " << b << " page " << page;
                pos += kMain;
            }
        }
        // Catches a list that is too short: a single block covers 131072 of the 141412 bytes and
        // would otherwise pass.
        EXPECT_GE(pos, expected.size()) << "data blocks too few";
    }

    void expect_erased(uint32_t block)
    {
        for (uint32_t page = 0; page < kPages; page++)
            ASSERT_TRUE(chip().is_erased(block * kPages + page)) << "block " << block << " page " << page;
    }

    std::unique_ptr<sim::Board> board;
    std::string chip_name;
    size_t seen = 0;
    std::vector<uint8_t> expected;
};

// GoogleTest finds this by argument lookup and prints the name; without it a failing case would be
// shown as raw bytes.
void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoopTest : public LoopFixture, public ::testing::WithParamInterface<LoopCase> {};

// Global because the loop takes a plain function as its callback. Nothing resets the counters
// between tests, so a test that reads them has to set them first.
int progress_calls = 0;
int last_percent = -1;
// Records the call and passes it on to output_progress(), so the progress text still reaches the
// console and the loop gets the real return value.
int record_progress(int percent, int second)
{
    progress_calls++;
    last_percent = percent;
    EXPECT_EQ(second, 0);
    return output_progress(percent, second);
}

TEST_P(LoopTest, PlacesDataAndReports)
{
    const LoopCase& c = GetParam();
    boot(c);
    const uint8_t* src = fill_source(kLen);
    // A block that was written before must not keep stale pages.
    for (uint32_t b : c.erased) {
        // A factory-bad block is left alone, since the loop is not expected to erase it.
        if (!chip().is_factory_bad(b)) {
            std::vector<uint8_t> raw(kMain + kSpare, 0x5a);
            raw[kMain] = 0xff;  // no marker
            // Written straight into the chip model, past the driver. Page 7 lies inside the block,
            // so a check of the first page alone would miss it.
            chip().store_page(b * kPages + 7, raw.data());
        }
    }

    // Both loops share one signature, so a single test body serves the two.
    auto loop = c.loop == Loop::general ? nand_prog_block_loop : nand_prog_block_loop_ns;
    EXPECT_EQ(loop(src, kLen, c.first, c.count, record_progress), c.result);
    EXPECT_EQ(console(), c.console);
    if (!c.data_blocks.empty())
        expect_data_in(c.data_blocks);
    for (uint32_t b : c.erased)
        expect_erased(b);
}

const std::string kInitial600 = "initial bad block. <block 600>\r\nTry next block...\r\n";
// One report for each block written: after the first, 131072 of 141412 bytes are done, which is 92
// percent rounded down, and the second completes the data.
const std::string kProgress = "progress: 92%\rprogress: 100%\r";

// Factory-bad blocks are skipped, but worn ones are erased and used again. When a block fails, its
// data moves whole to the next one: with 601 failing, 600 keeps its part and 602 takes the rest.
// The general loop gives up with -6 if the failed block cannot be marked. The boot-strap loop
// still tries to program after a failed erase, ends at a program failure, and prints nothing when
// space runs out.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopTest,
    ::testing::Values(
        LoopCase{"FactoryBadFirstBlock",
                 Loop::general,
                 true,
                 600,
                 4,
                 {{600, 0}},
                 {},
                 {},
                 0,
                 kInitial600 + kProgress,
                 {601, 602},
                 {603}},
        LoopCase{"FactoryBadFirstBlockBootStrap",
                 Loop::boot_strap,
                 true,
                 600,
                 4,
                 {{600, 1}},
                 {},
                 {},
                 0,
                 kInitial600 + kProgress,
                 {601, 602},
                 {603}},
        LoopCase{"FactoryBadFirstBlockNoTable",
                 Loop::general,
                 false,
                 600,
                 4,
                 {{600, 1}},
                 {},
                 {},
                 0,
                 kInitial600 + kProgress,
                 {601, 602},
                 {603}},
        LoopCase{"WornBlockReused", Loop::general, true, 600, 3, {}, {600}, {}, 0, kProgress, {600, 601}, {602}},
        LoopCase{
            "WornBlockReusedNoTable", Loop::boot_strap, false, 600, 3, {}, {600}, {}, 0, kProgress, {600, 601}, {602}},
        LoopCase{"ReadFailureOnPage5MovesData",
                 Loop::general,
                 true,
                 600,
                 4,
                 {},
                 {},
                 {sim::NandFault::bit_flip(600, 5, sim::NandArea::main, 17, 3)},
                 0,
                 "read failed. <block 600, page 5>\r\nlate developed bad block. <block 600>\r\nTry next block...\r\n" +
                     kProgress,
                 {601, 602},
                 {603}},
        LoopCase{"ProgramFailureNoTable",
                 Loop::general,
                 false,
                 600,
                 4,
                 {},
                 {},
                 {sim::NandFault::program_fail(601, 3, true)},
                 0,
                 "progress: 92%\rprogram failed. <block 601, page 3>\r\nlate developed bad block. <block "
                 "601>\r\nTry next block...\r\nprogress: 100%\r",
                 {600, 602},
                 {603}},
        LoopCase{"EraseFailureMarksAndMoves",
                 Loop::general,
                 true,
                 600,
                 4,
                 {},
                 {},
                 {sim::NandFault::erase_fail(600, true)},
                 0,
                 "erase failed. <block 600>\r\nTry next block...\r\n" + kProgress,
                 {601, 602},
                 {603}},
        LoopCase{"EraseFailureUnmarkableEndsAtOnce",
                 Loop::general,
                 true,
                 600,
                 4,
                 {},
                 {},
                 {sim::NandFault::erase_fail(600), sim::NandFault::spare_program_ignored(600)},
                 -6,
                 "erase failed. <block 600>\r\nTry next block...\r\nmark bad block failed >> verify failed at "
                 "block 600\r\n",
                 {},
                 {}},
        LoopCase{"NotEnoughSpace",
                 Loop::general,
                 true,
                 600,
                 2,
                 {{600, 0}},
                 {},
                 {},
                 -6,
                 kInitial600 + "progress: 92%\rNot enough space for programming this partition!\r\n",
                 {},
                 {}},
        LoopCase{"NotEnoughSpaceBootStrapSilent",
                 Loop::boot_strap,
                 true,
                 600,
                 2,
                 {{600, 0}},
                 {},
                 {},
                 -6,
                 kInitial600 + "progress: 92%\r",
                 {},
                 {}},
        LoopCase{"EmptyRange",
                 Loop::general,
                 true,
                 600,
                 0,
                 {},
                 {},
                 {},
                 -6,
                 "Not enough space for programming this partition!\r\n",
                 {},
                 {}},
        LoopCase{"EmptyRangeBootStrap", Loop::boot_strap, true, 600, 0, {}, {}, {}, -6, "", {}, {}},
        LoopCase{"BootStrapEraseFailureTriesToProgram",
                 Loop::boot_strap,
                 true,
                 600,
                 3,
                 {},
                 {},
                 {sim::NandFault::erase_fail(600, true)},
                 0,
                 "erase failed. <block 600>\r\nTry to program...\r\n" + kProgress,
                 {600, 601},
                 {602}},
        LoopCase{"BootStrapProgramFailureEnds",
                 Loop::boot_strap,
                 true,
                 600,
                 3,
                 {},
                 {},
                 {sim::NandFault::program_fail(600, 3, true)},
                 -6,
                 "program failed. <block 600, page 3>\r\n",
                 {},
                 {}}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// Spare-data mode: every page takes main + spare source bytes; only the
// first bytes of the stride's spare part go into the free ranges, in range
// order, and nothing else of the spare changes.
struct SpareCase {
    // An empty string keeps the default board's chip.
    const char* chip;
    uint32_t main;
    uint32_t spare;
    uint32_t pages;
    // In the order in which the source bytes fill them. The ranges of the 2048-byte case add up to
    // 40 bytes, so the last 24 of the 64 spare bytes in a stride are dropped; in the 512-byte case
    // 10 of 16 are used.
    std::vector<std::pair<uint32_t, uint32_t>> free;  // offset, length
    std::vector<uint32_t> untouched;                  // neither free, ECC nor used
};

void PrintTo(const SpareCase& c, std::ostream* os)
{
    *os << c.main << "-byte pages";
}

class SpareModeTest : public LoopFixture, public ::testing::WithParamInterface<SpareCase> {};

TEST_P(SpareModeTest, StridesFillFreeRangesOnly)
{
    const SpareCase& sc = GetParam();
    // Has to be set before boot(), which copies it into the board's configuration.
    chip_name = sc.chip;
    boot(LoopCase{"", Loop::general, true, 0, 0, {}, {}, {}, 0, "", {}, {}});
    // Confirms that the driver detected the intended page size before the stride is derived from
    // it.
    ASSERT_EQ(flnand.main_size, sc.main);
    const uint32_t stride = sc.main + sc.spare;
    // For 2048-byte pages this is 3 * 2112 + 1024 = 7360 bytes, which makes three full strides and
    // a fourth page with half its main part.
    const uint32_t len = 3 * stride + sc.main / 2;  // the last stride ends inside its main part
    const uint8_t* src = fill_source(len);
    // Switches the loop to strides of main plus spare bytes; without it the spare bytes would be
    // taken as main data of the next page.
    flnand.image_has_oob = 1;
    const uint32_t block = 600;

    EXPECT_EQ(nand_prog_block_loop(src, len, block, 2, nullptr), 0);
    EXPECT_EQ(console(), "");
    for (uint32_t page = 0; page < 4; page++) {
        const uint32_t at = page * stride;
        std::vector<uint8_t> want(sc.main, 0xff);
        // On page 3 only half a main part is left, so the rest of want stays 0xff.
        std::memcpy(want.data(), src + at, std::min(sc.main, len - at));
        EXPECT_EQ(chip().main(block * sc.pages + page), want) << "page " << page;

        const std::vector<uint8_t> spare = chip().spare(block * sc.pages + page);
        // Runs on across the ranges instead of restarting in each: in the 2048-byte case the range
        // at offset 13 begins with spare source byte 7, right after the seven bytes of the first
        // range.
        uint32_t k = 0;
        for (const auto& [offset, length] : sc.free) {
            for (uint32_t i = 0; i < length; i++, k++) {
                const uint32_t from = at + sc.main + k;
                // Page 3 ends inside its main part and has no spare source bytes, so its free
                // ranges must stay 0xff.
                const uint8_t w = page < 3 ? src[from] : 0xff;
                EXPECT_EQ(spare[offset + i], w) << "page " << page << " spare " << offset + i;
            }
        }
        for (uint32_t off : sc.untouched)
            EXPECT_EQ(spare[off], 0xff) << "page " << page << " spare " << off;
    }
    for (uint32_t page = 4; page < sc.pages; page++)
        ASSERT_TRUE(chip().is_erased(block * sc.pages + page)) << "page " << page;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SpareModeTest,
    ::testing::Values(SpareCase{"",
                                2048,
                                64,
                                64,
                                {{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}},
                                {0, 11, 12, 16, 27, 28, 32, 43, 44, 48, 59, 60}},
                      SpareCase{"k9f1208", 512, 16, 32, {{0, 5}, {11, 5}}, {5, 9, 10}}),
    [](const ::testing::TestParamInfo<SpareCase>& info) {
        // Built from the page size because the chip name is empty in one case, and GoogleTest
        // needs distinct names that are not empty.
        return std::string(info.param.main == 512 ? "Page512" : "Page2048");
    });

// The range has two more blocks, yet the loop must not move on: a bad block that cannot be marked
// ends it with -6.
TEST_F(LoopFixture, SpareThatDoesNotTakeFailsTheBlock)
{
    boot(LoopCase{"", Loop::general, true, 0, 0, {}, {}, {sim::NandFault::spare_program_ignored(600)}, 0, "", {}, {}});
    const uint8_t* src = fill_source(2 * (kMain + kSpare));
    flnand.image_has_oob = 1;
    // The marking goes through the same ignored spare program, so it fails
    // too and the loop ends at once.
    EXPECT_EQ(nand_prog_block_loop(src, 2 * (kMain + kSpare), 600, 3, nullptr), -6);
    EXPECT_EQ(console(), "oob check failed. <block 600, page 0>\r\nmark bad block failed >> verify failed at block "
                         "600\r\n");
}

TEST_F(LoopFixture, ShortDataFillsOnePaddedPage)
{
    boot(LoopCase{"", Loop::general, true, 0, 0, {}, {}, {}, 0, "", {}, {}});
    const uint8_t* src = fill_source(1);
    // The counters are this file's, not the firmware's: every loop case
    // before this one in the process calls the same recorder.
    progress_calls = 0;
    // No percentage is negative, so -1 shows that no report has come yet.
    last_percent = -1;
    EXPECT_EQ(nand_prog_block_loop(src, 1, 600, 1, record_progress), 0);
    // One block written means one report, and it goes straight to 100.
    EXPECT_EQ(progress_calls, 1);
    EXPECT_EQ(last_percent, 100);
    // Page 0 must hold the single byte and 2047 bytes of 0xff, and the other 63 pages nothing but
    // 0xff.
    expect_data_in({600});
}

}  // namespace
