// The synchronous serial controller model on its own, through the bus:
// FIFO error bits, frame timing, chip selects that follow the GPIO pins,
// and the misuse it records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/board.h"
#include "sim/spi/spi_flash.h"
#include "sim/spi/spi_loopback.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr uint32_t kSpi = 0x70002000;
constexpr uint32_t kFrameControl = kSpi + 0x00;
constexpr uint32_t kEnable = kSpi + 0x08;
constexpr uint32_t kChipSelect = kSpi + 0x10;
constexpr uint32_t kBaud = kSpi + 0x14;
constexpr uint32_t kTxLevel = kSpi + 0x20;
constexpr uint32_t kRxLevel = kSpi + 0x24;
constexpr uint32_t kStatus = kSpi + 0x28;
constexpr uint32_t kIntMask = kSpi + 0x2c;
constexpr uint32_t kIntStatus = kSpi + 0x30;
constexpr uint32_t kIntClear = kSpi + 0x48;
constexpr uint32_t kData = kSpi + 0x60;
constexpr uint32_t kGpio0 = 0x70009000;  // chip select 0 is pin 5, 1 is pin 6

class SsiModelTest : public ::testing::Test {
protected:
    SsiModelTest()
    {
        board.rct.set_reg(0x3c, 2);  // 54 MHz
        board.spi.attach(0, &loop);
        board.spi.attach(1, &other);
        // Pins 5 and 6 serve the controller.
        w(kGpio0 + 0x18, 0x60);
    }

    uint32_t r(uint32_t a) { return board.bus.read(a, 4); }
    void w(uint32_t a, uint32_t v) { board.bus.write(a, v, 4); }

    // Set up with 8-bit Motorola frames in the given transfer mode and
    // divider, every interrupt bit unmasked, and enable.
    void start(uint32_t transfer_mode, uint32_t divider = 2)
    {
        w(kEnable, 0);
        w(kFrameControl, 0x07 | transfer_mode << 8);
        w(kBaud, divider);
        w(kIntMask, 0x1f);
        w(kEnable, 1);
    }
    void run_until_idle()
    {
        for (int i = 0; i < 1000 && (r(kStatus) & 1u) != 0; i++) {
        }
    }

    sim::Board board;
    sim::SpiLoopback loop;
    sim::SpiLoopback other;
};

