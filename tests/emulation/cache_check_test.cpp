// The cache-coherence check of the emulated run: test programs whose
// transfers keep the cache coherent pass, and the same programs with the
// clean or the invalidate left out are caught; the demo runs clean.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "arm_program.h"
#include "sim/board.h"
#include "demo_image.h"
#include "host/emulator.h"
#include "fio_registers.h"

namespace {

using host::Emulator;
using host::EmulatorOptions;
using host::StopKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint32_t kTable = 0xc0200000;   // first-level table, 16 KB aligned
constexpr uint32_t kBuffer = 0xc0300000;  // the transfer's page buffer
constexpr uint32_t kUncached = 0xc0000000;

constexpr uint32_t kCleanLine = 0xee070f3a;            // mcr p15, 0, r0, c7, c10, 1
constexpr uint32_t kInvalidateLine = 0xee070f36;       // mcr p15, 0, r0, c7, c6, 1
constexpr uint32_t kCleanInvalidateLine = 0xee070f3e;  // mcr p15, 0, r0, c7, c14, 1
constexpr uint32_t kCleanAll = 0xee070f1a;             // mcr p15, 0, r0, c7, c10, 0
constexpr uint32_t kCleanInvalidateAll = 0xee070f1e;   // mcr p15, 0, r0, c7, c14, 0
constexpr uint32_t kNop = 0xe1a00000;

// The CPU fills a word of the buffer and programs the page from it.
std::vector<uint8_t> program_transfer(uint32_t buffer, uint32_t maintenance, bool caches = true)
{
    ArmProgram p;
    if (caches)
        enable_mmu_and_data_cache(p, kTable);
    p.store(buffer + 0x40, 0x12345678);
    p.set(0, buffer + 0x40).emit(maintenance);
    nand_page_program(p, 9 * 2048, buffer);
    p.bkpt().pool();
    return p.bytes();
}

// The CPU reads the buffer, reads a page into it and reads it again.
std::vector<uint8_t> read_transfer(uint32_t buffer, uint32_t maintenance)
{
    ArmProgram p;
    enable_mmu_and_data_cache(p, kTable);
    p.set(0, buffer + 0x80).emit(0xe5903000);  // ldr r3, [r0]
    nand_page_read(p, 9 * 2048, buffer);
    p.set(0, buffer + 0x80).emit(maintenance);
    p.set(0, buffer + 0x80).emit(0xe5904000);  // ldr r4, [r0]
    p.bkpt().pool();
    return p.bytes();
}

// The CPU writes a word of the buffer (a dirty line), a page is read into
// the buffer, and the CPU reads the word: maintenance before and after the
// transfer.
std::vector<uint8_t> read_over_written(uint32_t before, uint32_t after)
{
    ArmProgram p;
    enable_mmu_and_data_cache(p, kTable);
    p.store(kBuffer + 0x80, 0x12345678);
    p.set(0, kBuffer + 0x80).emit(before);
    nand_page_read(p, 9 * 2048, kBuffer);
    p.set(0, kBuffer + 0x80).emit(after);
    p.set(0, kBuffer + 0x80).emit(0xe5904000);  // ldr r4, [r0]
    p.bkpt().pool();
    return p.bytes();
}

struct Outcome {
    host::EmulationResult result;
    std::vector<std::string> errors;
    std::vector<uint8_t> stored;  // page 9 as the chip holds it
};

Outcome run(const std::vector<uint8_t>& image, bool check)
{
    sim::Board board;
    sim::GpioBank& pins = board.gpio.bank[1];  // write protect (GPIO 39) released
    pins.dir |= 1u << 7;
    pins.data |= 1u << 7;
    EmulatorOptions o;
    o.instruction_budget = 10'000'000;
    o.check_cache = check;
    Emulator emu(board, o);
    Outcome out;
    out.result = emu.run(image);
    out.errors = board.errors();
    out.stored = board.flash_io.chip(0).main(9);
    return out;
}

TEST(CacheCheckTest, TransfersWithTheirMaintenancePassAndWithoutItAreCaught)
{
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        const char* error;  // nullptr: runs clean
    } cases[] = {
        {"program after a clean of the line", program_transfer(kBuffer, kCleanLine), nullptr},
        {"program after a clean of the whole cache", program_transfer(kBuffer, kCleanAll), nullptr},
        {"program with the clean left out", program_transfer(kBuffer, kNop),
         "a DMA engine reads line 0xc0300040, which is dirty in the data cache (a clean is missing)"},
        {"program from uncached DRAM needs no clean", program_transfer(kUncached + 0x10000, kNop), nullptr},
        {"program with the cache off needs no clean", program_transfer(kBuffer, kNop, false), nullptr},
        {"read after an invalidate of the line", read_transfer(kBuffer, kInvalidateLine), nullptr},
        {"read after a clean and invalidate of the whole cache", read_transfer(kBuffer, kCleanInvalidateAll), nullptr},
        {"read with the invalidate left out", read_transfer(kBuffer, kNop),
         "the CPU reads 0xc0300080, which a DMA engine wrote while line 0xc0300080 was in the data cache "
         "(an invalidate is missing)"},
        {"read with only a clean", read_transfer(kBuffer, kCleanLine), "an invalidate is missing"},
        // The wait for the transfer leaves Z clear: an invalidate on NE runs,
        // one on EQ is skipped.
        {"read after an invalidate on NE", read_transfer(kBuffer, 0x1e070f36), nullptr},
        {"read with the invalidate skipped by its condition", read_transfer(kBuffer, 0x0e070f36),
         "an invalidate is missing"},
        // Over a dirty line the invalidate after the transfer is too late:
        // the line's write-back may already have landed on the page.
        {"read over written data after a clean and invalidate of the line",
         read_over_written(kCleanInvalidateLine, kNop), nullptr},
        {"read over written data with only an invalidate after", read_over_written(kNop, kInvalidateLine),
         "a DMA engine writes line 0xc0300080, which is dirty in the data cache (a clean is missing: its "
         "write-back would overwrite what the engine wrote)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome checked = run(c.image, true);
        ASSERT_EQ(checked.result.stop.kind, StopKind::breakpoint) << checked.result.stop.detail;
        if (c.error)
            EXPECT_THAT(checked.errors, ElementsAre(HasSubstr(c.error)));
        else
            EXPECT_THAT(checked.errors, IsEmpty());
        // The transfer itself went through: the word in the chip's page,
        // or the erased page in the register the program read it into.
        if (c.name[0] == 'p') {
            EXPECT_EQ(checked.stored[0x40], 0x78);
            EXPECT_EQ(checked.stored[0x43], 0x12);
        } else {
            EXPECT_EQ(checked.result.registers.r[3], 0u);
            EXPECT_EQ(checked.result.registers.r[4], 0xffffffffu);
        }
        // Without the check the same program runs without complaint: the
        // emulator has no cache to get wrong.
        const Outcome unchecked = run(c.image, false);
        EXPECT_THAT(unchecked.errors, IsEmpty());
    }
}

TEST(CacheCheckTest, TheDemoKeepsItsNandTransfersCoherent)
{
    REQUIRE_DEMO_IMAGE(demo);
    sim::Board board;
    EmulatorOptions o;
    o.check_cache = true;
    Emulator emu(board, o);
    const auto result = emu.run(demo->bytes);
    EXPECT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;
    EXPECT_THAT(board.errors(), IsEmpty());
    EXPECT_THAT(board.uart.output(), HasSubstr("end of demo"));
}

}  // namespace
