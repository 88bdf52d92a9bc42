// The SPI master against the controller model with a loop-back plug and a
// serial flash on its chip selects: configuration rows, the three
// transfers with their data on the device's side and in the buffers, and
// the refusals.
#include "firmware/peripherals/spi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "access_log.h"
#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "sim/spi/spi_flash.h"
#include "sim/spi/spi_loopback.h"
#include "firmware/src/bld/gpio.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint32_t kSpi = 0x70002000;
constexpr uint32_t kLoopCs = 0;   // pin 5
constexpr uint32_t kFlashCs = 2;  // pin 48

uint8_t pattern(size_t i)
{
    return static_cast<uint8_t>(i * 7 + 3);
}

class SpiTest : public BoardTest {
protected:
    SpiTest()
    {
        board.rct.set_reg(0x3c, 2);  // SSI clock 54 MHz from the 108 MHz APB clock
        board.spi.attach(kLoopCs, &loop);
        board.spi.attach(kFlashCs, &flash);
        for (size_t i = 0; i < flash.contents.size(); i++)
            flash.contents[i] = pattern(i);
    }

    // Accesses to the SPI block that the code under test made.
    size_t count(const AccessLog& log, const std::string& entry) const
    {
        return static_cast<size_t>(std::count(log.entries().begin(), log.entries().end(), entry));
    }

    // The controller is left as every transfer must leave it.
    void expect_idle_and_released()
    {
        EXPECT_FALSE(board.spi.enabled());
        EXPECT_EQ(board.spi.chip_selects(), 0u);
        EXPECT_FALSE(board.spi.selected(kLoopCs));
        EXPECT_FALSE(board.spi.selected(kFlashCs));
    }

    sim::SpiLoopback loop;
    sim::SpiFlash flash;
};

// ---- configuration ----

TEST_F(SpiTest, ConfigOfChipSelect2InMode3FillsItsRowAndHandsPin48Over)
{
    AccessLog log(board);
    log.watch(kSpi, board.spi);
    spi_master_config(0, 2, 3, 0x07, 1000000);

    const spi_ctrl_entry& row = spi_ctrl_info[2];
    EXPECT_EQ(row.mode, 3);
    EXPECT_EQ(row.clk_pol, 1);
    EXPECT_EQ(row.clk_pha, 1);
    EXPECT_EQ(row.frm_format, 0);
    EXPECT_EQ(row.data_frm_size, 7);
    EXPECT_EQ(row.ctrl_frm_size, 0);
    EXPECT_EQ(row.baud_div, 54);
    EXPECT_EQ(row.baud, 1000000u);
    EXPECT_TRUE(board.gpio.hardware_function(48));
    EXPECT_EQ(board.gpio.bank[1].mask & (1u << 16), 0u);
    EXPECT_THAT(log.entries(), IsEmpty()) << "configuration touches no controller register";
    // The other rows stay as they were.
    for (unsigned cs : {0u, 1u, 3u, 7u})
        EXPECT_EQ(spi_ctrl_info[cs].baud, 0u) << cs;
}

TEST_F(SpiTest, ModesGiveFormatClockAndMicrowireFields)
{
    struct ModeCase {
        uint8_t mode, format, pol, pha, sequential, bit2;
    };
    // Modes 0-4 leave the Microwire fields as they were (0xaa here).
    const ModeCase cases[] = {{0, 0, 0, 0, 0xaa, 0xaa}, {1, 0, 0, 1, 0xaa, 0xaa}, {2, 0, 1, 0, 0xaa, 0xaa},
                              {3, 0, 1, 1, 0xaa, 0xaa}, {4, 1, 0, 0, 0xaa, 0xaa}, {5, 2, 0, 1, 0, 0},
                              {6, 2, 1, 0, 1, 0},       {7, 2, 1, 1, 0, 1},       {8, 2, 0, 0, 1, 1}};
    for (const ModeCase& c : cases) {
        spi_ctrl_info[5].mw_sequential = 0xaa;
        spi_ctrl_info[5].mw_bit2 = 0xaa;
        spi_master_config(0, 5, c.mode, 0x3f, 2000000);
        const spi_ctrl_entry& row = spi_ctrl_info[5];
        EXPECT_EQ(row.mode, c.mode);
        EXPECT_EQ(row.frm_format, c.format) << int(c.mode);
        EXPECT_EQ(row.clk_pol, c.pol) << int(c.mode);
        EXPECT_EQ(row.clk_pha, c.pha) << int(c.mode);
        EXPECT_EQ(row.mw_sequential, c.sequential) << int(c.mode);
        EXPECT_EQ(row.mw_bit2, c.bit2) << int(c.mode);
        EXPECT_EQ(row.data_frm_size, 0xf);
        EXPECT_EQ(row.ctrl_frm_size, 0x3);
    }
    EXPECT_TRUE(board.gpio.hardware_function(89));
}

