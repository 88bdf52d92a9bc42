// Images that a buggy build or a hostile user hands the emulator: each ends
// in a clear stop, with bounded instructions, errors and memory, and
// nothing written outside the emulated board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "arm_program.h"
#include "sim/board.h"
#include "demo_image.h"
#include "host/emulator.h"

namespace {

using host::Emulator;
using host::EmulatorOptions;
using host::StopKind;
using ::testing::HasSubstr;

EmulatorOptions budget(uint64_t instructions)
{
    EmulatorOptions o;
    o.instruction_budget = instructions;
    return o;
}

uint32_t bus_address(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Host memory of this test program, which the guest must never reach.
alignas(32) uint8_t g_host_bytes[4096];

TEST(HostileImageTest, GuestDmaReachesEmulatedDramOnly)
{
    std::memset(g_host_bytes, 0x5a, sizeof g_host_bytes);
    const uint32_t host = bus_address(g_host_bytes);
    ASSERT_EQ(uint64_t{host}, reinterpret_cast<uintptr_t>(g_host_bytes));  // non-PIE: below 4 GB

    sim::Board board;
    // A page the chip holds, which a read into the host would copy over it.
    std::vector<uint8_t> raw(2048 + 64, 0x00);
    board.flash_io.chip(0).store_page(3, raw.data());

    ArmProgram p;
    nand_page_read(p, 3 * 2048, host);        // into the host program's data
    nand_page_program(p, 4 * 2048, host);     // from it
    nand_page_read(p, 3 * 2048, 0xc1000000);  // and into DRAM, which works
    p.bkpt().pool();

    Emulator emu(board, budget(1'000'000));
    const auto result = emu.run(p.bytes());
    EXPECT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;
    EXPECT_TRUE(std::all_of(std::begin(g_host_bytes), std::end(g_host_bytes), [](uint8_t b) { return b == 0x5a; }));
    EXPECT_TRUE(board.flash_io.chip(0).is_erased(4));
    EXPECT_EQ(board.dram.at(0xc1000000)[0], 0x00);
    EXPECT_EQ(board.dram.at(0xc1000000)[2047], 0x00);
    EXPECT_THAT(board.errors(),
                ::testing::ElementsAre(HasSubstr("is not memory the engine may write"), HasSubstr("is not memory")));
}

TEST(HostileImageTest, ExecutionStopsWhereTheLoadedBytesEnd)
{
    std::string why;
    const DemoImage* demo = demo_image(why);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        uint32_t pc;  // 0: anywhere outside the loaded bytes
    };
    std::vector<Case> cases = {
        {"one byte", {0x01}, 0xc0100000},
        {"three bytes of an instruction", {0x00, 0x00, 0xa0}, 0xc0100000},
        {"nops up to the end", image_of({0xe1a00000, 0xe1a00000}), 0xc0100008},
        {"nops to the end of a page", std::vector<uint8_t>(4096, 0x00), 0xc0101000},
        {"a jump into DRAM behind the image", image_of({0xe3a004c1, 0xe12fff10}),
         0xc1000000},  // mov r0, #0xc1000000; bx r0
        {"a jump below the load address", image_of({0xe3a00103, 0xe12fff10}),
         0xc0000000},  // mov r0, #0xc0000000; bx r0
    };
    {
        // The same with the MMU on, where the core would take a prefetch abort.
        ArmProgram p;
        enable_mmu_and_data_cache(p, 0xc0200000);
        p.set(0, 0xc1000000).emit(0xe12fff10);  // bx r0
        p.pool();
        cases.push_back({"a jump into DRAM with the MMU on", p.bytes(), 0xc1000000});
    }
    if (demo)
        cases.push_back({"the demo cut at 7920 bytes", {demo->bytes.begin(), demo->bytes.begin() + 7920}, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        Emulator emu(board, budget(50'000'000));
        const auto result = emu.run(c.image);
        EXPECT_EQ(result.stop.kind, StopKind::memory_fault) << result.stop.detail;
        EXPECT_THAT(result.stop.detail, HasSubstr("execution left the loaded program at "));
        if (c.pc) {
            EXPECT_EQ(result.stop.pc, c.pc) << result.stop.detail;
        }
        EXPECT_LT(result.instructions, 10'000'000u);
        if (c.image.size() < 4) {
            EXPECT_EQ(result.instructions, 0u);  // nothing ran
        }
    }
}

TEST(HostileImageTest, AnSvcStopsTheRunAtOnce)
{
    sim::Board board;
    Emulator emu(board, budget(10'000'000'000ull));
    const auto result = emu.run(image_of({
        0xe1a00000,  // 00: nop
        0xef000000,  // 04: svc #0
        0xe1200070,  // 08: bkpt #0
    }));
    EXPECT_EQ(result.stop.kind, StopKind::exception);
    EXPECT_EQ(result.stop.pc, 0xc0100004u);
    EXPECT_THAT(result.stop.detail, HasSubstr("software interrupt (svc) at 0xc0100004"));
    EXPECT_EQ(result.instructions, 2u);  // the nop and the svc
}

TEST(HostileImageTest, BoardErrorsAreCappedAndEndTheRun)
{
    sim::Board board;
    Emulator emu(board, budget(10'000'000'000ull));
    const auto result = emu.run(image_of({
        0xe3a00206,  // 00: mov r0, #0x60000000
        0xe3800aff,  // 04: orr r0, r0, #0xff000       no block answers here
        0xe5901000,  // 08: loop: ldr r1, [r0]
        0xeafffffd,  // 0c: b loop
    }));
    EXPECT_EQ(result.stop.kind, StopKind::error_limit) << result.stop.detail;
    EXPECT_EQ(board.bus.error_count(), sim::Bus::kErrorLimit);
    EXPECT_EQ(board.errors().size(), sim::Bus::kKeptErrors);
    EXPECT_EQ(board.errors().front(), "read32 of unmapped address 0x600ff000");
}

TEST(HostileImageTest, AnInstructionCacheInvalidateRunsTheCodeADmaWrote)
{
    // func at +0x800 answers 1; a page read puts a func there that answers
    // 2, and the program invalidates the instruction cache before calling
    // it again.
    const uint32_t func = ArmProgram::kLoad + 0x800;
    const struct {
        const char* name;
        uint32_t invalidate;
        int filler;  // unreached cache operations elsewhere in the image
    } cases[] = {
        {"by line", 0xee070f35, 0},      // mcr p15, 0, r0, c7, c5, 1
        {"whole", 0xee070f15, 0},        // mcr p15, 0, r0, c7, c5, 0
        {"both caches", 0xee070f17, 0},  // mcr p15, 0, r0, c7, c7, 0
        {"by line, in an image full of cache operations", 0xee070f35, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        std::vector<uint8_t> raw(2048 + 64, 0xff);
        const uint32_t new_func[] = {0xe3a00002, 0xe12fff1e};  // mov r0, #2; bx lr
        std::memcpy(raw.data(), new_func, sizeof new_func);
        board.flash_io.chip(0).store_page(7, raw.data());

        ArmProgram p;
        p.call(func).emit(0xe1a04000);  // mov r4, r0
        nand_page_read(p, 7 * 2048, func);
        p.set(0, func).emit(c.invalidate);
        p.call(func).emit(0xe1a05000);  // mov r5, r0
        p.bkpt().pool();
        for (int i = 0; i < c.filler; ++i)
            p.emit(0xee070f15);
        p.align_to(0x800);
        p.emit(0xe3a00001).emit(0xe12fff1e).align_to(0x1000);  // func: mov r0, #1; bx lr

        Emulator emu(board, budget(1'000'000));
        const auto result = emu.run(p.bytes());
        ASSERT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;
        EXPECT_EQ(result.registers.r[4], 1u);
        EXPECT_EQ(result.registers.r[5], 2u);
        EXPECT_THAT(board.errors(), ::testing::IsEmpty());
    }
}

// A program that stores into the page of its running code once all of
// that page's code is translated makes the engine keep track of the page
// until the end. Under LeakSanitizer (the host-asan preset) this test also
// checks that closing the emulator frees what that took, also when the
// program left the MMU on over tables that map nothing.
TEST(HostileImageTest, AProgramThatKeepsStoringIntoItsOwnCodePageLeavesNothingBehind)
{
    const struct {
        const char* name;
        uint32_t end;  // the second pass ends here
        uint32_t pc;
        const char* stop;
    } cases[] = {
        {"on an svc", 0x0f000000, 0xc0100034, "software interrupt (svc) at 0xc0100034"},  // svceq #0
        {"turning the MMU on", 0x0e013f10, 0xc0100038, "prefetch abort at 0xc0100038"},   // mcreq p15, 0, r3, c1, c0, 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = image_of({
            0xe3a05000,  // 00: mov  r5, #0
            0xe3a004c2,  // 04: mov  r0, #0xc2000000      an empty table
            0xee020f10,  // 08: mcr  p15, 0, r0, c2, c0, 0
            0xe3e03000,  // 0c: mvn  r3, #0
            0xee033f10,  // 10: mcr  p15, 0, r3, c3, c0, 0   domains: manager
            0xe3a02064,  // 14: pass: mov r2, #100
            0xe28f10d8,  // 18: add  r1, pc, #0xd8        data at 0xf8
            0xe5812000,  // 1c: loop: str r2, [r1]
            0xe2522001,  // 20: subs r2, r2, #1
            0x1afffffc,  // 24: bne  loop
            0xee113f10,  // 28: mrc  p15, 0, r3, c1, c0, 0
            0xe3833001,  // 2c: orr  r3, r3, #1
            0xe3550001,  // 30: cmp  r5, #1
            c.end,       // 34: the end, skipped on the first pass
            0xe3a05001,  // 38: mov  r5, #1
            0xeafffff4,  // 3c: b    pass
        });
        image.resize(0x100, 0xff);  // data in the code's page
        sim::Board board;
        {
            Emulator emu(board, budget(20'000));
            const auto result = emu.run(image);
            EXPECT_EQ(result.stop.kind, StopKind::exception);
            EXPECT_EQ(result.stop.pc, c.pc);
            EXPECT_THAT(result.stop.detail, HasSubstr(c.stop));
            // The set-up, the first pass and the second up to its end.
            EXPECT_EQ(result.instructions, 5u + (2u + 3u * 100u + 6u) + (2u + 3u * 100u + 4u));
        }
        uint32_t data;
        std::memcpy(&data, board.dram.at(0xc01000f8), sizeof data);
        EXPECT_EQ(data, 1u);  // the last of the second pass's stores
    }
}

TEST(HostileImageTest, InstructionsAreCountedAndAWallClockLimitEndsTheRun)
{
    {
        sim::Board board;
        Emulator emu(board);
        const auto result = emu.run(image_of({
            0xe3a02064,  // 00: mov  r2, #100
            0xe2522001,  // 04: loop: subs r2, r2, #1
            0x1afffffd,  // 08: bne  loop
            0xe1200070,  // 0c: bkpt #0
        }));
        EXPECT_EQ(result.stop.kind, StopKind::breakpoint);
        EXPECT_EQ(result.instructions, 1u + 2u * 100u + 1u);
    }
    {
        sim::Board board;
        EmulatorOptions o;
        o.wall_clock_limit = std::chrono::milliseconds(50);
        Emulator emu(board, o);
        const auto result = emu.run(image_of({0xeafffffe}));  // b .
        EXPECT_EQ(result.stop.kind, StopKind::wall_clock_limit) << result.stop.detail;
        EXPECT_THAT(result.stop.detail, HasSubstr("wall-clock limit of 50 ms"));
        EXPECT_GT(result.instructions, 0u);
    }
}

}  // namespace
