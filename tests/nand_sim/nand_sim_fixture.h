// Tests of the NAND side of the simulated board, through its registers: a
// fresh board per test, and the register sequences a driver performs, written
// out plainly so that every test shows which values reach the model.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/arch/io.h"
#include "sim/board.h"
#include "fio_registers.h"
#include "firmware/arch/host/host_binding.h"

namespace nand_sim {

using namespace fio_registers;

constexpr uint32_t kDone = 1u << 24;
constexpr uint32_t kError = 1u << 25;
constexpr uint32_t kEcc = 1u << 26;

// The control words of the parts used here: the built-in part, a 512-byte
// page part, and the 1 GB-per-chip parts.
constexpr uint32_t kControl2k128 = 0x02e00140;
constexpr uint32_t kControl512x64 = 0x01200130;
constexpr uint32_t kControl2k1g = 0x03e00170;

// What an operation left: the controller's status word and the chip's
// status byte read afterwards (0 when the operation failed before it).
struct Outcome {
    uint32_t dma_status = 0;
    uint32_t chip_status = 0;
};

class NandSimTest : public ::testing::Test {
protected:
    NandSimTest() { boot(sim::BoardConfig{}); }
    ~NandSimTest() override { host_attach_board(nullptr); }
    void TearDown() override { EXPECT_THAT(board().errors(), ::testing::IsEmpty()); }

    sim::Board& boot(const sim::BoardConfig& config);
    sim::Board& board() { return *board_; }
    sim::NandChip& chip(unsigned k = 0) { return board().flash_io.chip(k); }
    // Takes the recorded board errors (so that TearDown sees only new ones).
    std::vector<std::string> take_errors();

    // GPIO 39 driven high (programs allowed) or low.
    void write_protect(bool low);
    // NAND_EXT_CE bit 2 and GPIO 47, 52, 53 in their hardware function.
    void route_chip_enables(bool ext_ce, bool pin47, bool pin52, bool pin53);

    // The register sequences.
    void command(uint32_t word);  // write, wait for done, clear done
    uint32_t read_id(uint32_t address, uint32_t ctrl);
    uint32_t chip_status();
    Outcome erase(uint32_t address);
    Outcome page_program(uint32_t address, const uint8_t* buf, uint32_t n, bool ecc);
    Outcome page_read(uint32_t address, uint8_t* buf, uint32_t n, bool ecc);
    Outcome spare_program(uint32_t address, const uint8_t* buf, uint32_t n);
    Outcome spare_read(uint32_t address, uint8_t* buf, uint32_t n);

    // A DRAM buffer (bus addresses for DMA) of n bytes, filled with fill.
    uint8_t* buffer(uint32_t slot, uint32_t n, uint8_t fill = 0);
    // The descriptor the spare transfers use, in DRAM.
    uint32_t* descriptor();

    uint32_t control = kControl2k128;  // NAND_CTRL without operation bits
    uint32_t report = 0;               // descriptor report word of the last spare transfer

private:
    bool wait(uint32_t addr, uint32_t bit);
    Outcome descriptor_transfer(bool program, uint32_t address, uint8_t* buf, uint32_t n);
    Outcome finish_program();

    std::unique_ptr<sim::Board> board_;
};

// Device byte address of (block, page).
inline uint32_t page_address(uint32_t block, uint32_t page, uint32_t main_size = 2048, uint32_t ppb = 64)
{
    return (block * ppb + page) * main_size;
}

}  // namespace nand_sim