TEST_F(SsiModelTest, OverflowingTheTransmitFifoSetsItsErrorBitUntilCleared)
{
    start(1);
    for (uint32_t i = 0; i < 17; i++)
        w(kData, i);  // no chip select yet: nothing leaves the FIFO
    EXPECT_EQ(r(kTxLevel), 16u);
    EXPECT_EQ(r(kIntStatus) & 0x2u, 0x2u);
    EXPECT_EQ(r(kStatus) & 0x3u, 0x0u);  // idle, full
    EXPECT_EQ(r(kIntClear), 1u);
    EXPECT_EQ(r(kIntStatus) & 0x2u, 0x0u);
    w(kChipSelect, 1);
    run_until_idle();
    // The seventeenth frame was lost.
    EXPECT_THAT(loop.driven(), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    EXPECT_THAT(board.errors(), IsEmpty());
}

TEST_F(SsiModelTest, FramesNobodyReadsOverrunTheReceiveFifo)
{
    start(0);
    for (uint32_t i = 0; i < 16; i++)
        w(kData, 0x40 + i);
    w(kChipSelect, 1);
    run_until_idle();
    for (uint32_t i = 16; i < 20; i++)
        w(kData, 0x40 + i);
    run_until_idle();
    EXPECT_EQ(r(kRxLevel), 16u);
    EXPECT_EQ(r(kIntStatus) & 0x18u, 0x18u);  // overrun, and full above its threshold
    std::vector<uint32_t> got;
    while (r(kStatus) & 0x8u)
        got.push_back(r(kData));
    EXPECT_THAT(got, SizeIs(16));
    EXPECT_EQ(got.front(), 0x40u);
    EXPECT_EQ(got.back(), 0x4fu);
    // Popping an empty FIFO reads 0 and sets the underflow bit.
    EXPECT_EQ(r(kData), 0u);
    EXPECT_EQ(r(kIntStatus) & 0x0cu, 0x0cu);
    // Disabling empties the FIFOs and clears the errors.
    w(kEnable, 0);
    EXPECT_EQ(r(kIntStatus) & 0x0eu, 0u);
    EXPECT_EQ(loop.frames.size(), 20u);
    EXPECT_THAT(board.errors(), IsEmpty());
}

TEST_F(SsiModelTest, FrameTimeFollowsDividerAndSsiClock)
{
    struct TimingCase {
        uint32_t rct_divider;  // SSI clock = 108 MHz / this
        uint32_t baud_divider;
        uint32_t frame_control;  // data frame size field
        sim::Picoseconds frame;
    };
    const TimingCase cases[] = {
        {2, 54, 0x07, 8 * sim::kMicrosecond},                    // 1 MHz, 8 bits
        {2, 0, 0x0f, 16 * 1000000 / 54},                         // undivided 54 MHz, 16 bits
        {8, 14, 0x03, 4ull * 14 * 1000000000000ull / 13500000},  // 13.5 MHz / 14, 4 bits
    };
    for (const TimingCase& c : cases) {
        board.rct.set_reg(0x3c, c.rct_divider);
        w(kEnable, 0);
        w(kChipSelect, 0);
        w(kFrameControl, c.frame_control | 1u << 8);
        w(kBaud, c.baud_divider);
        w(kEnable, 1);
        EXPECT_EQ(board.spi.frame_time((c.frame_control & 0xf) + 1), c.frame);
        w(kData, 1);
        w(kData, 2);
        w(kData, 3);
        const sim::Picoseconds t0 = board.clock.now();
        w(kChipSelect, 1);
        run_until_idle();
        const sim::Picoseconds spent = board.clock.now() - t0;
        // Three frames back to back; each poll that waited ended with a frame.
        EXPECT_GE(spent, 3 * c.frame) << c.rct_divider << "/" << c.baud_divider;
        EXPECT_LE(spent, 3 * c.frame + 4 * sim::Bus::kAccessTime) << c.rct_divider << "/" << c.baud_divider;
    }
    EXPECT_THAT(board.errors(), IsEmpty());
}

TEST_F(SsiModelTest, ChipSelectsFollowTheirPins)
{
    constexpr uint32_t kData0 = kGpio0 + 0x00, kDir0 = kGpio0 + 0x04, kAfsel0 = kGpio0 + 0x18, kMask0 = kGpio0 + 0x28;
    struct PinCase {
        const char* name;
        uint32_t afsel, dir, data;  // pin 5's bits
        bool controller_selects;
        bool selected;
    };
    const PinCase cases[] = {
        {"hardware, bit set", 1, 0, 0, true, true},    {"hardware, bit clear", 1, 1, 0, false, false},
        {"software input", 0, 0, 0, true, false},      {"software output high", 0, 1, 1, true, false},
        {"software output low", 0, 1, 0, false, true},
    };
    for (const PinCase& c : cases) {
        w(kMask0, 0xffffffffu);
        w(kData0, c.data << 5);
        w(kDir0, c.dir << 5);
        w(kAfsel0, c.afsel << 5 | 1u << 6);
        start(1);
        w(kChipSelect, c.controller_selects ? 1u : 0u);
        EXPECT_EQ(board.spi.selected(0), c.selected) << c.name;
        loop.frames.clear();
        w(kData, 0x5a);
        run_until_idle();
        // The frame reaches the plug only while it is selected.
        EXPECT_EQ(loop.frames.size(), c.selected && c.controller_selects ? 1u : 0u) << c.name;
        w(kEnable, 0);
        w(kChipSelect, 0);
    }
    // The device sees the pin's edges, with the controller disabled.
    w(kData0, 1u << 5);
    EXPECT_FALSE(board.spi.selected(0));
    const unsigned selections = loop.selections;
    w(kData0, 0);
    EXPECT_TRUE(board.spi.selected(0));
    EXPECT_EQ(loop.selections, selections + 1);
    w(kData0, 1u << 5);
    EXPECT_FALSE(board.spi.selected(0));
    EXPECT_THAT(board.errors(), IsEmpty());
}

// With a start latency the frame waits in the FIFO for that many register
// accesses after the chip select; later frames follow back to back.
TEST_F(SsiModelTest, StartLatencyHoldsTheFirstFrameForSomeAccesses)
{
    board.spi.start_latency = 2;
    start(1);
    w(kData, 0x11);
    w(kData, 0x22);
    w(kChipSelect, 1);
    EXPECT_EQ(r(kTxLevel), 2u);
    EXPECT_EQ(r(kStatus) & 1u, 0u);  // nothing on the wire yet
    EXPECT_EQ(r(kStatus) & 1u, 1u);  // the access before let the first frame go
    run_until_idle();
    EXPECT_EQ(loop.driven(), (std::vector<uint16_t>{0x11, 0x22}));
    EXPECT_EQ(board.spi.frames_clocked(), 2u);
    EXPECT_THAT(board.errors(), IsEmpty());
}

TEST_F(SsiModelTest, RecordsMisuse)
{
    start(1);
    w(kFrameControl, 0x0f);  // while enabled: ignored
    EXPECT_EQ(board.spi.frame_control(), 0x107u);
    w(kBaud, 4);
    EXPECT_EQ(board.spi.baud_divider(), 2u);
    w(kStatus, 0);
    w(kChipSelect, 3);  // two devices at once
    w(kData, 1);
    run_until_idle();
    w(kEnable, 0);
    w(kData, 1);
    (void)r(kData);
    (void)board.bus.read(kSpi + 0x40, 4);
    EXPECT_THAT(board.errors(), SizeIs(7));
    EXPECT_EQ(other.frames.size(), 0u);
}

TEST(SpiFlashModelTest, BitStreamIsCutIntoBytesWhateverTheFrameSize)
{
    sim::SpiFlash flash(512);
    for (size_t i = 0; i < flash.contents.size(); i++)
        flash.contents[i] = static_cast<uint8_t>(i);
    // Read command and address 0x000123 in 4-bit frames, then 12-bit frames.
    flash.select();
    for (uint16_t nibble : {0x0, 0x3, 0x0, 0x0, 0x0, 0x1, 0x2, 0x3})
        EXPECT_EQ(flash.exchange(nibble, 4), 0xf);
    EXPECT_EQ(flash.exchange(std::nullopt, 12), 0x232);  // 0x23, then the high half of 0x24
    EXPECT_EQ(flash.exchange(std::nullopt, 12), 0x425);
    flash.release();
    // Program ANDs into the page and wraps inside it.
    flash.select();
    for (uint16_t b : {0x02, 0x00, 0x01, 0xff, 0x0f, 0xf0})
        flash.exchange(b, 8);
    flash.release();
    EXPECT_EQ(flash.contents[0x1ff], 0x0f);  // 0xff AND 0x0f
    EXPECT_EQ(flash.contents[0x100], 0x00);  // 0x00 AND 0xf0
    EXPECT_EQ(flash.contents[0x101], 0x01);
    EXPECT_THAT(flash.commands, ElementsAre(0x03, 0x02));
}

}  // namespace
