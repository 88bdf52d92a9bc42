// The host seam: DRAM translation, DMA bus addresses, unmapped accesses.
#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "firmware/cache/cache.h"
#include "firmware/nand/nand.h"
#include "firmware/programmer/bad_block.h"

namespace {

using SeamTest = BoardTest;

uint32_t g_global_word;

TEST_F(SeamTest, FixedDramAddressesAndDmaAddressesRoundTrip)
{
    auto* result = static_cast<uint32_t*>(dram_ptr(0xc1a00000));
    ASSERT_NE(result, nullptr);
    *result = 0xb0329ac3;
    EXPECT_EQ(dma_address(result), 0xc1a00000u);
    EXPECT_EQ(board.dma_to_host(0xc1a00000, 4), reinterpret_cast<uint8_t*>(result));
    // A global keeps its own (below 4 GB) address.
    EXPECT_EQ(dma_address(&g_global_word), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_global_word)));
}

TEST_F(SeamTest, DmaReachesTheFirmwaresDataButNoOtherHostMemory)
{
    const auto bus = [](const void* p) { return dma_address(p); };
    // The firmware's globals both ways, its constants for reading only.
    auto* desc = reinterpret_cast<uint8_t*>(&G_fio_dmadesc);
    EXPECT_EQ(board.host_memory(bus(desc), sizeof G_fio_dmadesc, true), desc);
    const auto* table = reinterpret_cast<const uint8_t*>(oobfree_2048);
    EXPECT_EQ(board.host_memory(bus(table), sizeof oobfree_2048, false), table);
    EXPECT_EQ(board.host_memory(bus(table), sizeof oobfree_2048, true), nullptr);
    // The rest of the host program (this test's own global, its code) is
    // never memory a device reaches.
    EXPECT_EQ(board.host_memory(bus(&g_global_word), 4, false), nullptr);
    EXPECT_EQ(board.host_memory(bus(reinterpret_cast<const void*>(&dma_address)), 4, false), nullptr);
    // Detached (as in an emulated run), DRAM is all there is.
    host_attach_board(nullptr);
    EXPECT_EQ(board.host_memory(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(desc)), 4, true), nullptr);
    EXPECT_NE(board.host_memory(0xc1a00000, 4, true), nullptr);
    host_attach_board(&board);
}

TEST_F(SeamTest, UnmappedAccessIsRecorded)
{
    EXPECT_EQ(readl(0x50000000), 0u);
    writel(0x80000000, 1);
    EXPECT_EQ(board.dma_to_host(0x00001000, 4), nullptr);
    EXPECT_EQ(board.errors().size(), 3u);
    board.bus.clear_errors();
}

// An access costs the bus's access time; a read of the clock controller
// also waits for the reference clock its registers run on (a write there
// is posted).
TEST_F(SeamTest, RegisterAccessesCostVirtualTime)
{
    struct Case {
        const char* what;
        bool read;
        uint32_t address;
        uint32_t value;  // written back as it stands
        sim::Picoseconds cost;
    };
    const Case cases[] = {
        {"timer control read", true, 0x7000b030, 0, sim::Bus::kAccessTime},
        {"timer control write", false, 0x7000b030, board.timers.control(), sim::Bus::kAccessTime},
        {"straps read", true, 0x70170034, 0, sim::Bus::kAccessTime + sim::Rct::kReadSyncTime},
        {"PLL post-scaler write", false, 0x70170118, board.rct.reg(0x118), sim::Bus::kAccessTime},
    };
    for (const Case& c : cases) {
        const auto t0 = board.clock.now();
        if (c.read)
            (void)readl(c.address);
        else
            writel(c.address, c.value);
        EXPECT_EQ(board.clock.now() - t0, c.cost) << c.what;
    }
    EXPECT_TRUE(board.errors().empty());
    EXPECT_EQ(sim::Rct::kReadSyncTime, 125 * sim::kNanosecond);  // three 24 MHz cycles
}

TEST_F(SeamTest, CacheTraceStopsGrowingAtItsLimitAndCountsTheRest)
{
    // A long polling run cleans its buffer on every pass; the trace keeps the
    // start and counts the rest instead of holding every operation.
    static uint32_t word;
    board.cpu.trace.clear();
    const size_t passes = sim::Cpu::trace_limit / 2 + 10;
    for (size_t i = 0; i < passes; ++i)
        clean_d_cache(&word, 4);  // one line clean and a barrier
    EXPECT_EQ(board.cpu.trace.size(), sim::Cpu::trace_limit);
    EXPECT_EQ(board.cpu.trace_dropped, 2 * passes - sim::Cpu::trace_limit);
}

void poll_forever(void*)
{
    // A register that never shows the bit being waited for.
    while ((readl(0x70170034) & 0x80000000u) == 0) {
    }
}

void return_at_once(void*) {}

TEST_F(SeamTest, StuckFirmwareIsAbandonedAtTheTimeLimit)
{
    board.time_limit = 5 * sim::kMillisecond;
    EXPECT_FALSE(host_run_on_dram_stack(poll_forever, nullptr));
    ASSERT_EQ(board.errors().size(), 1u);
    EXPECT_THAT(board.errors()[0], ::testing::HasSubstr("virtual time limit"));
    board.bus.clear_errors();
    // The seam is usable again afterwards.
    board.time_limit = 10 * sim::kMillisecond;
    EXPECT_TRUE(host_run_on_dram_stack(return_at_once, nullptr));
}

void poll_nowhere(void*)
{
    // A register that no block answers: a board error on every pass.
    while ((readl(0x50000000) & 1u) == 0) {
    }
}

TEST_F(SeamTest, FirmwareFloodingTheBoardWithErrorsIsAbandonedAtTheErrorLimit)
{
    EXPECT_FALSE(host_run_on_dram_stack(poll_nowhere, nullptr));
    EXPECT_EQ(board.bus.error_count(), sim::Bus::kErrorLimit);
    ASSERT_EQ(board.errors().size(), sim::Bus::kKeptErrors);
    EXPECT_EQ(board.errors().back(), "read32 of unmapped address 0x50000000");
    board.bus.clear_errors();
    EXPECT_TRUE(host_run_on_dram_stack(return_at_once, nullptr));
}

}  // namespace
