// Straps, flash I/O resets, chip reset and the microsecond delay.
#include "firmware/hal/trv_system.h"
#include "hal_fixture.h"
#include "firmware/hal/trv_mini.h"

namespace {

using ClockSystemTest = ClockTest;

TEST_F(ClockSystemTest, BootTypeDecodesTheStrapsInPriorityOrder)
{
    struct Case {
        uint32_t cfg;
        uint32_t type;
    };
    const Case cases[] = {
        {0x0, 0},          {0x400, 1},        {0x401, 2},       {0x40400, 1} /* bit 18 not looked at */,
        {0x40000, 4},      {0x50000, 4},      {0x10000, 3},     {0x10400, 0xffffffff},
        {0x90400, 5},      {0x810400, 6},     {0x20010400, 7},  {0x40010400, 8},
        {0x890400, 5} /* first match */,      {0x1, 0},         {0x10401, 0xffffffff},
    };
    for (const Case& c : cases) {
        board.rct.set_system_config(c.cfg);
        EXPECT_EQ(trv_get_boot_type_func(0, 0, 0, 0), c.type) << std::hex << "cfg 0x" << c.cfg;
        EXPECT_EQ(trv_mini_get_boot_type(), c.type);
        EXPECT_EQ(trv_mini_get_system_configuration(), c.cfg);
    }
}

TEST_F(ClockSystemTest, HostInterfaceTypeDecodesBits17To20)
{
    struct Case {
        uint32_t cfg;
        uint32_t hif;
    };
    const Case cases[] = {
        {0x0, 0}, {0x20000, 2}, {0x120000, 1}, {0xa0000, 4}, {0x1a0000, 3}, {0x100000, 0}, {0x80000, 0},
        {0x180000, 0}, {0x20400, 2} /* other bits do not matter */,
    };
    for (const Case& c : cases) {
        board.rct.set_system_config(c.cfg);
        EXPECT_EQ(trv_get_hif_type_func(0, 0, 0, 0), c.hif) << std::hex << "cfg 0x" << c.cfg;
    }
}

TEST_F(ClockSystemTest, TheStrapsAreReadOnly)
{
    writel(kRct + 0x34, 0x400);
    EXPECT_EQ(trv_get_system_configuration_func(0, 0, 0, 0), 0u);
    ASSERT_EQ(board.errors().size(), 1u);
    board.bus.clear_errors();
}

TEST_F(ClockSystemTest, DelayWaitsItsLengthInVirtualTime)
{
    for (uint32_t us : {0u, 1u, 250u, 6000u}) {
        const auto t0 = board.clock.now();
        EXPECT_EQ(trv_hal_delay(us), 0);
        const auto dt = board.clock.now() - t0;
        // Counted in whole ticks of the counter: up to one tick early.
        EXPECT_GE(dt + kTick, us * sim::kMicrosecond);
        // Not longer than the polling granularity (one read of the counter,
        // which waits for the block's reference clock).
        EXPECT_LE(dt, us * sim::kMicrosecond + 3 * (sim::Bus::kAccessTime + sim::Rct::kReadSyncTime)) << us;
    }
}

TEST_F(ClockSystemTest, DelayAcrossTheCounterWrapWaitsItsFullLength)
{
    board.rct.set_counter(0xffffffff - 100);  // wraps after about 4 us
    const auto t0 = board.clock.now();
    trv_hal_delay(1000);
    EXPECT_GE(board.clock.now() - t0 + kTick, 1000 * sim::kMicrosecond);
    EXPECT_LT(board.rct.counter(), 1000u * 24);  // the counter did wrap
}

TEST_F(ClockSystemTest, DelayLongerThanTheCounterCanMeasureIsNotCutShort)
{
    // 180 s is more than 2^32 ticks at 24 MHz; in 32-bit arithmetic the tick
    // count would wrap to about 0.95 s.
    const uint32_t us = 180000000;
    board.rct.set_counter(0x12345678);
    const auto t0 = board.clock.now();
    // Let virtual time run fast: each counter read jumps a millisecond, so
    // the wait is only about 180000 reads.
    struct Jump : sim::Device {
        sim::Board& b;
        explicit Jump(sim::Board& board) : b(board) {}
        uint32_t read(uint32_t, unsigned) override
        {
            b.clock.advance(sim::kMillisecond);
            return b.rct.counter();
        }
        void write(uint32_t, uint32_t, unsigned) override {}
    } jump{board};
    board.bus.map(0x50000000, 0x1000, jump, "jumping counter");
    trv_hal_rct_base_address = 0x50000000 - 0x254;
    trv_hal_delay(us);
    board.bus.unmap(0x50000000);
    EXPECT_GE(board.clock.now() - t0, uint64_t{us} * sim::kMicrosecond);
    EXPECT_LT(board.clock.now() - t0, uint64_t{us} * sim::kMicrosecond + 3 * sim::kMillisecond);
}

TEST_F(ClockSystemTest, ResetAllHoldsEveryPartThenGivesThemTimeToSettle)
{
    const auto t0 = board.clock.now();
    EXPECT_EQ(trv_mini_reset_all(3000), 0u);
    const auto t1 = board.clock.now();
    ASSERT_EQ(board.rct.fio_reset_pulses().size(), 1u);
    const auto& p = board.rct.fio_reset_pulses()[0];
    EXPECT_EQ(p.mask, 0xfu);
    EXPECT_GE(p.released_at - p.asserted_at + kTick, 3000 * sim::kMicrosecond);
    EXPECT_LT(p.released_at - p.asserted_at, 3001 * sim::kMicrosecond);
    EXPECT_GE(t1 - p.released_at + kTick, 3000 * sim::kMicrosecond);
    EXPECT_LT(t1 - t0, 6002 * sim::kMicrosecond);
    EXPECT_EQ(board.rct.fio_reset_bits(), 0u);
}

TEST_F(ClockSystemTest, SinglePartResetsPulseTheirOwnBit)
{
    EXPECT_EQ(trv_reset_flash_func(10, 0, 0, 0), 0u);
    EXPECT_EQ(trv_reset_xd_func(10, 0, 0, 0), 0u);
    EXPECT_EQ(trv_reset_cf_func(10, 0, 0, 0), 0u);
    EXPECT_EQ(trv_reset_fio_func(10, 0, 0, 0), 0u);
    EXPECT_EQ(trv_reset_fio_register(4, 10), 0);
    // An index beyond the mask table is refused without touching the register.
    EXPECT_EQ(trv_reset_fio_register(5, 10), -1);
    const auto& pulses = board.rct.fio_reset_pulses();
    ASSERT_EQ(pulses.size(), 5u);
    const uint32_t masks[] = {0x1, 0x2, 0x4, 0x8, 0xf};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(pulses[i].mask, masks[i]);
}

TEST_F(ClockSystemTest, ChipResetWritesTwoThenThree)
{
    EXPECT_EQ(trv_reset_chip_func(0, 0, 0, 0), 0u);
    EXPECT_EQ(board.rct.chip_resets(), 1u);
    ASSERT_EQ(board.rct.writes().size(), 2u);
    EXPECT_EQ(board.rct.writes()[0].value, 2u);
    EXPECT_EQ(board.rct.writes()[1].value, 3u);
}

}  // namespace