TEST(SpiDividerTest, QuotientRoundedUpToEvenInSixteenBits)
{
    struct DividerCase {
        uint32_t clock_hz, baud;
        uint16_t divider;
    };
    const DividerCase cases[] = {
        {13000000, 1000000, 14},     // q = 13
        {54000000, 1000000, 54},     // q = 54
        {65535, 1, 0},               // q = 65535: 65536 keeps no low bits
        {65536, 1, 0},               // q = 65536
        {0xffffffffu, 1, 0},         // q + 1 wraps
        {54000000, 0xffffffffu, 0},  // no divider asked for
        {1000, 2000, 0},             // faster than the clock: q = 0
        {54000000, 27000000, 2},     // q = 2
        {54000000, 18000000, 4},     // q = 3
        {13500000, 1000, 13500},     // q = 13500
    };
    for (const DividerCase& c : cases)
        EXPECT_EQ(spi_baud_divider(c.clock_hz, c.baud), c.divider) << c.clock_hz << " / " << c.baud;
}

TEST_F(SpiTest, ConfigRefusesWhatHasNoRowAndTouchesNothing)
{
    struct Refused {
        uint8_t ctrl, cs, mode;
        uint32_t baud;
    };
    // Controllers other than 0 (0x80 included), chip selects and modes past
    // the tables, and a baud of 0.
    const Refused cases[] = {{1, 0, 0, 1000000},    {0x80, 0, 0, 1000000}, {0xff, 7, 8, 1000000}, {0, 8, 0, 1000000},
                             {0, 0xff, 0, 1000000}, {0, 0, 9, 1000000},    {0, 7, 0xff, 1000000}, {0, 0, 0, 0}};
    const uint32_t afsel[4] = {board.gpio.bank[0].afsel, board.gpio.bank[1].afsel, board.gpio.bank[2].afsel,
                               board.gpio.bank[3].afsel};
    AccessLog log(board);
    log.watch(kSpi, board.spi);
    for (const Refused& c : cases) {
        spi_master_config(c.ctrl, c.cs, c.mode, 0x07, c.baud);
        const spi_ctrl_entry zero{};
        for (unsigned cs = 0; cs < SPI_CS_COUNT; cs++)
            EXPECT_EQ(std::memcmp(&spi_ctrl_info[cs], &zero, sizeof zero), 0)
                << "ctrl " << int(c.ctrl) << " cs " << int(c.cs) << " mode " << int(c.mode) << " row " << cs;
    }
    for (int b = 0; b < 4; b++)
        EXPECT_EQ(board.gpio.bank[b].afsel, afsel[b]) << "bank " << b;
    EXPECT_THAT(log.entries(), IsEmpty());
}

