// The console UART: set-up, exact output formats, and the model's timing.
#include "firmware/peripherals/uart.h"

#include "access_log.h"
#include "firmware/arch/io.h"
#include "board_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kUart = 0x70005000;

using UartInitTest = BoardTest;

TEST_F(UartInitTest, ProgramsDivisor13AndLine8N1WithByteStores)
{
    AccessLog log(board);
    log.watch(kUart, board.uart);
    uart_init();
    EXPECT_THAT(log.entries(),
                ElementsAre(AccessLog::write(kUart + 0x0c, 0x80, 8), AccessLog::write(kUart + 0x00, 13, 8),
                            AccessLog::write(kUart + 0x04, 0, 8), AccessLog::write(kUart + 0x0c, 0x03, 8)));
    EXPECT_EQ(board.uart.divisor(), 13u);
    EXPECT_EQ(board.uart.line_control(), 0x03u);
    EXPECT_EQ(board.uart.baud(), 115385u);
    EXPECT_THAT(board.uart.output(), IsEmpty());
}

struct DivisorCase {
    uint32_t hz;
    uint32_t divisor;
};

class UartDivisorTest : public ::testing::TestWithParam<DivisorCase> {};

TEST_P(UartDivisorTest, NearestDivisorWithHalvesGoingUp)
{
    EXPECT_EQ(uart_divisor(GetParam().hz), GetParam().divisor) << GetParam().hz;
}

INSTANTIATE_TEST_SUITE_P(Clocks, UartDivisorTest,
                         ::testing::Values(DivisorCase{24000000, 13},    // q = 130
                                           DivisorCase{24698879, 13},    // q = 133
                                           DivisorCase{24698880, 13},    // q = 134
                                           DivisorCase{24883200, 14},    // q = 135: exactly a half goes up
                                           DivisorCase{1843200, 1},      // exact 115200 x 16
                                           DivisorCase{48000000, 26},    // q = 260
                                           DivisorCase{500000000, 271},  // needs the high latch byte
                                           // 10 x f would wrap in 32 bits here.
                                           DivisorCase{4000000000u, 2170}, DivisorCase{0xffffffffu, 2330},
                                           DivisorCase{1000, 1}),  // below one step: slowest rate
                         [](const ::testing::TestParamInfo<DivisorCase>& info) {
                             return "Hz" + std::to_string(info.param.hz);
                         });

// The console without uart_init: the latch is programmed directly so the
// number formats are tested on their own.
class ConsoleTest : public BoardTest {
protected:
    ConsoleTest()
    {
        writeb(kUart + 0x0c, 0x80);
        writeb(kUart + 0x00, 13);
        writeb(kUart + 0x04, 0);
        writeb(kUart + 0x0c, 0x03);
    }
};

struct DecCase {
    uint32_t value;
    const char* text;
};

class UartDecTest : public ConsoleTest, public ::testing::WithParamInterface<DecCase> {};

