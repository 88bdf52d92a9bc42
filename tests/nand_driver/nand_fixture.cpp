/*
 * Builds board descriptions, works out reference timing words from nanosecond values, and runs the
 * NAND bring-up on a DRAM stack. The timing is computed without calling the driver, so a test can
 * compare the two. Buffers come from one fixed scratch area, so equal offsets name the same
 * memory.
 */
#include "nand_fixture.h"

#include <cstring>

#include "firmware/arch/io.h"
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/partition.h"

sim::BoardConfig nand_board(const std::string& chip, uint32_t chips)
{
    sim::BoardConfig config;
    config.nand.chip = chip;
    config.nand.chip_count = chips;
    return config;
}

static uint32_t cycles(uint32_t ns, bool minus_one, uint32_t period)
{
    // At a 5 ns period, 12 ns rounds up to 3 cycles, or 2 in a minus-one slot.
    uint32_t n = (ns + period - 1) / period;
    if (minus_one && n > 0)
        n--;
    return n == 0 ? 1 : n;
}

std::array<uint32_t, 6> expected_timing(const uint32_t (&ns)[23], uint32_t period_ns)
{
    uint32_t b[24] = {};
    for (uint32_t s = 0; s < 23; s++) {
        const bool minus = s == 10 || s == 14 || s == 15 || s == 16 || s == 21 || s == 22;
        b[s] = cycles(ns[s], minus, period_ns) & 0xff;
    }
    std::array<uint32_t, 6> w{};
    w[5] = (b[20] << 16) | (b[21] << 8) | b[22];
    for (int r = 0; r < 5; r++)
        w[r] = (b[4 * r] << 24) | (b[4 * r + 1] << 16) | (b[4 * r + 2] << 8) | b[4 * r + 3];
    return w;
}

uint8_t* dram_buffer(uint32_t offset, uint32_t n)
{
    auto* p = static_cast<uint8_t*>(dram_ptr(0xc1b00000u + offset));
    std::memset(p, 0, n);
    return p;
}

void dev_init_on_dram_stack()
{
    // Starts at -1 so that a callback that never ran fails the check.
    int result = -1;
    host_run_on_dram_stack([](void* r) { *static_cast<int*>(r) = nand_dev_init(); }, &result);
    EXPECT_EQ(result, 0);
}