TEST_F(SpiTest, TransfersRefuseOtherControllersAndChipSelectsWithoutAnAccess)
{
    spi_master_config(0, 0, 0, 0x07, 1000000);
    AccessLog log(board);
    log.watch(kSpi, board.spi);
    uint16_t buf[4] = {1, 2, 3, 4};
    uint16_t rx[4] = {9, 9, 9, 9};
    struct Target {
        uint8_t ctrl, cs;
    };
    for (const Target t : {Target{1, 0}, Target{0x80, 0}, Target{0, 8}, Target{0, 0xff}}) {
        EXPECT_EQ(spi_master_write(t.ctrl, t.cs, buf, 4), -1);
        EXPECT_EQ(spi_master_read(t.ctrl, t.cs, buf, 4), -1);
        EXPECT_EQ(spi_master_write_read(t.ctrl, t.cs, buf, rx, 4, 4), -1);
    }
    EXPECT_THAT(log.entries(), IsEmpty());
    EXPECT_THAT(buf, ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(rx, ElementsAre(9, 9, 9, 9));
    EXPECT_THAT(loop.frames, IsEmpty());
}

// ---- transmit only ----

TEST_F(SpiTest, WriteProgramsTheControllerFromTheRowAndReleasesTheChip)
{
    spi_master_config(0, kLoopCs, 3, 0x07, 1000000);
    AccessLog log(board);
    log.watch(kSpi, board.spi);
    const uint16_t frames[3] = {0xa5, 0x5a, 0x1ff};
    EXPECT_EQ(spi_master_write(0, kLoopCs, frames, 3), 0);

    const auto& e = log.entries();
    const std::vector<std::string> setup = {
        AccessLog::write(kSpi + 0x08, 0),    AccessLog::write(kSpi + 0x00, 0x1c7),  // 8 bits, pol/pha 1, transmit
        AccessLog::write(kSpi + 0x14, 54),   AccessLog::write(kSpi + 0x18, 2),     AccessLog::write(kSpi + 0x1c, 7),
        AccessLog::write(kSpi + 0x2c, 3),    AccessLog::write(kSpi + 0x08, 1),     AccessLog::write(kSpi + 0x60, 0xa5),
        AccessLog::write(kSpi + 0x60, 0x5a), AccessLog::write(kSpi + 0x60, 0x1ff), AccessLog::write(kSpi + 0x10, 1)};
    const std::vector<std::string> end = {AccessLog::read(kSpi + 0x30), AccessLog::read(kSpi + 0x48),
                                          AccessLog::write(kSpi + 0x10, 0), AccessLog::write(kSpi + 0x08, 0)};
    ASSERT_GT(e.size(), setup.size() + end.size());
    // The idle wait comes first: transmit level and status until idle.
    const auto first_write = std::find(e.begin(), e.end(), setup[0]);
    ASSERT_NE(first_write, e.end());
    EXPECT_EQ(std::vector<std::string>(e.begin(), first_write),
              (std::vector<std::string>{AccessLog::read(kSpi + 0x20), AccessLog::read(kSpi + 0x28)}));
    EXPECT_EQ(std::vector<std::string>(first_write, first_write + setup.size()), setup);
    EXPECT_EQ(std::vector<std::string>(e.end() - end.size(), e.end()), end);

    // Frames of 8 bits: the ninth bit never reaches the wire.
    ASSERT_EQ(loop.frames.size(), 3u);
    EXPECT_THAT(loop.driven(), ElementsAre(0xa5, 0x5a, 0xff));
    EXPECT_EQ(loop.frames[0].bits, 8u);
    EXPECT_EQ(loop.selections, 1u);
    expect_idle_and_released();
}

TEST_F(SpiTest, WriteOf16FramesNeverWaitsForRoomAnd17WaitOnce)
{
    spi_master_config(0, kLoopCs, 0, 0x0f, 1000000);
    std::vector<uint16_t> frames(17);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = static_cast<uint16_t>(0x1000 + i);

    for (uint16_t len : {16, 17}) {
        loop.frames.clear();
        AccessLog log(board);
        log.watch(kSpi, board.spi);
        EXPECT_EQ(spi_master_write(0, kLoopCs, frames.data(), len), 0);
        const auto& e = log.entries();
        const auto select = std::find(e.begin(), e.end(), AccessLog::write(kSpi + 0x10, 1));
        ASSERT_NE(select, e.end());
        // The first 16 frames go in before the chip is selected.
        EXPECT_EQ(
            std::count_if(e.begin(), select, [](const std::string& s) { return s.rfind("w32 0x70002060=", 0) == 0; }),
            16);
        // The transmit threshold is the primed count minus one.
        EXPECT_EQ(count(log, AccessLog::write(kSpi + 0x18, 15)), 1u);
        const auto last_frame = std::find(select, e.end(), AccessLog::write(kSpi + 0x60, 0x1010));
        const long polls_for_room = std::count(select, last_frame, AccessLog::read(kSpi + 0x28));
        if (len == 16) {
            // Nothing left to refill: no data write after the select.
            EXPECT_EQ(
                std::count_if(select, e.end(), [](const std::string& s) { return s.rfind("w32 0x70002060=", 0) == 0; }),
                0);
        } else {
            ASSERT_NE(last_frame, e.end());
            EXPECT_EQ(polls_for_room, 1) << "the status poll that finds room after one frame left";
        }
        EXPECT_EQ(loop.driven(), std::vector<uint16_t>(frames.begin(), frames.begin() + len));
    }
    expect_idle_and_released();
}

// A controller that starts shifting a few register accesses after its chip
// select is written: the idle wait must not take the quiet moment before the
// first frame for the end of the transfer. Every frame reaches the device.
TEST_F(SpiTest, WriteReachesADeviceWhateverTheControllersStartLatency)
{
    spi_master_config(0, kLoopCs, 0, 0x0f, 1000000);
    std::vector<uint16_t> frames(17);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = static_cast<uint16_t>(0xc000 + i);
    for (unsigned latency : {0u, 1u, 2u, 5u}) {
        for (uint16_t len : {1, 2, 17}) {
            board.spi.start_latency = latency;
            loop.frames.clear();
            EXPECT_EQ(spi_master_write(0, kLoopCs, frames.data(), len), 0) << latency << " " << len;
            EXPECT_EQ(loop.driven(), std::vector<uint16_t>(frames.begin(), frames.begin() + len))
                << "latency " << latency << ", " << len << " frames";
            expect_idle_and_released();
        }
    }
}

TEST_F(SpiTest, WriteOfNoFramesSelectsTheChipAndSendsNothing)
{
    spi_master_config(0, kLoopCs, 0, 0x07, 1000000);
    AccessLog log(board);
    log.watch(kSpi, board.spi);
    EXPECT_EQ(spi_master_write(0, kLoopCs, nullptr, 0), 0);
    EXPECT_EQ(count(log, AccessLog::write(kSpi + 0x18, 0xff)), 1u);
    EXPECT_EQ(count(log, AccessLog::write(kSpi + 0x10, 1)), 1u);
    EXPECT_EQ(loop.selections, 1u);
    EXPECT_THAT(loop.frames, IsEmpty());
    EXPECT_EQ(board.spi.frames_clocked(), 0u);
    expect_idle_and_released();
}

TEST_F(SpiTest, WriteProgramsTheFlash)
{
    spi_master_config(0, kFlashCs, 0, 0x07, 5000000);
    // Program command, address 0x000102, 20 bytes (more than one FIFO).
    std::vector<uint16_t> tx = {0x02, 0x00, 0x01, 0x02};
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(0xf0 - i);
        tx.push_back(data[i]);
    }
    const std::vector<uint8_t> before = flash.contents;
    EXPECT_EQ(spi_master_write(0, kFlashCs, tx.data(), static_cast<uint16_t>(tx.size())), 0);
    std::vector<uint8_t> expected = before;
    for (size_t i = 0; i < data.size(); i++)
        expected[0x102 + i] = before[0x102 + i] & data[i];
    EXPECT_EQ(flash.contents, expected);
    EXPECT_THAT(flash.commands, ElementsAre(0x02));
    expect_idle_and_released();
}

