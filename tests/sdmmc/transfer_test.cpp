// Sector transfers: the split at 512 KB DMA regions, the bounce through
// safe_buf, the 1024-sector outer steps, byte and block addressing, and the
// failure paths. Every transfer's data is checked in the card model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/arch/io.h"
#include "sd_fixture.h"
#include "firmware/sdmmc/sdmmc.h"

namespace {

using sim::SdCardKind;
using sim::SdFault;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// DRAM places for buffers: a 512 KB region boundary and an aligned region.
constexpr uint32_t kBoundary = 0xc1080000u;
// A multiple of 0x80000, so 1024 sectors from here fill exactly one region and a 1025th starts the
// next one at 0xc1180000.
constexpr uint32_t kAligned = 0xc1100000u;

// Lets the tests do boundary arithmetic on 32-bit board addresses and still copy and compare
// through host pointers.
uint8_t* dram(uint32_t addr)
{
    return static_cast<uint8_t*>(dram_ptr(addr));
}

// Gives each test an initialised card in slot 3 and an empty command log. Derived fixtures change
// only the card kind or the faults, which must go through the constructor because the base class
// takes the finished board configuration.
class TransferTest : public SdBoardTest {
protected:
    explicit TransferTest(SdCardKind kind = SdCardKind::sdhc, std::vector<SdFault> faults = {})
        : SdBoardTest(board_with({card_config(kind, 3, 0, std::move(faults))}))
    {
    }
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running on a card that was not set
        // up. The log is cleared afterwards so that identification commands don't count in the
        // tests that expect no command.
        ASSERT_EQ(sdmmc_init(3, 0), 0) << console();
        commands.clear();
    }
};

// The parts of a recorded command that the split decides. In the expected values blocks is 0 for a
// single-sector command and the sector count for a multiple-block one; the transfer mode is left
// out and checked separately.
struct Piece {
    uint16_t cmd;
    uint32_t arg;
    uint16_t blocks;
    uint32_t dma;
    bool operator==(const Piece& o) const { return cmd == o.cmd && arg == o.arg && blocks == o.blocks && dma == o.dma; }
};

// Found by argument-dependent lookup when a matcher fails, so the message shows readable fields
// instead of raw bytes. The longest possible text is 55 characters, well within the buffer.
std::ostream& operator<<(std::ostream& os, const Piece& p)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "{cmd 0x%04x arg %u blocks %u dma 0x%08x}", p.cmd, p.arg, p.blocks, p.dma);
    return os << buf;
}

// Keeps the order of the commands, so ElementsAre also checks the sequence in which the pieces
// were sent.
std::vector<Piece> pieces(const std::vector<SdCommand>& cmds)
{
    std::vector<Piece> out;
    for (const SdCommand& c : cmds)
        out.push_back({c.cmd, c.arg, c.blocks, c.dma});
    return out;
}

TEST_F(TransferTest, ThreeSectorWriteAroundARegionBoundaryBouncesTheMiddleSector)
{
    // Sector 100 takes bytes -700 to -189 relative to the boundary, sector 101 takes -188 to +323
    // and so straddles it, and sector 102 starts at +324, which is buf + 1024. Only the middle one
    // needs safe_buf.
    const uint32_t buf = kBoundary - 700;
    const auto data = pattern(3 * 512, 1);
    std::memcpy(dram(buf), data.data(), data.size());

    ASSERT_EQ(sdmmc_write_sector(100, 3, dram(buf)), 0) << console();

    const uint32_t bounce = dma_address(safe_buf);
    EXPECT_THAT(pieces(transfers()), ElementsAre(Piece{0x183a, 100, 0, buf}, Piece{0x183a, 101, 0, bounce},
                                                 Piece{0x183a, 102, 0, buf + 1024}));
    EXPECT_EQ(stored(3, 100, 3), data);
    EXPECT_THAT(console(), IsEmpty());
}

TEST_F(TransferTest, StraddlingSingleSectorReadArrivesThroughTheBounceBuffer)
{
    const auto data = pattern(512, 2);
    store(3, 7, data);
    // 100 bytes of the sector lie below the boundary and 412 above it, so a single sector already
    // has to bounce.
    const uint32_t buf = kBoundary - 100;
    // Fills 16 guard bytes on each side of the 512-byte target, so a copy out of safe_buf that is
    // too long or misplaced shows up.
    std::memset(dram(buf - 16), 0xee, 512 + 32);

    ASSERT_EQ(sdmmc_read_sector(7, 1, dram(buf)), 0) << console();

    EXPECT_THAT(pieces(transfers()), ElementsAre(Piece{0x113a, 7, 0, dma_address(safe_buf)}));
    EXPECT_EQ(std::vector<uint8_t>(dram(buf), dram(buf) + 512), data);
    // Nothing around the buffer was touched.
    EXPECT_EQ(dram(buf - 1)[0], 0xee);
    EXPECT_EQ(dram(buf + 512)[0], 0xee);
}

