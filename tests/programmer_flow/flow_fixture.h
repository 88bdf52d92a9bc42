// A whole programming run natively: a board, a program file loaded through
// host_load_program, the reset path with main on the DRAM stack. The flash
// is read back by the test's own reader from the chip model's storage.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "packed_program.h"

// Straps of the reset-and-clock controller's configuration word.
constexpr uint32_t kStrapNand = 0;
constexpr uint32_t kStrapSpiProm = 0x10000;   // mask 0x4: no device
constexpr uint32_t kStrapSd = 0x40000;        // mask 0x40
constexpr uint32_t kStrapNoMedium = 0x10400;  // mask 0

struct ResultRecord {
    uint32_t magic = 0;
    uint32_t fail_mask = 0;
    std::vector<uint32_t> part;  // 20 words
};

class FlowTest : public ::testing::Test {
protected:
    ~FlowTest() override;
    void TearDown() override;

    void make_board(const sim::BoardConfig& config = {});
    // Loads the images and runs the firmware to its breakpoint.
    void run(const std::vector<TestImage>& images);

    // The main flow's bring-up on the board (no programming), then fn; both
    // on the DRAM stack, as main runs.
    void bring_up_and(const std::function<void()>& fn);
    // Copies bytes into DRAM at bus address at; returns the pointer.
    uint8_t* put_in_dram(uint32_t at, const std::vector<uint8_t>& bytes);

    std::string console() const { return board->uart.output(); }
    ResultRecord result() const;

    // The test's own flash reader: len bytes of a partition's blocks in
    // order, passing over blocks whose page 0 or 1 carries a marker.
    std::vector<uint8_t> read_partition(uint32_t first_block, uint32_t blocks, size_t len);
    // Bytes of the page(s) where the first good block of a range starts.
    std::vector<uint8_t> read_block_bytes(uint32_t block, size_t len);
    bool block_marked(uint32_t block);
    bool block_erased(uint32_t block);

    uint32_t main_size() const;
    uint32_t pages_per_block() const;

    std::unique_ptr<sim::Board> board;
    TestProgram program;
};