// ---- full duplex ----

TEST_F(SpiTest, WriteReadClocksTheLongerSideAndStoresOnlyRxLen)
{
    spi_master_config(0, kLoopCs, 1, 0x07, 1000000);
    struct DuplexCase {
        std::vector<uint16_t> tx;
        uint16_t rx_len;
        std::vector<uint16_t> clocked;  // on the device's side
        std::vector<uint16_t> stored;   // rx after the call (0xeeee: untouched)
    };
    const DuplexCase cases[] = {
        {{0x11, 0x22}, 5, {0x11, 0x22, 0, 0, 0}, {0x11, 0x22, 0, 0, 0, 0xeeee}},
        {{0x11, 0x22, 0x33, 0x44}, 1, {0x11, 0x22, 0x33, 0x44}, {0x11, 0xeeee, 0xeeee, 0xeeee, 0xeeee, 0xeeee}},
        {{}, 0, {}, {0xeeee, 0xeeee, 0xeeee, 0xeeee, 0xeeee, 0xeeee}},
        // Beyond one FIFO: the transfer loop reads and drops what rx cannot take.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         2,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         {1, 2, 0xeeee, 0xeeee, 0xeeee, 0xeeee}},
    };
    for (const DuplexCase& c : cases) {
        loop.frames.clear();
        std::vector<uint16_t> rx(6, 0xeeee);
        EXPECT_EQ(
            spi_master_write_read(0, kLoopCs, c.tx.data(), rx.data(), static_cast<uint16_t>(c.tx.size()), c.rx_len), 0);
        EXPECT_EQ(loop.driven(), c.clocked) << c.tx.size() << "/" << c.rx_len;
        EXPECT_EQ(rx, c.stored) << c.tx.size() << "/" << c.rx_len;
        expect_idle_and_released();
    }
}

