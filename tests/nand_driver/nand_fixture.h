// A NAND driver test: a fresh board per boot (one board at a time per
// process), brought up to the point where the main flow starts the NAND.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/board.h"
#include "firmware/arch/host/host_binding.h"
#include "platform_up.h"

// The board a test describes: a part by record name or ID, a chip count.
sim::BoardConfig nand_board(const std::string& chip = "", uint32_t chips = 0);

// Timing words as the controller wants them for the given clock period in
// whole nanoseconds: every value rounded up to whole cycles, the six
// "minus one" slots one less, never below one cycle; four slots a word, the
// lowest slot in the top byte, NAND_TIM5 with an empty top byte.
std::array<uint32_t, 6> expected_timing(const uint32_t (&ns)[23], uint32_t period_ns);

// nand_dev_init on a stack in DRAM, as the target runs it from main: the
// bad-block code below it may hand stack buffers to the DMA engine.
void dev_init_on_dram_stack();

// A DRAM buffer of the scratch area (bus addresses for DMA), n bytes.
uint8_t* dram_buffer(uint32_t offset, uint32_t n);

class NandTest : public ::testing::Test {
protected:
    ~NandTest() override { host_attach_board(nullptr); }
    void TearDown() override
    {
        if (board_) {
            EXPECT_THAT(board_->errors(), ::testing::IsEmpty());
        }
    }

    // Replaces the board (the previous one is detached and destroyed first).
    sim::Board& boot(const sim::BoardConfig& config = nand_board(), bool up = true)
    {
        host_attach_board(nullptr);
        board_.reset();
        board_ = std::make_unique<sim::Board>(config);
        host_attach_board(board_.get());
        if (up)
            platform_up();
        return *board_;
    }
    sim::Board& board() { return *board_; }
    std::string console() const { return board_->uart.output(); }

    std::unique_ptr<sim::Board> board_;
};
