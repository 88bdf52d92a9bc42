// The read core's poll on a scripted controller: a DMA interrupt is
// answered by writing the SDMA address register with its own value, each
// poll pauses 2 ms, and transfer complete ends the read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "firmware/sdmmc/sdmmc.h"

namespace {

constexpr uint32_t kBase = 0x60002000u;
constexpr uint32_t kBuf = 0xc1100000u;

// Plain registers; the normal status follows a script once a read command
// has been written, and a DMA interrupt moves the SDMA address on as a
// controller does when it stops at its buffer boundary.
class ScriptedController : public sim::Device {
public:
    explicit ScriptedController(sim::VirtualClock& clock) : clock_(clock) {}
    uint32_t read(uint32_t offset, unsigned size) override
    {
        if (offset == 0x2f || offset == 0x24 || offset == 0x32)
            return 0;
        if (offset == 0x2c)
            return regs_.read(offset, size) | 0x2u;
        if (offset == 0x30) {
            if (!started_ || script_.empty())
                return started_ ? 0x2u : 0x1u;
            const uint16_t n = script_.front();
            script_.pop_front();
            poll_times.push_back(clock_.now());
            if (n & 0x8u)
                regs_.write(0x00, regs_.read(0x00, 4) + 0x1000u, 4);
            return n;
        }
        return regs_.read(offset, size);
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override
    {
        if (offset == 0x0e && (value == 0x113a || value == 0x123a))
            started_ = true;
        if (offset == 0x00)
            sdma_writes.push_back(value);
        regs_.write(offset, value, size);
    }

    std::vector<uint32_t> sdma_writes;
    std::vector<sim::Picoseconds> poll_times;

private:
    sim::VirtualClock& clock_;
    sim::RegisterFile regs_;
    bool started_ = false;
    // Command complete, then two DMA stops, then transfer complete.
    std::deque<uint16_t> script_{0x1, 0x8, 0x8, 0x2};
};

class DmaRestartTest : public BoardTest {
protected:
    DmaRestartTest() : host(board.clock)
    {
        board.bus.unmap(kBase);
        board.bus.map(kBase, 0x1000, host, "scripted sd host");
    }
    ScriptedController host;
};

TEST_F(DmaRestartTest, DmaInterruptRewritesTheAddressAndEachPollPauses)
{
    EXPECT_EQ(_sdmmc_read_sector_DMA(0, 4, dram_ptr(kBuf)), 0);
    EXPECT_THAT(host.sdma_writes, ::testing::ElementsAre(kBuf, kBuf + 0x1000u, kBuf + 0x2000u));
    // Command complete, then the three polls of the transfer, 2 ms apart.
    ASSERT_EQ(host.poll_times.size(), 4u);
    for (size_t i = 2; i < host.poll_times.size(); i++)
        EXPECT_GE(host.poll_times[i] - host.poll_times[i - 1], 2 * sim::kMillisecond) << i;
}

}  // namespace