// A processor that comes late to the drain (busy elsewhere for a
// millisecond on its first look at the receive level) finds every frame
// in the FIFO at once.
class LateFirstLevelRead : public sim::Device {
public:
    explicit LateFirstLevelRead(sim::Board& board) : board_(board)
    {
        board_.bus.unmap(kSpi);
        board_.bus.map(kSpi, 0x1000, *this, "spi+late");
    }
    ~LateFirstLevelRead() override
    {
        board_.bus.unmap(kSpi);
        board_.bus.map(kSpi, 0x1000, board_.spi, "spi");
    }
    uint32_t read(uint32_t offset, unsigned size) override
    {
        if (offset == 0x24 && !late_) {
            late_ = true;
            board_.clock.advance(sim::kMillisecond);
        }
        return board_.spi.read(offset, size);
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override { board_.spi.write(offset, value, size); }

private:
    sim::Board& board_;
    bool late_ = false;
};

TEST_F(SpiTest, WriteReadDrainTakesWhatWaitsAndDropsWhatRxCannotHold)
{
    spi_master_config(0, kLoopCs, 0, 0x07, 1000000);
    LateFirstLevelRead late(board);
    const uint16_t tx[5] = {0x21, 0x22, 0x23, 0x24, 0x25};
    uint16_t rx[5] = {0xeeee, 0xeeee, 0xeeee, 0xeeee, 0xeeee};
    EXPECT_EQ(spi_master_write_read(0, kLoopCs, tx, rx, 5, 3), 0);
    EXPECT_THAT(rx, ElementsAre(0x21, 0x22, 0x23, 0xeeee, 0xeeee));
    EXPECT_THAT(loop.driven(), ElementsAre(0x21, 0x22, 0x23, 0x24, 0x25));
    expect_idle_and_released();
}

TEST_F(SpiTest, WriteReadReadsTheFlashBeyondOneFifo)
{
    // 16-bit frames: two bytes a frame, most significant first.
    spi_master_config(0, kFlashCs, 0, 0x0f, 2000000);
    const uint16_t tx[2] = {0x0300, 0x0040};  // read from 0x000040
    std::vector<uint16_t> rx(42, 0xeeee);
    EXPECT_EQ(spi_master_write_read(0, kFlashCs, tx, rx.data(), 2, 42), 0);
    EXPECT_EQ(rx[0], 0xffff);
    EXPECT_EQ(rx[1], 0xffff);
    for (size_t i = 2; i < rx.size(); i++) {
        const size_t a = 0x40 + 2 * (i - 2);
        EXPECT_EQ(rx[i], (pattern(a) << 8) | pattern(a + 1)) << i;
    }
    EXPECT_THAT(flash.commands, ElementsAre(0x03));
    expect_idle_and_released();
}

TEST_F(SpiTest, WriteReadOnAMicrowireRowIsRefusedUntouched)
{
    spi_master_config(0, kLoopCs, 6, 0x77, 1000000);
    AccessLog log(board);
    log.watch(kSpi, board.spi);
    const uint16_t tx[2] = {0x81, 0x82};
    uint16_t rx[2] = {0xeeee, 0xeeee};
    EXPECT_EQ(spi_master_write_read(0, kLoopCs, tx, rx, 2, 2), -1);
    EXPECT_THAT(log.entries(), IsEmpty());
    EXPECT_THAT(rx, ElementsAre(0xeeee, 0xeeee));
    EXPECT_EQ(spi_ctrl_info[kLoopCs].mw_direction, 0);
}

// ---- receive only ----

TEST_F(SpiTest, ReadClocksFrameCountFramesWithTheDataLineUndriven)
{
    spi_master_config(0, kLoopCs, 4, 0x0b, 1000000);  // TI, 12-bit frames
    AccessLog log(board);
    log.watch(kSpi, board.spi);
    std::vector<uint16_t> buf(20, 0xeeee);
    EXPECT_EQ(spi_master_read(0, kLoopCs, buf.data(), 19), 0);
    // Frame count first, before the idle wait.
    ASSERT_FALSE(log.entries().empty());
    EXPECT_EQ(log.entries().front(), AccessLog::write(kSpi + 0x04, 18));
    EXPECT_EQ(count(log, AccessLog::write(kSpi + 0x00, 0x21b)), 1u);  // receive only, TI, 12 bits
    EXPECT_EQ(count(log, AccessLog::write(kSpi + 0x2c, 0x1c)), 1u);
    ASSERT_EQ(loop.frames.size(), 19u);
    for (const auto& f : loop.frames) {
        EXPECT_FALSE(f.mosi.has_value());
        EXPECT_EQ(f.bits, 12u);
    }
    // The plug hands back the idle line.
    EXPECT_EQ(std::count(buf.begin(), buf.begin() + 19, 0xfff), 19);
    EXPECT_EQ(buf[19], 0xeeee);
    expect_idle_and_released();
}

TEST_F(SpiTest, ReadUnderAChipSelectHeldByGpioGetsTheFlashContents)
{
    // A command goes out in one transfer and the data comes back in the
    // next, while the program holds the chip select low itself.
    spi_master_config(0, kFlashCs, 0, 0x07, 4000000);
    gpio_config_sw_out(48);
    gpio_clr(48);
    const uint16_t cmd[4] = {0x03, 0x00, 0x02, 0x10};
    EXPECT_EQ(spi_master_write(0, kFlashCs, cmd, 4), 0);
    EXPECT_TRUE(board.spi.selected(kFlashCs)) << "the pin keeps the chip selected between transfers";
    std::vector<uint16_t> buf(40, 0xeeee);
    EXPECT_EQ(spi_master_read(0, kFlashCs, buf.data(), 37), 0);
    gpio_set(48);
    EXPECT_FALSE(board.spi.selected(kFlashCs));
    for (size_t i = 0; i < 37; i++)
        EXPECT_EQ(buf[i], pattern(0x210 + i)) << i;
    EXPECT_EQ(buf[37], 0xeeee);
    EXPECT_THAT(flash.commands, ElementsAre(0x03));
}

TEST_F(SpiTest, MicrowireReadSequentialSendsOneControlWordOtherwiseOnePerFrame)
{
    // 8-bit control words (binary 10 then a 6-bit address), 8-bit data.
    struct MwCase {
        uint8_t mode;
        std::vector<uint16_t> control;  // what buf holds on entry
        uint16_t len;
        std::vector<size_t> addresses;  // where the frames come from
        size_t control_words;
    };
    std::vector<uint16_t> scattered;
    std::vector<size_t> scattered_at;
    for (size_t i = 0; i < 20; i++) {
        scattered_at.push_back((i * 13) % 64);
        scattered.push_back(static_cast<uint16_t>(0x80 | scattered_at.back()));
    }
    const MwCase cases[] = {
        {6, {0x85}, 5, {5, 6, 7, 8, 9}, 1},        // sequential
        {8, {0x90}, 20, {}, 1},                    // sequential, more than a FIFO
        {5, {0x81, 0x83, 0x85}, 3, {1, 3, 5}, 3},  // one control word a frame
        {7, scattered, 20, scattered_at, 20},      // and beyond one FIFO
    };
    for (const MwCase& c : cases) {
        spi_master_config(0, kFlashCs, c.mode, 0x77, 1000000);
        spi_master_config(0, kLoopCs, c.mode, 0x77, 1000000);
        std::vector<size_t> addresses = c.addresses;
        if (addresses.empty())
            for (size_t i = 0; i < c.len; i++)
                addresses.push_back(0x10 + i);

        std::vector<uint16_t> buf(c.control);
        buf.resize(c.len + 1, 0xeeee);
        EXPECT_EQ(spi_master_read(0, kFlashCs, buf.data(), c.len), 0) << int(c.mode);
        for (size_t i = 0; i < c.len; i++)
            EXPECT_EQ(buf[i], pattern(addresses[i])) << "mode " << int(c.mode) << " frame " << i;
        EXPECT_EQ(buf[c.len], 0xeeee);
        expect_idle_and_released();

        // The same on the plug shows the control words on the wire.
        loop.frames.clear();
        buf.assign(c.control.begin(), c.control.end());
        buf.resize(c.len + 1, 0xeeee);
        EXPECT_EQ(spi_master_read(0, kLoopCs, buf.data(), c.len), 0);
        const size_t controls = static_cast<size_t>(
            std::count_if(loop.frames.begin(), loop.frames.end(), [](const auto& f) { return f.control; }));
        EXPECT_EQ(controls, c.control_words) << int(c.mode);
        EXPECT_EQ(loop.frames.size() - controls, c.len) << int(c.mode);
        EXPECT_EQ(spi_ctrl_info[kLoopCs].mw_direction, 0);
    }
}

TEST_F(SpiTest, MicrowireWriteStoresDataFramesAfterTheirControlWords)
{
    spi_master_config(0, kFlashCs, 5, 0x77, 1000000);                // one control word a frame
    const uint16_t words[6] = {0x41, 0x5a, 0x42, 0x5b, 0x7f, 0x00};  // write to 1, 2 and 0x3f
    EXPECT_EQ(spi_master_write(0, kFlashCs, words, 6), 0);
    EXPECT_EQ(flash.contents[1], 0x5a);
    EXPECT_EQ(flash.contents[2], 0x5b);
    EXPECT_EQ(flash.contents[0x3f], 0x00);
    EXPECT_EQ(flash.contents[3], pattern(3));
    EXPECT_EQ(spi_ctrl_info[kFlashCs].mw_direction, 1);
    EXPECT_EQ(board.spi.microwire_control(), 0x2u);
}

// ---- failures ----

// A Microwire write whose last control word has no data frame: the
// controller sends control words only with their data, so the word stays in
// the transmit FIFO through the idle wait's bound, and the transfer fails
// rather than dropping it. The device saw the first pair only.
TEST_F(SpiTest, MicrowireWriteThatLeavesAWordUnsentFails)
{
    spi_master_config(0, kLoopCs, 5, 0x77, 1000000);  // one control word a frame
    const uint16_t words[3] = {0x41, 0x5a, 0x42};
    EXPECT_EQ(spi_master_write(0, kLoopCs, words, 3), -1);
    ASSERT_EQ(loop.frames.size(), 2u);
    EXPECT_TRUE(loop.frames[0].control);
    EXPECT_EQ(loop.frames[0].mosi, 0x41);
    EXPECT_FALSE(loop.frames[1].control);
    EXPECT_EQ(loop.frames[1].mosi, 0x5a);
    EXPECT_EQ(loop.selections, 1u);
    expect_idle_and_released();
}

TEST_F(SpiTest, ReadOfNoFramesOverrunsTheReceiveFifoAndFails)
{
    // The frame count of len - 1 wraps to 0xffff: the controller clocks
    // 65536 frames in and nothing takes them.
    spi_master_config(0, kLoopCs, 0, 0x03, SPI_BAUD_NO_DIVIDER);
    uint16_t guard = 0xeeee;
    EXPECT_EQ(spi_master_read(0, kLoopCs, &guard, 0), -1);
    EXPECT_EQ(guard, 0xeeee);
    EXPECT_EQ(board.spi.frames_clocked(), 65536u);
    expect_idle_and_released();
}

TEST_F(SpiTest, ControllerStillBusyAfterTheIdleWaitFailsTheTransferAndIsStopped)
{
    spi_master_config(0, kLoopCs, 0, 0x07, 1000000);
    board.spi.stuck_busy = true;
    const uint16_t frames[2] = {1, 2};
    EXPECT_EQ(spi_master_write(0, kLoopCs, frames, 2), -1);
    // Nothing was sent: the controller never got set up.
    EXPECT_THAT(loop.frames, IsEmpty());
    EXPECT_EQ(loop.selections, 0u);
    expect_idle_and_released();
}

}  // namespace
