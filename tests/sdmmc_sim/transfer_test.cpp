// Single and multiple block transfers by SDMA: data lands in the card's
// storage and comes back, auto CMD12 ends multiple-block transfers, the
// 512 KB buffer boundary stops a transfer until the address is rewritten.
#include <cstring>

#include "sd_sim_fixture.h"

namespace sd_sim {
namespace {

using ::testing::ElementsAreArray;

using TransferTest = SdSimTest;

// The buffer starts on a 512 KB boundary, so tests can count up to the next one at 0xc0480000 and
// know exactly where SDMA will stop.
constexpr uint32_t kBuf = 0xc0400000;  // 512 KB aligned

struct RunCase {
    sim::SdCardKind kind;
    uint32_t first;  // sector
    uint32_t count;
};

TEST_F(TransferTest, WrittenSectorsLandInTheCardAndReadBack)
{
    const RunCase cases[] = {
        {sim::SdCardKind::sdhc, 0, 1},
        {sim::SdCardKind::sdhc, 1000, 7},
        {sim::SdCardKind::sd_v2, 5, 3},  // byte addressing
        {sim::SdCardKind::sd_v1, 2047, 1},
    };
    for (const RunCase& c : cases) {
        boot(with_card(c.kind));
        select(3);
        set_up();
        identify_sd();
        // An sdhc card is addressed by sector, the older kinds by byte: sector 5 on the sd_v2 card
        // goes out as 2560.
        const uint32_t address = c.kind == sim::SdCardKind::sdhc ? c.first : c.first * 512;
        pattern(dram(kBuf), 512 * c.count, c.first);
        ASSERT_EQ(write_blocks(address, c.count, kBuf), 0) << c.first;
        for (uint32_t i = 0; i < c.count; ++i) {
            const std::vector<uint8_t> s = stored(c.first + i);
            EXPECT_EQ(std::memcmp(s.data(), dram(kBuf) + 512 * i, 512), 0) << c.first << "+" << i;
        }
        // An exact count also catches sectors written to the wrong place, which the comparisons
        // above would miss.
        EXPECT_EQ(card().storage().stored_sectors(), c.count);
        // The read goes to a cleared area 64 KB up, beyond the longest run here (7 sectors, 3584
        // bytes), so neither stale nor source data can pass for a good read.
        std::memset(dram(kBuf + 0x10000), 0, 512 * c.count);
        ASSERT_EQ(read_blocks(address, c.count, kBuf + 0x10000), 0);
        EXPECT_EQ(std::memcmp(dram(kBuf), dram(kBuf + 0x10000), 512 * c.count), 0) << c.first;
        EXPECT_EQ(card().state(), sim::SdState::tran);
    }
}

// Starts each test with an identified sdhc card, so the addresses these tests pass are sector
// numbers.
class ReadyCardTest : public SdSimTest {
protected:
    void SetUp() override
    {
        boot(with_card(sim::SdCardKind::sdhc));
        select(3);
        set_up();
        rca = identify_sd().rca;
        // Dropping the identification commands lets a test index the host's log from its own first
        // command.
        host().clear_log();
    }
    uint32_t rca = 0;
};

TEST_F(ReadyCardTest, MultipleBlockTransfersEndWithAutoCmd12)
{
    pattern(dram(kBuf), 512 * 16, 7);
    ASSERT_EQ(write_blocks(100, 16, kBuf), 0);
    ASSERT_EQ(read_blocks(100, 16, kBuf + 0x20000), 0);
    EXPECT_EQ(std::memcmp(dram(kBuf), dram(kBuf + 0x20000), 512 * 16), 0);
    const auto& log = host().commands();
    // Two entries per transfer: the data command, then the CMD12 the controller issued itself.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].command, CMD25);
    EXPECT_EQ(log[0].block_count, 16);
    EXPECT_EQ(log[1].command, CMD12);
    EXPECT_TRUE(log[1].auto_cmd12);
    EXPECT_EQ(log[2].command, CMD18);
    EXPECT_TRUE(log[3].auto_cmd12);
    // CMD12's R1b answer lands in response register 3: state data (5).
    EXPECT_EQ((readl(reg(kResponse0 + 12)) >> 9) & 0xf, 5u);
    EXPECT_EQ(card().state(), sim::SdState::tran);
    // SetUp clears only the host's log, so the card's own log is checked for containing these
    // commands, not for equalling them.
    EXPECT_THAT(card().command_log(), ::testing::IsSupersetOf({25u, 12u, 18u}));
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(std::memcmp(stored(100 + i).data(), dram(kBuf) + 512 * i, 512), 0) << i;
}

TEST_F(ReadyCardTest, WithoutAutoCmd12TheCardStaysInTheTransfer)
{
    writel(reg(kSdmaAddress), kBuf);
    writel(reg(kArgument), 0);
    writew(reg(kBlockCount), 2);
    writew(reg(kTransferMode), 0x33);  // multiple-block read, no auto CMD12
    writew(reg(kCommand), CMD18);
    // Register reads advance the virtual clock, so polling is what lets the transfer proceed. The
    // cap of 100 turns a hang into a failed check.
    for (int i = 0; i < 100 && !(readw(reg(kNormalStatus)) & kIntTransferComplete); ++i) {
    }
    writew(reg(kNormalStatus), 0xffff);
    EXPECT_EQ(card().state(), sim::SdState::data);
    // The data is complete, but an open-ended read ends only on a stop command, here sent by
    // software.
    EXPECT_TRUE(command(CMD12, 0).ok());
    EXPECT_EQ(card().state(), sim::SdState::tran);
}

struct BoundaryCase {
    bool read;
    uint32_t below;  // bytes below the 512 KB boundary where the buffer starts
    uint32_t count;
    uint32_t moved_at_stop;        // bytes moved before the stop
    // Cases that leave this out get the 512 KB boundary.
    uint16_t block_size = 0x7200;  // boundary 512 KB; 0x0200: 4 KB
};

TEST_F(ReadyCardTest, TransferStopsAtTheBufferBoundaryUntilTheAddressIsRewritten)
{
    const BoundaryCase cases[] = {
        {true, 1024, 4, 1024},  // between blocks
        {true, 700, 3, 700},    // inside a block
        {false, 1024, 4, 1024}, {false, 300, 1, 300}, {true, 512, 2, 512, 0x0200},
    };
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.below);
        writew(reg(kBlockSize), c.block_size);
        // Bits 15-12 select the boundary: 0x7200 gives 4096 << 7 = 512 KB, so 0xc0480000; 0x0200
        // gives 4096 << 0, so 0xc0401000.
        const uint32_t boundary = kBuf + (4096u << (c.block_size >> 12));
        const uint32_t buf = boundary - c.below;
        const uint32_t n = 512 * c.count;
        // A read is seeded directly in the card's storage, with the target zeroed so that the
        // first byte not yet moved can be recognised at the stop.
        if (c.read) {
            std::vector<uint8_t> data(n);
            pattern(data.data(), n, c.below);
            for (uint32_t i = 0; i < c.count; ++i)
                card().storage().write(200 + i, data.data() + 512 * i);
            std::memset(dram(buf), 0, n);
        } else {
            pattern(dram(buf), n, c.below);
        }
        writel(reg(kSdmaAddress), buf);
        writel(reg(kArgument), 200);
        // The single-block case leaves the count at 0, so its length has to come from the
        // single-block mode and command.
        writew(reg(kBlockCount), c.count == 1 ? 0 : c.count);
        const bool single = c.count == 1;
        writew(reg(kTransferMode),
               c.read ? (single ? kReadSingle : kReadMulti) : (single ? kWriteSingle : kWriteMulti));
        writew(reg(kCommand), c.read ? (single ? CMD17 : CMD18) : (single ? CMD24 : CMD25));
        // It stops with the DMA interrupt, and stays stopped.
        uint16_t normal = 0;
        // No early exit: the value checked is that of the 200th read, which shows the stop lasts.
        for (int i = 0; i < 200; ++i)
            normal = readw(reg(kNormalStatus));
        EXPECT_EQ(normal & (kIntDma | kIntTransferComplete), kIntDma);
        // The register holds the next address to move, the same value that is written back below
        // to resume.
        EXPECT_EQ(readl(reg(kSdmaAddress)), boundary);
        EXPECT_TRUE(readl(reg(kPresentState)) & kPsDatInhibit);
        if (c.read) {
            // With 700 bytes below the boundary, byte 699 has arrived and byte 700 is still zero.
            EXPECT_NE(dram(buf)[c.moved_at_stop - 1], 0);
            EXPECT_EQ(dram(buf)[c.moved_at_stop], 0);
        }
        // Rewriting the address lets it go on from there.
        writew(reg(kNormalStatus), kIntDma);
        // The DMA bit is cleared before the restart, so if it is set at the end, a second stop
        // occurred.
        writel(reg(kSdmaAddress), boundary);
        for (int i = 0; i < 100 && !(normal & kIntTransferComplete); ++i)
            normal = readw(reg(kNormalStatus));
        EXPECT_EQ(normal & (kIntDma | kIntTransferComplete), kIntTransferComplete);
        EXPECT_EQ(readw(reg(kErrorStatus)), 0);
        writew(reg(kNormalStatus), 0xffff);
        // One comparison serves both directions, since card and DRAM must agree either way.
        for (uint32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(std::memcmp(stored(200 + i).data(), dram(buf) + 512 * i, 512), 0) << i;
    }
    // One stop per case; the counter runs on across the loop because nothing reboots the board.
    EXPECT_EQ(host().boundary_stops(), 5u);
}

TEST_F(ReadyCardTest, A512KBufferAlignedToItsBoundaryMovesInOneTransfer)
{
    pattern(dram(kBuf), 0x80000, 3);
    // 1024 sectors are 0x80000 bytes, ending exactly on the boundary. Reaching it with the last
    // byte must not count as a stop.
    ASSERT_EQ(transfer(false, 4096, 1024, kBuf, false), 0);
    ASSERT_EQ(transfer(true, 4096, 1024, kBuf + 0x100000, false), 0);
    EXPECT_EQ(std::memcmp(dram(kBuf), dram(kBuf + 0x100000), 0x80000), 0);
    EXPECT_EQ(host().boundary_stops(), 0u);
    EXPECT_EQ(std::memcmp(stored(4096 + 1023).data(), dram(kBuf) + 0x80000 - 512, 512), 0);
}

TEST_F(ReadyCardTest, AddressesBeyondTheCardAreAnsweredWithoutData)
{
    // Sectors count from 0, so this number is the first one past the end.
    const uint64_t sectors = card().storage().sectors();
    // Without the data-present flag the command finishes on its response alone. The range error is
    // a bit in the card's status, so the command itself still succeeds.
    const Reply r = command(CMD17 & ~kCmdDataPresent, static_cast<uint32_t>(sectors));
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.resp[0] & (1u << 31));  // OUT_OF_RANGE
    // As a data command the controller waits for data that never comes.
    EXPECT_EQ(read_blocks(static_cast<uint32_t>(sectors), 1, kBuf), kErrDataTimeout);
    // A run into the end stops at the end.
    EXPECT_EQ(read_blocks(static_cast<uint32_t>(sectors - 1), 2, kBuf), kErrDataTimeout);
    EXPECT_EQ(card().state(), sim::SdState::tran);
}

