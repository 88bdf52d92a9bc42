// The emulator runner on tiny hand-assembled images: how a run starts,
// what it shares with the board, and how each kind of end is reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "arm_program.h"
#include "sim/board.h"
#include "demo_image.h"
#include "host/emulator.h"
#include "host/hex.h"

namespace {

using host::Emulator;
using host::EmulatorOptions;
using host::StopKind;
using host::hex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class EmulatorTest : public ::testing::Test {
protected:
    sim::Board board;
};

TEST_F(EmulatorTest, StartsAtTheFirstWordAsADebuggerLeavesTheCoreAndTalksToTheBoardsUart)
{
    // Reads the CPSR, sets the console to 115200 baud and sends "hi",
    // polling the transmitter before each byte, then stops.
    const auto image = image_of({
        0xe10f0000,  // 00: mrs   r0, cpsr
        0xe3a01207,  // 04: mov   r1, #0x70000000
        0xe3811a05,  // 08: orr   r1, r1, #0x5000       uart
        0xe3a02080,  // 0c: mov   r2, #0x80
        0xe5c1200c,  // 10: strb  r2, [r1, #0xc]        line control: divisor latch
        0xe3a0200d,  // 14: mov   r2, #13
        0xe5c12000,  // 18: strb  r2, [r1]              divisor low
        0xe3a02003,  // 1c: mov   r2, #3
        0xe5c1200c,  // 20: strb  r2, [r1, #0xc]        8N1
        0xe3a02068,  // 24: mov   r2, #'h'
        0xeb000002,  // 28: bl    put
        0xe3a02069,  // 2c: mov   r2, #'i'
        0xeb000000,  // 30: bl    put
        0xe1200172,  // 34: bkpt  #0x12
        0xe5913014,  // 38: put: ldr r3, [r1, #0x14]    line status
        0xe3130040,  // 3c: tst   r3, #0x40             transmitter empty?
        0x0afffffc,  // 40: beq   put
        0xe5c12000,  // 44: strb  r2, [r1]
        0xe12fff1e,  // 48: bx    lr
    });
    Emulator emu(board);
    const auto result = emu.run(image);

    EXPECT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;
    EXPECT_EQ(result.stop.pc, 0xc0100034u);
    EXPECT_EQ(result.registers.r[0], 0x000001d3u);  // Supervisor, IRQ and FIQ masked
    EXPECT_EQ(board.uart.output(), "hi");
    EXPECT_EQ(board.uart.divisor(), 13u);
    EXPECT_GT(board.clock.now(), 0u);  // the polls waited for the line in virtual time
    EXPECT_THAT(board.errors(), IsEmpty());
}

// A loop that polls the 24 MHz counter until 10 us have passed. With the
// instructions on the clock, each turn takes its 21 instructions at the
// 216 MHz core clock (97 ns) besides the counter read (145 ns), as on a
// board: about 41 turns. Without, only the read moves the clock: about 69.
// Either way the counter says 10 us, and the clock's CPU part is exactly
// the instructions at the core clock.
TEST(EmulatorTimeTest, InstructionsMoveTheClockAtTheCoreClockApartFromDeviceTime)
{
    const uint32_t nop = 0xe1a00000;
    const auto image = image_of({
        0xe59f005c,  // 00: ldr  r0, counter
        0xe5901000,  // 04: ldr  r1, [r0]              start
        0xe3a03000,  // 08: mov  r3, #0
        0xe2833001,  // 0c: loop: add r3, r3, #1
        nop, nop, nop, nop, nop, nop, nop, nop,  // 10-2c
        nop, nop, nop, nop, nop, nop, nop, nop,  // 30-4c
        0xe5902000,  // 50: ldr  r2, [r0]
        0xe0422001,  // 54: sub  r2, r2, r1
        0xe35200f0,  // 58: cmp  r2, #240            10 us of 24 MHz ticks
        0x3affffea,  // 5c: blo  loop
        0xe1200070,  // 60: bkpt #0
        0x70170254,  // 64: counter: .word 0x70170254
    });
    struct Case {
        bool cpu_time;
        uint32_t min_turns, max_turns;
    };
    for (const Case c : {Case{true, 40, 42}, Case{false, 68, 70}}) {
        sim::Board board;
        EmulatorOptions options;
        options.cpu_time = c.cpu_time;
        Emulator emu(board, options);
        const auto result = emu.run(image);
        ASSERT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;
        const uint32_t turns = result.registers.r[3];
        EXPECT_GE(turns, c.min_turns) << c.cpu_time;
        EXPECT_LE(turns, c.max_turns) << c.cpu_time;
        EXPECT_EQ(result.instructions, 3u + 21u * turns + 1u);
        const sim::Picoseconds cpu = c.cpu_time ? result.instructions * 1000000000000ull / 216000000u : 0;
        EXPECT_EQ(board.clock.cpu_time(), cpu);
        // The device part: one bus access and the reference clock's wait per read.
        EXPECT_EQ(board.clock.device_time(), (turns + 1) * (sim::Bus::kAccessTime + sim::Rct::kReadSyncTime));
        EXPECT_GE(board.clock.now(), 10 * sim::kMicrosecond);
    }
}

// A program that slows the core clock to some 23 Hz and then runs 60
// million instructions has spent longer than the clock can count: the
// board's clock stops far past its time limit instead of wrapping round,
// and the run ends there at its next device access.
TEST(EmulatorTimeTest, ACrawlingCoreClockEndsTheRunAtTheTimeLimitWithoutWrappingTheClock)
{
    const auto image = image_of({
        0xe59f0020,  // 00: ldr  r0, rct
        0xe59f1020,  // 04: ldr  r1, ctrl
        0xe5801000,  // 08: str  r1, [r0]              core PLL: M 0, O 15
        0xe59f101c,  // 0c: ldr  r1, post
        0xe5801118,  // 10: str  r1, [r0, #0x118]      post-scaler
        0xe59f2018,  // 14: ldr  r2, turns
        0xe2522001,  // 18: loop: subs r2, r2, #1
        0x1afffffd,  // 1c: bne  loop
        0xe5901034,  // 20: ldr  r1, [r0, #0x34]       a device access
        0xe1200070,  // 24: bkpt #0
        0x70170000,  // 28: rct
        0x000f0000,  // 2c: ctrl
        0x00007fff,  // 30: post
        30000000,    // 34: turns
    });
    sim::Board board;
    Emulator emu(board);
    const auto result = emu.run(image);
    EXPECT_EQ(result.stop.kind, StopKind::time_limit) << result.stop.detail;
    EXPECT_LT(board.rct.core_hz(), 30u);
    // The loop's 2.6e18 ps are cut to the longest step, 2^61 ps; the first
    // instructions ran at 216 MHz.
    const sim::Picoseconds longest = sim::Picoseconds{1} << 61;
    EXPECT_GE(board.clock.cpu_time(), longest);
    EXPECT_LT(board.clock.cpu_time(), longest + sim::kMicrosecond);
    EXPECT_LT(board.clock.device_time(), sim::kMicrosecond);
}

TEST_F(EmulatorTest, GuestDramIsTheBoardsDramAndTheUncachedPageIsMemory)
{
    const auto image = image_of({
        0xe59f0010,  // 00: ldr  r0, page
        0xe5800000,  // 04: str  r0, [r0]
        0xe3a014c1,  // 08: mov  r1, #0xc1000000
        0xe5810000,  // 0c: str  r0, [r1]
        0xe5902000,  // 10: ldr  r2, [r0]
        0xe1200072,  // 14: bkpt #2
        0xfffe0000,  // 18: page: .word 0xfffe0000
    });
    Emulator emu(board);
    const auto result = emu.run(image);

    ASSERT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;
    EXPECT_EQ(result.registers.r[2], 0xfffe0000u);
    EXPECT_EQ(emu.read_word(0xfffe0000), 0xfffe0000u);
    // The guest's store landed in the board's DRAM, and the image sits
    // there at the load address.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(board.dram.at(0xc1000000)), 0xfffe0000u);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(board.dram.at(0xc0100000)), 0xe59f0010u);
    // Device registers are never read behind the program's back.
    EXPECT_EQ(emu.read_word(0x70005000), std::nullopt);
    EXPECT_THAT(board.errors(), IsEmpty());
}

TEST_F(EmulatorTest, UnclaimedDeviceRegisterIsABoardErrorAsInANativeRun)
{
    const auto image = image_of({
        0xe3a00206,  // 00: mov  r0, #0x60000000
        0xe3800aff,  // 04: orr  r0, r0, #0xff000
        0xe5901000,  // 08: ldr  r1, [r0]
        0xe1200071,  // 0c: bkpt #1
    });
    Emulator emu(board);
    const auto result = emu.run(image);

    EXPECT_EQ(result.stop.kind, StopKind::breakpoint);
    EXPECT_THAT(board.errors(), ::testing::ElementsAre("read32 of unmapped address 0x600ff000"));
}

// A run of image with a budget of 100000 instructions, on a board of its
// own (one board at a time per process).
host::EmulationResult run_on_a_fresh_board(const std::vector<uint8_t>& image)
{
    sim::Board fresh;
    Emulator emu(fresh, EmulatorOptions{100000});
    return emu.run(image);
}

struct FaultCase {
    const char* name;
    std::vector<uint8_t> image;
    StopKind kind;
    uint32_t pc;
    uint32_t address;
    const char* detail;
};

TEST(EmulatorStopTest, EveryOtherEndIsReportedWithWhereItHappened)
{
    const FaultCase cases[] = {
        {"load from the fault region above the devices",
         image_of({
             0xe3a00102,  // 00: mov  r0, #0x80000000
             0xe5901000,  // 04: ldr  r1, [r0]
             0xe1200070,  // 08: bkpt #0
         }),
         StopKind::memory_fault, 0xc0100004, 0x80000000, "read32 of unmapped address 0x80000000 at pc 0xc0100004"},
        {"store behind DRAM",
         image_of({
             0xe3a0020d,  // 00: mov  r0, #0xd0000000
             0xe5801000,  // 04: str  r1, [r0]
             0xe1200070,  // 08: bkpt #0
         }),
         StopKind::memory_fault, 0xc0100004, 0xd0000000, "write32 to unmapped address 0xd0000000"},
        {"jump to address 0",
         image_of({
             0xe3a00000,  // 00: mov  r0, #0
             0xe12fff10,  // 04: bx   r0
         }),
         StopKind::memory_fault, 0, 0, "execution left the loaded program at 0x00000000 (unmapped address)"},
        {"undefined instruction",
         image_of({
             0xe1a00000,  // 00: nop
             0xe7f000f0,  // 04: udf
         }),
         StopKind::undefined_instruction, 0xc0100004, 0, "undefined instruction at 0xc0100004"},
        {"software interrupt",
         image_of({
             0xef000000,  // 00: svc #0
             0xe1200070,  // 04: bkpt #0
         }),
         StopKind::exception, 0xc0100000, 0, "software interrupt"},
        {"runaway loop",
         image_of({
             0xeafffffe,  // 00: b .
         }),
         StopKind::budget_exhausted, 0xc0100000, 0, "no breakpoint within 100000 instructions"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run_on_a_fresh_board(c.image);
        EXPECT_EQ(result.stop.kind, c.kind) << result.stop.detail;
        EXPECT_EQ(result.stop.pc, c.pc);
        EXPECT_EQ(result.stop.address, c.address);
        EXPECT_THAT(result.stop.detail, HasSubstr(c.detail));
    }
}

// ARM code that switches to Thumb and runs the halfwords behind it.
std::vector<uint8_t> thumb_image(std::initializer_list<uint16_t> code)
{
    std::vector<uint8_t> image = image_of({
        0xe28f0001,  // 00: add  r0, pc, #1
        0xe12fff10,  // 04: bx   r0                  Thumb from 08 on
    });
    for (uint16_t h : code) {
        image.push_back(static_cast<uint8_t>(h));
        image.push_back(static_cast<uint8_t>(h >> 8));
    }
    return image;
}

std::vector<uint8_t> many_send_events(int n)
{
    ArmProgram p;
    for (int i = 0; i < n; ++i)
        p.emit(0xe320f004);                                // sev
    p.emit(0xe320f002).emit(0xe3a00002).emit(0xe320f002);  // wfe; mov r0, #2; wfe
    return p.bytes();
}

// YIELD, SEV and WFE as the ARMv6K core runs them, in both instruction
// sets: YIELD goes on, WFE goes on only when an SEV left an event (and
// takes it), and a WFE with none sleeps for ever, a stop of its own.
TEST(EmulatorStopTest, HintsRunAsTheCoreRunsThemAndAWaitForNoEventStops)
{
    const uint32_t mov_r0_1 = 0xe3a00001, mov_r0_2 = 0xe3a00002, bkpt = 0xe1200070;
    const uint32_t yield = 0xe320f001, wfe = 0xe320f002, sev = 0xe320f004, cmp_r0_1 = 0xe3500001;
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        StopKind kind;
        uint32_t pc;
        uint32_t r0;
        uint64_t instructions;
    } cases[] = {
        {"yield", image_of({mov_r0_1, yield, mov_r0_2, bkpt}), StopKind::breakpoint, 0xc010000c, 2, 4},
        {"yield in a loop",
         image_of({
             0xe3a02064,  // 00: mov  r2, #100
             yield,       // 04: loop
             0xe2522001,  // 08: subs r2, r2, #1
             0x1afffffc,  // 0c: bne  loop
             mov_r0_2,
             bkpt,
         }),
         StopKind::breakpoint, 0xc0100014, 2, 1 + 3 * 100 + 2},
        {"wfe with no event", image_of({mov_r0_1, wfe, mov_r0_2, bkpt}), StopKind::wait_for_event, 0xc0100004, 1, 2},
        {"sev, then wfe", image_of({mov_r0_1, sev, wfe, mov_r0_2, bkpt}), StopKind::breakpoint, 0xc0100010, 2, 5},
        {"wfe takes the event", image_of({mov_r0_1, sev, wfe, wfe, bkpt}), StopKind::wait_for_event, 0xc010000c, 1, 4},
        {"sev whose condition fails", image_of({mov_r0_1, cmp_r0_1, 0x1320f004, wfe, bkpt}),  // sevne
         StopKind::wait_for_event, 0xc010000c, 1, 4},
        {"sev whose condition passes", image_of({mov_r0_1, cmp_r0_1, 0x0320f004, wfe, mov_r0_2, bkpt}),  // seveq
         StopKind::breakpoint, 0xc0100014, 2, 6},
        {"undefined instruction behind a wfe whose condition fails",
         image_of({mov_r0_1, cmp_r0_1, 0x1320f002, 0xe7f000f0}),  // wfene; udf
         StopKind::undefined_instruction, 0xc010000c, 1, 3},
        // More SEVs than are hooked one by one: one hook takes them all.
        {"300 sevs", many_send_events(300), StopKind::wait_for_event, 0xc0100000 + 302 * 4, 2, 303},
        // Thumb: movs r0, #1 (2001), movs r0, #2 (2002), bkpt (be00).
        {"thumb yield", thumb_image({0x2001, 0xbf10, 0x2002, 0xbe00}), StopKind::breakpoint, 0xc010000e, 2, 6},
        {"thumb wfe with no event", thumb_image({0x2001, 0xbf20, 0x2002, 0xbe00}), StopKind::wait_for_event, 0xc010000a,
         1, 4},
        {"thumb sev, then wfe", thumb_image({0x2001, 0xbf40, 0xbf20, 0x2002, 0xbe00}), StopKind::breakpoint, 0xc0100010,
         2, 7},
        {"thumb sev skipped in an IT block",  // cmp r0, #1; it ne; sevne; wfe
         thumb_image({0x2001, 0x2801, 0xbf18, 0xbf40, 0xbf20, 0xbe00}), StopKind::wait_for_event, 0xc0100010, 1, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run_on_a_fresh_board(c.image);
        EXPECT_EQ(result.stop.kind, c.kind) << result.stop.detail;
        EXPECT_EQ(result.stop.pc, c.pc);
        EXPECT_EQ(result.registers.r[0], c.r0);
        EXPECT_EQ(result.instructions, c.instructions);
        if (c.kind == StopKind::wait_for_event) {
            EXPECT_EQ(result.stop.detail, "wait for event (WFE) at " + hex(c.pc) +
                                              " with no event pending: the core would sleep for ever, since no "
                                              "event or interrupt reaches it in an emulated run");
        }
    }
}

// The MMU on, with sections for the first 16 MB of DRAM only (0xc0000000
// to 0xc0ffffff, the program's and its tables).
void enable_mmu_over_dram_only(ArmProgram& p)
{
    const uint32_t table = 0xc0200000;
    p.set(0, table + 0xc00 * 4).set(1, 0xc0000c02);  // section, full access
    p.emit(0xe3a02010);                              // mov  r2, #16
    p.emit(0xe4801004);                              // loop: str r1, [r0], #4
    p.emit(0xe2811601);                              // add  r1, r1, #0x100000
    p.emit(0xe2522001);                              // subs r2, r2, #1
    p.emit(0x1afffffb);                              // bne  loop
    p.set(0, table).emit(0xee020f10);                // mcr  p15, 0, r0, c2, c0, 0   TTBR0
    p.set(0, 0x55555555).emit(0xee030f10);           // mcr  p15, 0, r0, c3, c0, 0   domains: client
    p.emit(0xee110f10);                              // mrc  p15, 0, r0, c1, c0, 0
    p.emit(0xe3800001);                              // orr  r0, r0, #1
    p.emit(0xee010f10);                              // mcr  p15, 0, r0, c1, c0, 0
}

// An abort names the address the access was for, which the core would
// find in its fault address register.
TEST(EmulatorStopTest, AnAbortNamesTheAddressThatFaulted)
{
    struct Case {
        const char* name;
        uint32_t r1;
        std::vector<uint32_t> code;  // after the MMU is on; the first one faults
        const char* abort;
        uint32_t address;
    };
    const Case cases[] = {
        {"store", 0x70005000, {0xe5811000}, "data abort", 0x70005000},                // str r1, [r1]
        {"load, base + offset", 0x70004ff0, {0xe5912010}, "data abort", 0x70005000},  // ldr r2, [r1, #16]
        // The words at 0xc0fffff8 and 0xc0fffffc are mapped, the third is not.
        {"store multiple", 0xc0fffff8, {0xe881001d}, "data abort", 0xc1000000},  // stm r1, {r0, r2, r3, r4}
        // bx to Thumb, then str r1, [r1]
        {"thumb store", 0x70005000, {0xe28f0001, 0xe12fff10, 0xbe006009}, "data abort", 0x70005000},
        {"jump", 0x70005000, {0xe12fff11}, "prefetch abort", 0x70005000},  // bx r1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArmProgram p;
        enable_mmu_over_dram_only(p);
        p.set(1, c.r1);
        // The Thumb case faults behind its two ARM instructions.
        const uint32_t at = p.here() + (c.code.size() > 1 ? 8 : 0);
        for (uint32_t insn : c.code)
            p.emit(insn);
        p.bkpt().pool();
        sim::Board fresh;
        Emulator emu(fresh, EmulatorOptions{100000});
        const auto result = emu.run(p.bytes());
        EXPECT_EQ(result.stop.kind, StopKind::exception) << result.stop.detail;
        EXPECT_EQ(result.stop.address, c.address);
        const uint32_t pc = std::string(c.abort) == "prefetch abort" ? c.address : at;
        EXPECT_EQ(result.stop.pc, pc);
        EXPECT_THAT(result.stop.detail, ::testing::StartsWith(std::string(c.abort) + " at " + hex(pc)));
        if (std::string(c.abort) == "data abort") {
            EXPECT_THAT(result.stop.detail, ::testing::EndsWith(", address " + hex(c.address)));
        }
        EXPECT_EQ(result.registers.r[1], c.r1);
        EXPECT_THAT(fresh.errors(), IsEmpty());  // the device never saw the access
    }
}

TEST_F(EmulatorTest, StuckPollEndsAtTheBoardsTimeLimitAsInANativeRun)
{
    board.time_limit = sim::kMillisecond;
    const auto image = image_of({
        0xe3a00207,  // 00: mov  r0, #0x70000000
        0xe3800817,  // 04: orr  r0, r0, #0x170000     clock controller
        0xe5901034,  // 08: loop: ldr r1, [r0, #0x34]
        0xeafffffd,  // 0c: b    loop
    });
    Emulator emu(board, EmulatorOptions{100'000'000});
    const auto result = emu.run(image);
    EXPECT_EQ(result.stop.kind, StopKind::time_limit) << result.stop.detail;
    EXPECT_THAT(result.stop.detail, HasSubstr("virtual time limit of 1 ms exceeded"));
    EXPECT_THAT(result.stop.detail, HasSubstr("at pc 0xc0100008"));
    ASSERT_EQ(board.errors().size(), 1u);
    board.bus.clear_errors();
}

TEST_F(EmulatorTest, ImagesThatCannotBeLoadedAreNotStarted)
{
    Emulator emu(board);
    EXPECT_EQ(emu.run({}).stop.kind, StopKind::not_started);
    // DRAM ends at 0xd0000000: one byte more than fits behind 0xc0100000.
    const auto too_big = emu.run(std::vector<uint8_t>(0xd0000000u - 0xc0100000u + 1));
    EXPECT_EQ(too_big.stop.kind, StopKind::not_started);
    EXPECT_THAT(too_big.stop.detail, HasSubstr("does not fit"));
}

TEST_F(EmulatorTest, ExecuteHookSeesTheStateBeforeTheInstruction)
{
    const auto image = image_of({
        0xe3a00207,  // 00: mov  r0, #0x70000000
        0xe3a00000,  // 04: mov  r0, #0
        0xe1200070,  // 08: bkpt #0
    });
    Emulator emu(board);
    std::vector<uint32_t> seen;
    emu.on_execute(0xc0100004, [&seen](Emulator& e) { seen.push_back(e.registers().r[0]); });
    EXPECT_EQ(emu.run(image).stop.kind, StopKind::breakpoint);
    EXPECT_THAT(seen, ::testing::ElementsAre(0x70000000u));
}

}  // namespace
