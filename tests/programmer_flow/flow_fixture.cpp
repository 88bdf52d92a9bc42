/*
 * Puts a simulated board under the natively built firmware and reads back what a run leaves in
 * DRAM and flash. Either run() packs and loads a program file and starts the firmware, or
 * bring_up_and() does only the bring-up and then calls the test's function. Both use the board a
 * test has already made, or the default one. The readers go straight to chip 0 of the simulated
 * flash, so they need a board to exist, and TearDown checks the errors that board collected.
 */
#include "flow_fixture.h"

#include <cstring>

#include "firmware/arch/io.h"
#include "firmware/hal/util.h"
#include "firmware/arch/host/host_binding.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "platform_up.h"
#include "firmware/programmer/partition.h"

namespace {

// The argument is a pointer to the std::function given to bring_up_and, which is called last so
// that it finds the NAND device initialised.
void run_function(void* arg)
{
    clock_source_select(0);
    rct_set_sd_pll(48000000);
    platform_up();
    nand_dev_init();
    (*static_cast<const std::function<void()>*>(arg))();
}

}  // namespace

void FlowTest::bring_up_and(const std::function<void()>& fn)
{
    if (!board)
        make_board();
    ASSERT_TRUE(host_run_on_dram_stack(run_function, const_cast<std::function<void()>*>(&fn)));
}

uint8_t* FlowTest::put_in_dram(uint32_t at, const std::vector<uint8_t>& bytes)
{
    uint8_t* p = board->dram.at(at);
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

FlowTest::~FlowTest()
{
    // The body runs before the members are destroyed, so the board is detached while it still
    // exists.
    host_attach_board(nullptr);
}

void FlowTest::TearDown()
{
    if (board) {
        EXPECT_THAT(board->errors(), ::testing::IsEmpty());
    }
}

void FlowTest::make_board(const sim::BoardConfig& config)
{
    board = std::make_unique<sim::Board>(config);
    host_attach_board(board.get());
}

void FlowTest::run(const std::vector<TestImage>& images)
{
    // A test that needs other straps or another chip calls make_board first; that board is kept
    // here.
    if (!board)
        make_board();
    program = pack_test_program(images);
    ASSERT_TRUE(host_load_program(program.bytes.data(), program.bytes.size(), program.table_offset));
    host_start_firmware();
}

ResultRecord FlowTest::result() const
{
    const auto* p = static_cast<const uint8_t*>(board->dram.at(0xc1a00000u));
    ResultRecord r;
    r.magic = le32(p);
    r.fail_mask = le32(p + 4);
    for (int i = 0; i < 20; i++)
        r.part.push_back(le32(p + 8 + 4 * i));
    return r;
}

uint32_t FlowTest::main_size() const
{
    return board->flash_io.chip(0).main_size();
}
uint32_t FlowTest::pages_per_block() const
{
    return board->flash_io.chip(0).part().pages_per_block;
}

bool FlowTest::block_marked(uint32_t block)
{
    sim::NandChip& chip = board->flash_io.chip(0);
    // The marker is spare byte 5 on 512-byte pages and spare byte 0 on larger ones.
    const uint32_t marker = main_size() == 512 ? 5 : 0;
    for (uint32_t page = 0; page < 2; page++) {
        if (chip.spare(block * pages_per_block() + page)[marker] != 0xff)
            return true;
    }
    return false;
}

bool FlowTest::block_erased(uint32_t block)
{
    for (uint32_t page = 0; page < pages_per_block(); page++) {
        if (!board->flash_io.chip(0).is_erased(block * pages_per_block() + page))
            return false;
    }
    return true;
}

std::vector<uint8_t> FlowTest::read_block_bytes(uint32_t block, size_t len)
{
    std::vector<uint8_t> out;
    for (uint32_t page = 0; out.size() < len; page++) {
        const std::vector<uint8_t> m = board->flash_io.chip(0).main(block * pages_per_block() + page);
        out.insert(out.end(), m.begin(), m.end());
    }
    out.resize(len);
    return out;
}

std::vector<uint8_t> FlowTest::read_partition(uint32_t first_block, uint32_t blocks, size_t len)
{
    std::vector<uint8_t> out;
    const size_t block_bytes = static_cast<size_t>(main_size()) * pages_per_block();
    for (uint32_t b = first_block; b < first_block + blocks && out.size() < len; b++) {
        if (block_marked(b))
            continue;
        const std::vector<uint8_t> bytes = read_block_bytes(b, block_bytes);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // Whole pages: the tail of the last one must be padding.
    const size_t pages = (len + main_size() - 1) / main_size();
    // 10000 bytes at 2048 a page give 5 pages, so 10240 bytes are returned; fewer come back when
    // the unmarked blocks run out first.
    if (out.size() > pages * main_size())
        out.resize(pages * main_size());
    return out;
}