TEST_P(UartDecTest, PrintsDecimalWithoutLeadingZeros)
{
    uart_putdec(GetParam().value);
    EXPECT_EQ(board.uart.output(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, UartDecTest,
                         ::testing::Values(DecCase{0, "0"}, DecCase{1, "1"}, DecCase{9, "9"}, DecCase{10, "10"},
                                           DecCase{100, "100"}, DecCase{1000000, "1000000"},
                                           DecCase{1002003, "1002003"}, DecCase{999999999, "999999999"},
                                           DecCase{1000000000, "1000000000"}, DecCase{1000000001, "?"},
                                           DecCase{2147483648u, "?"}, DecCase{4294967295u, "?"}),
                         [](const ::testing::TestParamInfo<DecCase>& info) {
                             return "Value" + std::to_string(info.param.value);
                         });

TEST_F(ConsoleTest, HexWordsAndBytes)
{
    const struct {
        uint32_t value;
        const char* word;
        const char* byte;
    } cases[] = {{0, "00000000", "00"},          {0x1ab, "000001ab", "ab"},      {0xdeadbeef, "deadbeef", "ef"},
                 {0x0000000f, "0000000f", "0f"}, {0xffffffff, "ffffffff", "ff"}, {0x12345678, "12345678", "78"},
                 {0xa0b0c0d0, "a0b0c0d0", "d0"}};
    std::string expected;
    for (const auto& c : cases) {
        uart_puthex(c.value);
        uart_putbyte(c.value);
        expected += std::string(c.word) + c.byte;
    }
    EXPECT_EQ(board.uart.output(), expected);
}

TEST_F(ConsoleTest, StringsGoOutAsTheyAre)
{
    EXPECT_EQ(uart_putstr(nullptr), 0);
    EXPECT_EQ(uart_putstr(""), 0);
    EXPECT_THAT(board.uart.output(), IsEmpty());
    EXPECT_EQ(uart_putstr("ok\n\r\n\x01\xff"), 7);
    uart_putchar('\0');
    EXPECT_EQ(board.uart.output(), std::string("ok\n\r\n\x01\xff\0", 8));
}

TEST_F(ConsoleTest, EveryByteWaitsForTheLineToClear)
{
    // 10 bits of 16 x 13 clocks at 24 MHz.
    const sim::Picoseconds char_time = 10ull * 16 * 13 * 1000000 / 24;
    const sim::Picoseconds t0 = board.clock.now();
    EXPECT_EQ(uart_putstr("0123456789"), 10);
    const sim::Picoseconds spent = board.clock.now() - t0;
    // Nine bytes waited for the one before them; the last leaves later.
    EXPECT_GE(spent, 9 * char_time);
    EXPECT_LE(spent, 10 * char_time);
    EXPECT_EQ(board.uart.output(), "0123456789");
}

TEST_F(ConsoleTest, ModelTransmitterEmptiesAfterOneCharacterTime)
{
    const sim::Picoseconds char_time = 10ull * 16 * 13 * 1000000 / 24;
    writeb(kUart, 'a');
    const sim::Picoseconds t0 = board.clock.now();
    writeb(kUart, 'b');  // waits in the holding register behind 'a'
    // Each busy answer lets time run on to the line's next change.
    EXPECT_EQ(readl(kUart + 0x14) & 0x60u, 0x00u);  // both full
    EXPECT_EQ(readl(kUart + 0x14) & 0x60u, 0x20u);  // 'a' gone, 'b' on the line
    EXPECT_EQ(readl(kUart + 0x14) & 0x60u, 0x60u);  // both gone
    const sim::Picoseconds spent = board.clock.now() - t0;
    EXPECT_GE(spent, 2 * char_time - 2 * sim::Bus::kAccessTime);
    EXPECT_LE(spent, 2 * char_time + 2 * sim::Bus::kAccessTime);
    EXPECT_EQ(readl(kUart + 0x14) & 0x60u, 0x60u);  // and stays empty
    EXPECT_EQ(board.uart.output(), "ab");
}

TEST_F(ConsoleTest, ModelRecordsAnOverwrittenHoldingRegister)
{
    writeb(kUart, 'a');
    writeb(kUart, 'b');
    writeb(kUart, 'c');  // 'b' is lost, as on the chip
    EXPECT_EQ(board.uart.output(), "ac");
    EXPECT_EQ(board.errors().size(), 1u);
    board.bus.clear_errors();
}

TEST_F(ConsoleTest, ModelReceivesFedBytesInOrderOneCharacterTimeApart)
{
    const sim::Picoseconds char_time = 10ull * 16 * 13 * 1000000 / 24;
    EXPECT_EQ(readl(kUart + 0x14) & 1u, 0u);
    const sim::Picoseconds t0 = board.clock.now();
    board.uart.feed_input("x\r");
    // The first poll finds the byte still on the line and waits for it.
    EXPECT_EQ(readl(kUart + 0x14) & 1u, 0u);
    EXPECT_EQ(board.clock.now(), t0 + char_time);
    EXPECT_EQ(readl(kUart + 0x14) & 1u, 1u);
    EXPECT_EQ(readb(kUart), 'x');
    // The second byte followed the first on the line, not the read.
    EXPECT_EQ(readl(kUart + 0x14) & 1u, 0u);
    EXPECT_EQ(board.clock.now(), t0 + 2 * char_time);
    EXPECT_EQ(readl(kUart + 0x14) & 1u, 1u);
    EXPECT_EQ(readb(kUart), '\r');
    // Nothing on its way: a poll costs only its access.
    const sim::Picoseconds t1 = board.clock.now();
    EXPECT_EQ(readl(kUart + 0x14) & 1u, 0u);
    EXPECT_EQ(board.clock.now(), t1 + sim::Bus::kAccessTime);
    EXPECT_EQ(board.uart.input_pending(), 0u);
}

TEST(UartModelTest, InputQueuedAtPowerOnWaitsForTheBaudRate)
{
    sim::BoardConfig config;
    config.uart_input = "ok";
    sim::Board board(config);
    EXPECT_EQ(board.uart.input_pending(), 2u);
    board.clock.advance(sim::kMillisecond);
    EXPECT_EQ(board.bus.read(kUart + 0x14, 4) & 1u, 0u);  // no baud rate: nothing can arrive
    board.bus.write(kUart + 0x0c, 0x80, 1);
    board.bus.write(kUart + 0x00, 13, 1);
    const sim::Picoseconds divisor_set = board.clock.now();
    board.bus.write(kUart + 0x0c, 0x03, 1);
    const sim::Picoseconds char_time = 10ull * 16 * 13 * 1000000 / 24;
    EXPECT_EQ(board.bus.read(kUart + 0x14, 4) & 1u, 0u);
    EXPECT_EQ(board.clock.now(), divisor_set + char_time);
    EXPECT_EQ(board.bus.read(kUart + 0x14, 4) & 1u, 1u);
    EXPECT_EQ(board.bus.read(kUart, 4), uint32_t{'o'});
    EXPECT_EQ(board.bus.read(kUart + 0x14, 4) & 1u, 0u);
    EXPECT_EQ(board.clock.now(), divisor_set + 2 * char_time);
    EXPECT_EQ(board.bus.read(kUart, 4), uint32_t{'k'});
    EXPECT_THAT(board.errors(), IsEmpty());
}

TEST(UartModelTest, ReportsBaudAndRefusesBytesBeforeADivisor)
{
    sim::Board board;
    EXPECT_EQ(board.uart.baud(), 0u);
    board.bus.write(kUart, 'z', 1);
    EXPECT_EQ(board.uart.output(), "z");
    EXPECT_EQ(board.errors().size(), 1u);
    board.bus.write(kUart + 0x0c, 0x80, 1);
    board.bus.write(kUart + 0x00, 26, 1);
    board.bus.write(kUart + 0x0c, 0x03, 1);
    EXPECT_EQ(board.uart.baud(), 57692u);
    board.bus.write(kUart + 0x08, 0x07, 1);  // FIFO control: not modelled
    EXPECT_EQ(board.errors().size(), 2u);
}

}  // namespace