TEST_F(ReadyCardTest, ABusWidthOtherThanTheCardsFailsTheCrc)
{
    writeb(reg(kHostControl), 0);  // the card is on 4 bits
    pattern(dram(kBuf), 512, 1);
    EXPECT_EQ(write_blocks(0, 1, kBuf), kErrDataCrc);
    // A block that fails its CRC must not reach storage.
    EXPECT_EQ(card().storage().stored_sectors(), 0u);
    writeb(reg(kHostControl), 8);
    EXPECT_EQ(read_blocks(0, 1, kBuf), kErrDataCrc);
    // Success at the matching width shows that the earlier failures came from the width alone and
    // left nothing stuck.
    writeb(reg(kHostControl), 2);
    EXPECT_EQ(write_blocks(0, 1, kBuf), 0);
}

struct TimeCase {
    unsigned width;  // host control and card
    uint16_t clock;  // clock control: divider in bits 15-8
    uint32_t count;
    double expected_us;  // roughly, for the write
};

TEST_F(ReadyCardTest, TransfersTakeTheirBusTimeAtTheCardClockAndWidth)
{
    // The board's SD clock is 48 MHz. Per block: 512 x 8 / width data
    // clocks plus about 30 more, then 100 us of programming.
    const TimeCase cases[] = {
        {4, 0x0005, 1, 1024 / 48.0 + 100},
        {4, 0x0005, 8, 8 * (1054 / 48.0 + 100)},
        {1, 0x0005, 1, 4126 / 48.0 + 100},
        {4, 0x0105, 1, 1054 / 24.0 + 100},  // divided by 2
    };
    for (const TimeCase& c : cases) {
        // CMD55 announces an application command and carries the card's address in the upper 16
        // bits. Card and host must change width together, or the write fails its CRC.
        command(CMD55, rca << 16);
        command(ACMD6, c.width == 4 ? 2 : 0);
        writeb(reg(kHostControl), c.width == 4 ? 2 : 0);
        // The clock is stopped before the divider changes.
        writew(reg(kClockControl), 0);
        writew(reg(kClockControl), c.clock);
        readw(reg(kClockControl));
        // Timing starts after the setup commands, so only the write is measured.
        const sim::Picoseconds start = board().clock.now();
        ASSERT_EQ(write_blocks(0, c.count, kBuf), 0);
        const double us = double(board().clock.now() - start) / sim::kMicrosecond;
        // The tolerance is 10% plus 5 us. The divided clock expects about 144 us, give or take 19,
        // so an undivided run at about 122 us would fail.
        EXPECT_NEAR(us, c.expected_us, c.expected_us * 0.1 + 5) << c.width << " " << c.clock << " " << c.count;
    }
}

}  // namespace
}  // namespace sd_sim