TEST_F(TransferTest, FullRegionReadIsOneMultipleBlockCommand)
{
    const auto data = pattern(1024 * 512, 3);
    store(3, 5000, data);

    ASSERT_EQ(sdmmc_read_sector(5000, 1024, dram(kAligned)), 0) << console();

    EXPECT_THAT(pieces(transfers()), ElementsAre(Piece{0x123a, 5000, 1024, kAligned}));
    // Differs from the 0x27 expected of a multiple-block write in one bit, 0x10, which follows the
    // direction of the data.
    EXPECT_EQ(transfers()[0].mode, 0x37);
    EXPECT_EQ(std::memcmp(dram(kAligned), data.data(), data.size()), 0);
}

// The outer step takes 1024 sectors, so the remainder starts at sector 20000 + 1024 = 21024, with
// the buffer moved on by 1024 * 512 = 0x80000 bytes. A remainder of one sector uses the
// single-block command.
TEST_F(TransferTest, WriteOf1025SectorsIsOneFullStepAndOneSingleSector)
{
    const auto data = pattern(1025 * 512, 4);
    std::memcpy(dram(kAligned), data.data(), data.size());

    ASSERT_EQ(sdmmc_write_sector(20000, 1025, dram(kAligned)), 0) << console();

    EXPECT_THAT(pieces(transfers()),
                ElementsAre(Piece{0x193a, 20000, 1024, kAligned}, Piece{0x183a, 21024, 0, kAligned + 0x80000}));
    EXPECT_EQ(transfers()[0].mode, 0x27);
    EXPECT_EQ(transfers()[1].mode, 0x01);
    EXPECT_EQ(stored(3, 20000, 1025), data);
}

// Builds the expected trace: one entry per 32-byte line, then the closing barrier. addr has to be
// line-aligned for the entries to match; three sectors give 1536 / 32 = 48 lines plus the dsb.
std::vector<std::string> lines(const char* op, uint32_t addr, uint32_t len)
{
    std::vector<std::string> out;
    for (uint32_t a = addr; a < addr + len; a += 32) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s 0x%08x", op, a);
        out.push_back(buf);
    }
    out.push_back("dsb");
    return out;
}

TEST_F(TransferTest, CacheMaintenanceCoversExactlyTheTransfer)
{
    // The trace is compared whole, so entries left by the set-up or by an earlier transfer must go
    // first.
    board.cpu.trace.clear();
    ASSERT_EQ(sdmmc_write_sector(40, 3, dram(kAligned)), 0) << console();
    // A write only needs dirty lines pushed to memory before the DMA engine reads them, hence a
    // clean without an invalidate.
    EXPECT_EQ(board.cpu.trace, lines("clean_dcache_line", kAligned, 3 * 512));

    board.cpu.trace.clear();
    ASSERT_EQ(sdmmc_read_sector(40, 2, dram(kAligned + 0x1000)), 0) << console();
    // A read must also drop the lines, or the CPU could go on seeing old cached bytes instead of
    // what the DMA engine stored.
    EXPECT_EQ(board.cpu.trace, lines("clean_flush_dcache_line", kAligned + 0x1000, 2 * 512));

    // A bounced sector: the maintenance covers safe_buf, not the buffer.
    board.cpu.trace.clear();
    // Only 32 bytes fit below the boundary, which forces the bounce.
    ASSERT_EQ(sdmmc_read_sector(40, 1, dram(kBoundary - 32)), 0) << console();
    EXPECT_EQ(board.cpu.trace, lines("clean_flush_dcache_line", dma_address(safe_buf), 512));

    // From 64 KB on, the whole data cache.
    board.cpu.trace.clear();
    // 128 sectors are exactly 65536 bytes, the smallest size that takes this path; line by line it
    // would be 2048 operations.
    ASSERT_EQ(sdmmc_read_sector(40, 128, dram(kAligned)), 0) << console();
    EXPECT_EQ(board.cpu.trace, (std::vector<std::string>{"clean_flush_dcache", "dsb"}));
}

