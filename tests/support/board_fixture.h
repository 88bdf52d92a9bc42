// A test with a fresh simulated board attached to the firmware. The test
// main has put the firmware's globals back to their load-time values before
// the fixture is built (test_main.cpp). Any board error (unmapped access,
// bus error) that the test leaves behind fails it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/board.h"
#include "firmware/arch/host/host_binding.h"

class BoardTest : public ::testing::Test {
protected:
    explicit BoardTest(const sim::BoardConfig& config = sim::BoardConfig{}) : board(config)
    {
        host_attach_board(&board);
    }
    ~BoardTest() override { host_attach_board(nullptr); }
    void TearDown() override { EXPECT_THAT(board.errors(), ::testing::IsEmpty()); }

    sim::Board board;
};
