// The native reset path: the target's CP15 and CPSR steps in the target's
// order, then main on the DRAM stack, then the breakpoint.
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/arch/io.h"
#include "board_fixture.h"

namespace {

// What the firmware's main saw when it ran.
struct AtMain {
    int runs = 0;
    uintptr_t frame = 0;
    uint32_t cpsr = 0;
    uint32_t control = 0;
    size_t trace_len = 0;
    uint32_t gpio_enable = 0;
};
AtMain g_at_main;
sim::Board* g_board_at_main = nullptr;

std::string hex(const char* op, uint32_t v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s 0x%08x", op, v);
    return buf;
}

}  // namespace

// Stands in for the programmer's main in this test program.
int firmware_main()
{
    sim::Board& b = *g_board_at_main;
    g_at_main.runs++;
    g_at_main.frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    g_at_main.cpsr = b.cpu.cpsr;
    g_at_main.control = b.cpu.control;
    g_at_main.trace_len = b.cpu.trace.size();
    g_at_main.gpio_enable = b.gpio.bank[0].enable;
    return -7;  // whatever main returns, the run ends on the breakpoint
}

namespace {

class ResetPathTest : public BoardTest {
protected:
    ResetPathTest() { g_board_at_main = &board; }
};

TEST_F(ResetPathTest, SetsUpTheProcessorInOrderThenRunsMainOnceAndStops)
{
    // The host may start the core with any interrupt-mask state; only the
    // mode field is replaced, so the masks survive into every mode.
    for (const uint32_t entry : {0x000001d3u, 0x00000053u, 0x00000113u}) {
        SCOPED_TRACE(hex("entry cpsr", entry));
        board.cpu = sim::Cpu{};
        board.cpu.cpsr = entry;
        g_at_main = AtMain{};
        const uint32_t reset_control = board.cpu.control;
        const uint32_t masks = entry & ~0x1fu;

        host_start_firmware();

        const uint32_t c_icache = (reset_control | 0x1000u) & ~1u;
        const uint32_t c_v = c_icache | 0x2000u;
        const uint32_t c_rs = (c_v & ~0x100u) | 0x200u;
        const uint32_t ttb = board.cpu.ttb0;
        const std::vector<std::string> expected = {
            hex("write_control", c_icache),     hex("write_domain_access", 1),
            hex("write_cpsr", masks | 0x17),    hex("write_spsr", masks | 0x17),
            hex("write_cpsr", masks | 0x12),    hex("write_spsr", masks | 0x12),
            hex("write_cpsr", masks | 0x11),    hex("write_spsr", masks | 0x11),
            hex("write_cpsr", masks | 0x13),    hex("write_spsr", masks | 0x13),
            hex("write_cpsr", masks | 0x1f),
            // mmu_init
            hex("write_control", c_v),          hex("write_control", c_v),
            hex("write_ttb0", ttb),             "flush_dcache",
            "invalidate_dtlb",                  hex("write_domain_access", 1),
            hex("write_control", c_rs),         hex("write_control", c_rs | 1u),
            // _enable_dcache
            hex("write_control", c_rs | 0xdu),
            // main, then
            "bkpt",
        };
        EXPECT_EQ(board.cpu.trace, expected);
        for (const uint32_t mode : {0x17u, 0x12u, 0x11u, 0x13u})
            EXPECT_EQ(board.cpu.spsr[mode], masks | mode);
        EXPECT_EQ(board.cpu.spsr.count(0x1fu), 0u) << "System mode has no SPSR";

        EXPECT_EQ(g_at_main.runs, 1);
        EXPECT_EQ(g_at_main.cpsr, masks | 0x1fu);
        EXPECT_EQ(g_at_main.control & 0x330du, 0x320du) << "MMU, caches, high vectors, R on, S off";
        EXPECT_EQ(g_at_main.trace_len, expected.size() - 1) << "main runs after every set-up step";
        EXPECT_EQ(g_at_main.gpio_enable, 0xffffffffu) << "GPIO defaults are applied before main";
        const uintptr_t stack_low = reinterpret_cast<uintptr_t>(board.dram.at(host_dram_stack_top - host_dram_stack_size));
        const uintptr_t stack_top = reinterpret_cast<uintptr_t>(board.dram.at(host_dram_stack_top));
        EXPECT_GT(g_at_main.frame, stack_low);
        EXPECT_LT(g_at_main.frame, stack_top) << "main runs on the DRAM stack";
        EXPECT_TRUE(board.cpu.stopped);
    }
}

}  // namespace