TEST_F(TransferTest, CountZeroSetsTheFlashIoBitsAndSendsNothing)
{
    // The NAND driver writes both registers whole, with the SD bits clear.
    writel(0x60001000, 0x00000003u);
    writel(0x60001080, 0x00800000u);
    EXPECT_EQ(sdmmc_write_sector(0, 0, dram(kAligned)), 0);
    // Bit 0 is cleared and bit 1 survives, so the driver changes the register by
    // read-modify-write. In the second register 0x30000000 is added and the existing 0x00800000
    // kept.
    EXPECT_EQ(readl(0x60001000), 0x00000002u);
    EXPECT_EQ(readl(0x60001080), 0x30800000u);
    // Puts the register back without the SD bits, so the read call has to set them itself rather
    // than profit from the write call.
    writel(0x60001080, 0x00800000u);
    EXPECT_EQ(sdmmc_read_sector(0, 0, dram(kAligned)), 0);
    EXPECT_EQ(readl(0x60001080), 0x30800000u);
    EXPECT_THAT(commands, IsEmpty());
}

TEST_F(TransferTest, CoreRefusesABufferThatCrossesARegion)
{
    // The second sector would begin exactly on the boundary. The core functions don't split or
    // bounce, they only refuse; the read below crosses with its first 4 bytes in the lower region.
    // Each refusal prints one warning.
    EXPECT_EQ(_sdmmc_write_sector_DMA(0, 2, dram(kBoundary - 512)), -1);
    EXPECT_EQ(_sdmmc_read_sector_DMA(0, 1, dram(kBoundary - 4)), -1);
    EXPECT_EQ(console(), "WARNING: crosses 512KB DMA boundary!\r\nWARNING: crosses 512KB DMA boundary!\r\n");
    EXPECT_THAT(commands, IsEmpty());
}

// Runs the same set-up with a card kind that takes byte addresses in the command argument.
class ByteAddressedTransferTest : public TransferTest {
protected:
    ByteAddressedTransferTest() : TransferTest(SdCardKind::sd_v2) {}
};

TEST_F(ByteAddressedTransferTest, DataAddressIsTheSectorTimes512)
{
    const auto data = pattern(4 * 512, 5);
    std::memcpy(dram(kAligned), data.data(), data.size());
    ASSERT_EQ(sdmmc_write_sector(9, 4, dram(kAligned)), 0) << console();
    // Wipes the source, so the final comparison can only succeed with data that came back from the
    // card.
    std::memset(dram(kAligned), 0, data.size());
    ASSERT_EQ(sdmmc_read_sector(9, 4, dram(kAligned)), 0) << console();

    EXPECT_THAT(pieces(transfers()),
                ElementsAre(Piece{0x193a, 9 * 512, 4, kAligned}, Piece{0x123a, 9 * 512, 4, kAligned}));
    EXPECT_EQ(stored(3, 9, 4), data);
    EXPECT_EQ(std::memcmp(dram(kAligned), data.data(), data.size()), 0);
}

// A failing piece: its message, -1, the pieces before it stay written, and
// the controller takes the next transfer.
struct FailureCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    SdFault fault;
    bool write;
    // Only the start of the expected line; the status number after it is not fixed.
    const char* message;
};

// GetParam() is static, so it can be used while the TransferTest base is being built, before the
// parameter interface itself is constructed.
class TransferFailureTest : public TransferTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    TransferFailureTest() : TransferTest(SdCardKind::sdhc, {GetParam().fault}) {}
};

TEST_P(TransferFailureTest, FailureIsReportedAndTheNextTransferWorks)
{
    const FailureCase& c = GetParam();
    const auto data = pattern(1025 * 512, 6);
    std::memcpy(dram(kAligned), data.data(), data.size());
    if (!c.write)
        store(3, 3000, data);

    // Sector 3000 + 1024 (the second outer step) fails.
    const int r =
        c.write ? sdmmc_write_sector(3000, 1025, dram(kAligned)) : sdmmc_read_sector(3000, 1025, dram(kAligned));
    EXPECT_EQ(r, -1);
    const std::string out = console();
    // rfind() with position 0 is a starts-with test. Together with the ending checked next, it
    // leaves only the status digits open.
    EXPECT_EQ(out.rfind(c.message, 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 3), ")\r\n");
    // The full 1024-sector step and the failing single sector: a failed piece is not sent again.
    EXPECT_EQ(transfers().size(), 2u);
    if (c.write) {
        EXPECT_EQ(stored(3, 3000, 1024), std::vector<uint8_t>(data.begin(), data.begin() + 1024 * 512));
        EXPECT_EQ(stored(3, 4024, 1), std::vector<uint8_t>(512, 0));
    }

    // Both lines were reset: another sector moves.
    const auto more = pattern(512, 7);
    std::memcpy(dram(kAligned), more.data(), more.size());
    EXPECT_EQ(sdmmc_write_sector(10, 1, dram(kAligned)), 0) << console();
    EXPECT_EQ(stored(3, 10, 1), more);
}

// Each fault sits on sector 4024 = 3000 + 1024, the only sector of the second step.
const FailureCase kFailureCases[] = {
    {"write_crc", SdFault::write_crc(4024), true, "sdmmc_write_sector() failed (0x"},
    {"write_error", SdFault::write_fail(4024), true, "sdmmc_write_sector() failed (0x"},
    {"read_crc", SdFault::read_crc(4024), false, "sdmmc_read_sector() failed (0x"},
};

