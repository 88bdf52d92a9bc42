// A bad-block test: a fresh simulated board with the NAND identified and the
// controller loaded, as the main flow leaves it just before the tables are
// built. The board's chip storage is the flash the assertions look at.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "firmware/arch/host/host_binding.h"

// The board: a part by record name (empty: the default 2048-byte-page part)
// with some factory-bad blocks, marked on page 0 or 1.
sim::BoardConfig bbt_board(const std::string& chip = "", const std::vector<sim::NandBadBlock>& bad = {});

class BbtTest : public ::testing::Test {
protected:
    ~BbtTest() override;
    void TearDown() override;

    // Builds the board, starts the console and the flash I/O block, fills the
    // partition-to-device map and identifies and loads the NAND (no tables).
    void boot(const sim::BoardConfig& config = bbt_board());

    sim::Board& board() { return *board_; }
    sim::NandChip& chip() { return board_->flash_io.chip(0); }
    std::string console() const { return board_->uart.output(); }
    // Console output since the last call.
    std::string new_console();

    uint32_t chip_page(uint32_t block, uint32_t page) const;
    std::vector<uint8_t> main_of(uint32_t block, uint32_t page) { return chip().main(chip_page(block, page)); }
    std::vector<uint8_t> spare_of(uint32_t block, uint32_t page) { return chip().spare(chip_page(block, page)); }
    unsigned programs_of(uint32_t block, uint32_t page) { return chip().program_count(chip_page(block, page)); }

    // Writes a marker byte (0x00) on a page's spare, as wear or a factory
    // would leave it, without going through the firmware.
    void set_marker(uint32_t block, uint32_t page, uint8_t value = 0x00);

    // The flash copy in a block: signature, version, and the table bytes it
    // holds, turned back into RAM-table form (complemented).
    struct FlashTable {
        std::string signature;
        uint8_t version = 0;
        std::vector<uint8_t> table;
    };
    FlashTable flash_table(uint32_t block);
    // The RAM table bytes the flash copies hold (the first chip's blocks).
    std::vector<uint8_t> ram_table() const;

    // Forgets everything the firmware knows about tables, as a fresh run
    // would find it: no table determined, no positions, versions 0, RAM
    // table zero.
    void forget_tables();

    std::unique_ptr<sim::Board> board_;
    size_t console_seen_ = 0;
};
