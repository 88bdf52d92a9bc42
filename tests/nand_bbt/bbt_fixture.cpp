/*
 * Runs the firmware's NAND code against a simulated board and reads results straight from chip
 * storage, so tests can compare flash, RAM table and console. boot() must come first: the page
 * helpers take their geometry from flnand. The firmware's table state is global and outlives a
 * board, so boot() also clears it.
 */
#include "bbt_fixture.h"

#include <cstring>

#include "firmware/hal/util.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "platform_up.h"
#include "firmware/programmer/partition.h"

sim::BoardConfig bbt_board(const std::string& chip, const std::vector<sim::NandBadBlock>& bad)
{
    sim::BoardConfig config;
    config.nand.chip = chip;
    config.nand.factory_bad = bad;
    return config;
}

BbtTest::~BbtTest()
{
    // board_ is destroyed after this body, so the binding is dropped while the board still exists.
    host_attach_board(nullptr);
}

void BbtTest::TearDown()
{
    // Null when the test never booted.
    if (board_) {
        EXPECT_THAT(board_->errors(), ::testing::IsEmpty());
    }
}

void BbtTest::boot(const sim::BoardConfig& config)
{
    host_attach_board(nullptr);
    board_.reset();
    board_ = std::make_unique<sim::Board>(config);
    host_attach_board(board_.get());
    platform_up();
    forget_tables();  // a test that boots twice starts the second run afresh
    nand_init();
    nand_reset();
    // Bring-up output counts as seen, so new_console() starts with what the test triggers.
    console_seen_ = console().size();
}

std::string BbtTest::new_console()
{
    const std::string all = console();
    std::string fresh = all.substr(console_seen_);
    console_seen_ = all.size();
    return fresh;
}

uint32_t BbtTest::chip_page(uint32_t block, uint32_t page) const
{
    return block * flnand.pages_per_block + page;
}

void BbtTest::set_marker(uint32_t block, uint32_t page, uint8_t value)
{
    const uint32_t p = chip_page(block, page);
    std::vector<uint8_t> raw = chip().page(p);
    // Spare byte 5 on 512-byte pages, giving raw index 517; otherwise byte 0.
    const uint32_t marker = flnand.main_size == 512 ? 5 : 0;
    raw[flnand.main_size + marker] = value;
    chip().store_page(p, raw.data());
}

BbtTest::FlashTable BbtTest::flash_table(uint32_t block)
{
    FlashTable t;
    const std::vector<uint8_t> spare = spare_of(block, 0);
    t.signature.assign(reinterpret_cast<const char*>(&spare[1]), 4);
    t.version = spare[13];
    const uint32_t bytes = flnand.blocks_per_bank / 4;
    // Four blocks share a byte: 4096 blocks need 1024 bytes, so 512-byte pages 0 and 1 are read.
    for (uint32_t p = 0; t.table.size() < bytes; p++) {
        const std::vector<uint8_t> m = main_of(block, p);
        for (uint32_t i = 0; i < m.size() && t.table.size() < bytes; i++)
            t.table.push_back(static_cast<uint8_t>(~m[i]));
    }
    return t;
}

std::vector<uint8_t> BbtTest::ram_table() const
{
    return std::vector<uint8_t>(bbt, bbt + flnand.blocks_per_bank / 4);
}

void BbtTest::forget_tables()
{
    BBT_EXIST = -1;
    bbt_main_descr.block = -1;
    bbt_main_descr.version = 0;
    bbt_mirror_descr.block = -1;
    bbt_mirror_descr.version = 0;
    std::memset(bbt, 0, sizeof bbt);
}
