// A board brought up as the main flow leaves it before the first image:
// console, flash I/O, partition-to-device map, NAND identified and laid out,
// bad block tables rebuilt. The assertions read the flash through a reader
// of this file's own that decodes the NAND model's storage directly.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "firmware/arch/host/host_binding.h"
#include "reference_crc32.h"

// A board with the part by record name (empty: the default part), a chip
// count (0: the part's) and factory-bad blocks marked on page 0.
sim::BoardConfig tables_board(const std::string& chip = "", const std::vector<uint32_t>& factory_bad = {},
                              uint32_t chips = 0);

// Straps that make the boot-media mask name SD/MMC.
constexpr uint32_t kSdBootStraps = 0x40000;

// The sector-media slot the table tests use: the first controller's card.
constexpr uint32_t kSdSlot = 3;

// A board strapped for an SD/MMC boot with an SDHC card of 1 GB in slot 3,
// with the card's faults; without a card when `card` is false.
sim::BoardConfig sd_tables_board(bool card = true, std::vector<sim::SdFault> faults = {});

// Little-endian word of a byte buffer.
uint32_t le32(const uint8_t* p);

struct MetaEntry {
    uint32_t sblk;
    uint32_t nblk;
    bool operator==(const MetaEntry& o) const { return sblk == o.sblk && nblk == o.nblk; }
};
std::ostream& operator<<(std::ostream& os, const MetaEntry& e);

// A meta record as it lies in flash.
struct StoredMeta {
    std::vector<MetaEntry> part;     // ids 0..19
    std::vector<std::string> names;  // ids 0..19
    std::vector<uint32_t> part_dev;  // ids 0..19
    uint32_t magic = 0;
    uint32_t crc = 0;
    uint32_t crc_of_bytes = 0;  // computed here over bytes 0x000..0x223
    bool tail_zero = false;     // model name, sector-media words, reserved
};
StoredMeta decode_meta(const std::vector<uint8_t>& bytes);

class TablesTest : public ::testing::Test {
protected:
    ~TablesTest() override;
    void TearDown() override;

    // Builds the board, lets `before_nand` touch the fresh chips (markers a
    // factory or wear would leave), then brings the NAND up as main does.
    void boot(const sim::BoardConfig& config = tables_board(), const std::function<void()>& before_nand = {});

    // boot() on an SD/MMC board, then the card set up and laid out as main
    // does for a build of sector-media type 3.
    void boot_sd(const sim::BoardConfig& config = sd_tables_board());

    sim::Board& board() { return *board_; }
    std::string console() const { return board_->uart.output(); }
    std::string new_console();

    // --- the flash, read from the model's storage ---
    uint32_t blocks_per_chip() const { return board_->flash_io.part().blocks_per_chip; }
    uint32_t pages_per_block() const { return board_->flash_io.part().pages_per_block; }
    uint32_t page_size() const { return board_->flash_io.part().main_size; }
    std::vector<uint8_t> main_of(uint32_t block, uint32_t page) const;
    std::vector<uint8_t> spare_of(uint32_t block, uint32_t page) const;
    bool page_erased(uint32_t block, uint32_t page) const;
    bool block_erased(uint32_t block) const;
    // len bytes from byte offset of a block, page after page.
    std::vector<uint8_t> block_bytes(uint32_t block, uint32_t offset, uint32_t len) const;
    // Writes a page's main bytes (rest 0xff) and spare directly, as earlier
    // contents of the flash.
    void put_page(uint32_t block, uint32_t page, const std::vector<uint8_t>& main, uint8_t marker = 0xff);
    // The bad-block marker byte of a page's spare set to 0 (wear or factory).
    void set_marker(uint32_t block, uint32_t page);
    // Blocks whose page 0 spare carries a bad block table signature.
    std::vector<uint32_t> table_blocks() const;

    // --- the card, read from the model's storage ---
    // count sectors from sector on, as the card holds them.
    std::vector<uint8_t> card_bytes(uint64_t sector, uint32_t count) const;
    // Fills sectors with one value, as earlier contents of the card.
    void fill_card(uint64_t sector, uint32_t count, uint8_t value);
    // A buffer in DRAM, where the transfers' DMA reaches.
    uint8_t* dram(uint32_t addr) { return board_->dram.at(addr); }

    // First block of partition 1 that left the factory good.
    uint32_t ptb_block() const;
    // Writes an all-0xff table (and so the meta record) and returns the meta
    // record as it lies in flash.
    StoredMeta write_table_read_meta();
    // Stores a 4096-byte table and a 2048-byte meta record in ptb_block()
    // as an earlier run would have left them: the block erased, then pages
    // 0-2 programmed through a buffer the DMA engine reaches.
    void store_table_and_meta(const uint8_t* table, const std::vector<uint8_t>& meta);

    std::unique_ptr<sim::Board> board_;
    size_t console_seen_ = 0;
};
