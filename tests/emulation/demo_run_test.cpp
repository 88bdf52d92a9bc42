// The demo program's target image under the emulator, compared with the
// same program run natively, and the machine state its start-up leaves:
// where it stops, its memory map, its start words, .bss and the stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "sim/board.h"
#include "demo_image.h"
#include "host/emulator.h"
#include "host/native_runner.h"
#include "host/page_table_walk.h"

namespace {

using host::Emulator;
using host::EmulatorOptions;
using host::Granule;
using host::StopKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::EndsWith;

// The demo needs well under a million instructions; a runaway fails fast.
const EmulatorOptions kDemoOptions{50'000'000};

struct RunOutcome {
    std::string console;
    sim::Picoseconds duration = 0;
    std::vector<std::string> errors;
    uint32_t control = 0;  // CP15 system control register at the end
    uint32_t cpsr = 0;
};

// With the instructions kept off the clock, the emulated run reaches the
// devices exactly as the native one does: the same accesses in the same
// order, so the same device time to the picosecond.
TEST(DemoRunTest, EmulatedAndNativeRunsPrintTheSameBytesInTheSameDeviceTime)
{
    REQUIRE_DEMO_IMAGE(demo);

    // One board at a time: the native run's board is gone before the
    // emulated run's is made.
    RunOutcome native;
    {
        sim::Board board;
        EXPECT_TRUE(host::run_native(board).stopped_on_breakpoint);
        native = RunOutcome{board.uart.output(), board.clock.now(), board.errors(), board.cpu.control, board.cpu.cpsr};
    }
    RunOutcome emulated;
    {
        sim::Board board;
        EmulatorOptions device_time_only = kDemoOptions;
        device_time_only.cpu_time = false;
        Emulator emu(board, device_time_only);
        const auto result = emu.run(demo->bytes);
        EXPECT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;
        EXPECT_EQ(board.clock.cpu_time(), 0u);
        emulated = RunOutcome{board.uart.output(), board.clock.now(), board.errors(),
                              emu.read_cp15(1, 0, 0, 0).value_or(0), result.registers.cpsr};
    }

    EXPECT_EQ(emulated.console, native.console);
    EXPECT_EQ(emulated.duration, native.duration);
    EXPECT_THAT(native.errors, IsEmpty());
    EXPECT_THAT(emulated.errors, IsEmpty());
    // Both start-up paths took the same CP15 and mode steps.
    EXPECT_EQ(emulated.control, native.control);
    EXPECT_EQ(emulated.cpsr & 0x1ffu, native.cpsr & 0x1ffu);

    // And what both printed is right, so two equally broken runs cannot pass.
    EXPECT_THAT(native.console, StartsWith("flashkiln demo\r\ndec 0\r\ndec 1\r\n"));
    EXPECT_THAT(native.console, HasSubstr("dec 999999999\r\ndec 1000000000\r\ndec ?\r\ndec ?\r\n"));
    EXPECT_THAT(native.console, HasSubstr("hex 0x00000000\r\nhex 0x00000001\r\nhex 0xdeadbeef\r\n"));
    EXPECT_THAT(native.console, HasSubstr("byte ab00ff\r\nputstr empty 0\r\nputstr null 0\r\n"));
    EXPECT_THAT(native.console, HasSubstr("sd hz 48000000\r\ncore hz 216000000\r\napb hz 108000000\r\n"
                                          "uart hz 24000000\r\n"));
    EXPECT_THAT(native.console, HasSubstr("flash_timing 10 ns 3 2\r\n"));
    EXPECT_THAT(native.console, HasSubstr("gpio 40 1\r\ngpio 42 1\r\ngpio 43 0\r\n"
                                          "gpio 39 out 0\r\ngpio 39 set 1\r\ngpio 39 clr 0\r\n"));
    EXPECT_THAT(native.console, HasSubstr("data 0x5eed1234\r\nbss 0x00000000\r\n"));
    // The default board's part takes the built-in profile; a fresh chip
    // gets its tables written, and the record shows the built-in timing at
    // 216 MHz and the partition layout of a 1024-block device.
    EXPECT_THAT(native.console, HasSubstr("Scanning device for bad blocks\r\n"
                                          "nand_dev_init 0\r\nnand_db_id 0xffffffff\r\nflag_flnand_init 1\r\n"
                                          "control 0x02e00140\r\n"));
    EXPECT_THAT(native.console, HasSubstr("banks 1\r\nblocks_per_bank 1024\r\nmain_size 2048\r\nspare_size 64\r\n"
                                          "pages_per_block 64\r\nblock_size 131072\r\n"
                                          "bst 0 1\r\nptb 1 2\r\nbld 3 2\r\nhal 5 2\r\npri 7 160\r\nrom 167 208\r\n"
                                          "dsp 375 36\r\nimage_has_oob 0\r\n"));
    EXPECT_THAT(native.console, EndsWith("end of demo\r\n"));
}

TEST(DemoRunTest, StopsOnTheBreakpointAtDoneInSystemModeWithInterruptsStillMasked)
{
    REQUIRE_DEMO_IMAGE(demo);
    sim::Board board;
    Emulator emu(board, kDemoOptions);
    const auto result = emu.run(demo->bytes);
    EXPECT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;
    EXPECT_EQ(result.stop.pc, demo->symbol("done"));
    EXPECT_EQ(result.registers.cpsr & 0x1ffu, 0x1dfu);
}

TEST(DemoRunTest, PageTablesDescribeTheProgramsMemoryMap)
{
    REQUIRE_DEMO_IMAGE(demo);
    sim::Board board;
    Emulator emu(board, kDemoOptions);
    ASSERT_EQ(emu.run(demo->bytes).stop.kind, StopKind::breakpoint);

    const uint32_t main_table = demo->symbol("__pagetable_main");
    const uint32_t hv_table = demo->symbol("__pagetable_hv");
    ASSERT_EQ(emu.ttbr0(), main_table);
    const auto walk =
        host::walk_page_tables(*emu.ttbr0(), [&emu](uint32_t a) { return emu.read_word(a); });

    // Everything not listed is a zero entry (a fault entry with stray bits
    // would be a problem).
    EXPECT_THAT(walk.problems, IsEmpty());
    EXPECT_THAT(walk.regions,
                ElementsAre(region(0x60000000, 0x20000000, 0x60000000, Granule::section, 0xc02),
                            region(0xc0000000, 0x10000000, 0xc0000000, Granule::section, 0xc0e),
                            region(0xfffe0000, 0x1000, 0xfffe0000, Granule::small_page, 0xff2),
                            region(0xffff0000, 0x1000, 0xc0000000, Granule::small_page, 0x00e)));
    ASSERT_EQ(walk.coarse_tables.size(), 1u);
    EXPECT_EQ(walk.coarse_tables[0].virt, 0xfff00000u);
    EXPECT_EQ(walk.coarse_tables[0].table, hv_table);
    EXPECT_EQ(emu.read_word(main_table + 0xfff * 4), hv_table | 1);
    EXPECT_EQ(emu.read_word(hv_table + 0xe0 * 4), 0xfffe0ff2u);
    EXPECT_EQ(emu.read_word(hv_table + 0xf0 * 4), 0xc000000eu);

    // MMU, data cache, write buffer, instruction cache, high vectors and
    // ROM protection on, system protection off; domain 0 client only.
    const uint32_t control = emu.read_cp15(1, 0, 0, 0).value_or(0);
    EXPECT_EQ(control & 0x330du, 0x320du);
    EXPECT_EQ(emu.read_cp15(3, 0, 0, 0), 1u);
}

TEST(DemoRunTest, ImageStartsWithItsVectorsAndTheHostWords)
{
    REQUIRE_DEMO_IMAGE(demo);
    EXPECT_EQ(demo->word_at(0x40), 0xc1a00000u);
    EXPECT_EQ(demo->word_at(0x50), 0xc1a10000u);
    EXPECT_EQ(demo->symbol("reset"), 0xc0100060u);

    // Each slot is "ldr pc, [pc, #imm]"; its literal holds the target.
    auto slot_target = [&](uint32_t slot) -> uint32_t {
        const uint32_t insn = demo->word_at(slot * 4);
        EXPECT_EQ(insn & 0xfffff000u, 0xe59ff000u) << "slot " << slot;
        return demo->word_at(slot * 4 + 8 + (insn & 0xfffu));
    };
    EXPECT_EQ(slot_target(0), 0xc0100060u);
    // The seven other slots lead to a breakpoint each.
    for (uint32_t slot = 1; slot < 8; slot++) {
        const uint32_t handler = slot_target(slot);
        EXPECT_EQ(demo->word_at(handler - 0xc0100000u) & 0xfff000f0u, 0xe1200070u) << "slot " << slot;
    }
}

TEST(DemoRunTest, MainStartsOnTheSystemStackWithBssZeroedOverGarbage)
{
    REQUIRE_DEMO_IMAGE(demo);
    const uint32_t bss_start = demo->symbol("__bss_start");
    const uint32_t bss_end = demo->symbol("__bss_end");
    const uint32_t stack_end = demo->symbol("__sys_stack_end");
    ASSERT_LT(bss_start, bss_end);

    sim::Board board;
    // What an earlier run might have left: .bss and the stacks full of garbage.
    std::memset(board.dram.at(bss_start), 0xa5, stack_end - bss_start);

    Emulator emu(board, kDemoOptions);
    std::optional<host::CpuRegisters> at_main;
    std::vector<uint8_t> bss(bss_end - bss_start);
    emu.on_execute(demo->symbol("main"), [&](Emulator& e) {
        at_main = e.registers();
        EXPECT_TRUE(e.read_memory(bss_start, bss.data(), bss.size()));
    });
    const auto result = emu.run(demo->bytes);
    EXPECT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;

    ASSERT_TRUE(at_main.has_value()) << "main never ran";
    EXPECT_EQ(at_main->sp(), stack_end);
    EXPECT_EQ(at_main->cpsr & 0x1fu, 0x1fu);    // System mode
    EXPECT_EQ(at_main->cpsr & 0xc0u, 0xc0u);    // IRQ and FIQ as the host left them
    EXPECT_EQ(std::count(bss.begin(), bss.end(), 0), static_cast<long>(bss.size())) << "a .bss byte was not zeroed";
    EXPECT_THAT(board.uart.output(), HasSubstr("bss 0x00000000\r\n"));
}

}  // namespace