// An R1b command whose busy has ended leaves its transfer complete for
// whoever waits on it; a transfer after it waits for its own.
class AfterBusyCommandTest : public TransferTest {
protected:
    // The fault is on sector 27, the last of the eight written from sector 20, so the error
    // appears only at the very end of the transfer.
    AfterBusyCommandTest() : TransferTest(SdCardKind::emmc, {SdFault::write_fail(27)}) {}
};

TEST_F(AfterBusyCommandTest, WriteWaitsForItsOwnEnd)
{
    ASSERT_EQ(sdmmc_command(0x061b, 0x03b90101u, 12288), 0) << console();
    // Remembers where the console stands, so that only the write's own output is checked.
    const size_t mark = console().size();
    const auto data = pattern(8 * 512, 9);
    std::memcpy(dram(kAligned), data.data(), data.size());
    // Taking the completion left by the earlier command for its own would end the wait before
    // sector 27 fails and return 0; -1 shows that the write waited.
    EXPECT_EQ(sdmmc_write_sector(20, 8, dram(kAligned)), -1);
    EXPECT_EQ(console().substr(mark).rfind("sdmmc_write_sector() failed (0x", 0), 0u) << console();
    EXPECT_EQ(stored(3, 20, 7), std::vector<uint8_t>(data.begin(), data.begin() + 7 * 512));
    EXPECT_EQ(stored(3, 27, 1), std::vector<uint8_t>(512, 0));
}

INSTANTIATE_TEST_SUITE_P(Faults, TransferFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A card that keeps its data line busy after writing sector 105: the write
// waits out its bound, the line reset its own, and the card is given up.
// Every later transfer fails at once, with no command, no time and no
// message, until the card is set up again.
class StuckAfterWriteTest : public TransferTest {
protected:
    StuckAfterWriteTest() : TransferTest(SdCardKind::sdhc, {SdFault::write_stuck(105, true)}) {}
};

TEST_F(StuckAfterWriteTest, CardIsGivenUpUntilSetUpAgain)
{
    const auto data = pattern(8 * 512, 11);
    std::memcpy(dram(kAligned), data.data(), data.size());
    sim::Picoseconds before = board.clock.now();
    EXPECT_EQ(sdmmc_write_sector(100, 8, dram(kAligned)), -1);
    EXPECT_EQ(console(), "sdmmc_write_sector() failed (0x00000000)\r\nsdmmc_wait( 0x60002024 ) timeout\r\n"
                         "sdmmc: the card keeps its data line busy, no further transfers\r\n");
    const sim::Picoseconds spent = board.clock.now() - before;
    // Virtual time: the write's wait takes at least 10 seconds, and the line reset with everything
    // else must fit in the remaining 200 ms.
    EXPECT_GE(spent, 10000 * sim::kMillisecond);
    EXPECT_LT(spent, 10200 * sim::kMillisecond);
    // Sector 105 itself is stored before the card sticks, so 100 to 105 make six good sectors, and
    // 106 and 107 stay zero.
    EXPECT_EQ(stored(3, 100, 6), std::vector<uint8_t>(data.begin(), data.begin() + 6 * 512));
    EXPECT_EQ(stored(3, 106, 2), std::vector<uint8_t>(2 * 512, 0));
    EXPECT_EQ(sdmmc_dat_stuck, 1u);

    const size_t seen = console().size();
    commands.clear();
    before = board.clock.now();
    EXPECT_EQ(sdmmc_read_sector(100, 8, dram(kAligned)), -1);
    EXPECT_EQ(sdmmc_write_sector(200, 1, dram(kAligned)), -1);
    // Exact equality, not a bound: the refusal must come before anything that lets the board's
    // clock advance.
    EXPECT_EQ(board.clock.now(), before);
    EXPECT_THAT(commands, IsEmpty());
    EXPECT_EQ(console().size(), seen);
    EXPECT_EQ(stored(3, 200, 1), std::vector<uint8_t>(512, 0));

    // A new set-up cuts the card's power and takes it back.
    ASSERT_EQ(sdmmc_init(3, 0), 0) << console();
    EXPECT_EQ(sdmmc_dat_stuck, 0u);
    EXPECT_EQ(sdmmc_write_sector(200, 1, dram(kAligned)), 0) << console();
    // The refused read left the buffer alone, so it still holds the pattern, and sector 200
    // receives its first 512 bytes.
    EXPECT_EQ(stored(3, 200, 1), std::vector<uint8_t>(data.begin(), data.begin() + 512));
}

}  // namespace
