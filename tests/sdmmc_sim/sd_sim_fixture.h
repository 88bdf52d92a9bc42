// Tests of the SD/MMC side of the simulated board, through the controllers'
// registers: a fresh board per test and the register sequences a driver
// performs, written out plainly so that every test shows which values reach
// the models.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/arch/io.h"
#include "sim/board.h"
#include "firmware/arch/host/host_binding.h"
#include "sim/sdmmc/sd_host_regs.h"

namespace sd_sim {

using namespace sim::sdhc;

constexpr uint32_t FIO_CTRL = 0x60001000;
constexpr uint32_t FIO_DMA_CTRL = 0x60001080;

// Command words (index << 8 | flags) as the programmer issues them.
constexpr uint16_t CMD0 = 0x0000, CMD1 = 0x0102, CMD2 = 0x0209, CMD3 = 0x031a, ACMD6 = 0x061a, CMD6 = 0x061b,
                   CMD7 = 0x071b, CMD8 = 0x081a, CMD8_EXT_CSD = 0x083a, CMD9 = 0x0909, CMD12 = 0x0c1b, CMD13 = 0x0d1a,
                   CMD16 = 0x101a, CMD17 = 0x113a, CMD18 = 0x123a, CMD24 = 0x183a, CMD25 = 0x193a, CMD32 = 0x201a,
                   CMD33 = 0x211a, CMD35 = 0x231a, CMD36 = 0x241a, CMD38 = 0x261b, ACMD41 = 0x2902, ACMD42 = 0x2a1b,
                   CMD55 = 0x371a;

// Transfer modes.
constexpr uint16_t kWriteSingle = 0x01, kWriteMulti = 0x27, kReadSingle = 0x11, kReadMulti = 0x37;

struct Reply {
    uint16_t normal = 0;  // normal status when the command ended
    uint16_t error = 0;   // error status
    uint32_t resp[4] = {};
    bool ok() const { return error == 0 && (normal & kIntCommandComplete); }
};

struct Identity {
    uint32_t ocr = 0;
    uint32_t rca = 0;
    uint32_t csd[4] = {};  // response registers 0-3 of CMD9
};

class SdSimTest : public ::testing::Test {
protected:
    SdSimTest() { boot(sim::BoardConfig{}); }
    ~SdSimTest() override { host_attach_board(nullptr); }
    void TearDown() override { EXPECT_THAT(board().errors(), ::testing::IsEmpty()); }

    sim::Board& boot(const sim::BoardConfig& config);
    sim::Board& board() { return *board_; }
    std::vector<std::string> take_errors();
    static sim::BoardConfig with_card(sim::SdCardKind kind, uint64_t capacity = 0, uint32_t slot = 3,
                                      std::vector<sim::SdFault> faults = {});
    sim::SdCard& card(uint32_t slot = 3) { return *board().sdmmc.card(slot); }
    sim::SdHost& host() { return board().sdmmc.host[base == 0x60002000 ? 0 : 1]; }

    // Chooses the controller and card select of a slot code and sets the
    // flash I/O DMA routing bits.
    void select(uint32_t slot);
    // Reset all, power, timeout, identification clock, interrupt enables.
    void set_up();
    // One command: waits for CMD inhibit to clear, issues it, polls until
    // complete or error and clears both status registers.
    Reply command(uint16_t word, uint32_t arg);
    // The whole identification of an SD card (CMD0, CMD8, ACMD41 loop with
    // HCS, CMD2, CMD3, CMD9, CMD7, 4-bit bus, full clock).
    Identity identify_sd(bool hcs = true);
    // The same for MMC / eMMC (CMD0, CMD1 loop, CMD2, CMD3 with rca, CMD9,
    // CMD7), 1-bit bus, full clock.
    Identity identify_mmc(uint32_t rca = 1);
    void full_clock();

    // One SDMA transfer; returns the error status (0 when it completed).
    // With restart, a DMA interrupt is answered by rewriting the address.
    uint16_t transfer(bool read, uint32_t address, uint32_t count, uint32_t bus, bool restart = true);
    uint16_t write_blocks(uint32_t address, uint32_t count, uint32_t bus)
    {
        return transfer(false, address, count, bus);
    }
    uint16_t read_blocks(uint32_t address, uint32_t count, uint32_t bus) { return transfer(true, address, count, bus); }
    // Software reset of the CMD and DAT lines, waiting for them.
    void reset_lines();

    // Host pointer of a DRAM bus address, and a pattern to fill with.
    uint8_t* dram(uint32_t bus) { return board().dram.at(bus); }
    static void pattern(uint8_t* p, uint32_t n, uint32_t seed);
    // The card's stored sector, read by the model directly.
    std::vector<uint8_t> stored(uint64_t sector, uint32_t slot = 3);

    uint32_t base = 0x60002000;
    uint32_t reg(uint32_t off) const { return base + off; }

private:
    std::unique_ptr<sim::Board> board_;
};

}  // namespace sd_sim
