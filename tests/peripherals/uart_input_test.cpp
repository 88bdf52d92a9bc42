// Console input: single bytes, blocks, line editing with and without echo,
// the escape wait, and their time-outs on the timer tick counters.
#include <cstring>
#include <memory>
#include <string>

#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "firmware/peripherals/timer.h"
#include "firmware/peripherals/uart.h"

namespace {

using ::testing::IsEmpty;

constexpr uint32_t kUart = 0x70005000;
constexpr uint32_t kTimers = 0x7000b000;

// Stands in for the interrupt dispatcher the programmer does not have: on
// every access to the UART it calls the tick handlers that fell due in
// virtual time since the last access, timer 1's every period1 and timer
// 2's, while its control field runs, every period2. The periods are short
// so that a time-out of a few ticks costs few polls.
class TickDispatcher : public sim::Device {
public:
    TickDispatcher(sim::Board& board, sim::Picoseconds period1, sim::Picoseconds period2)
        : board_(board), period1_(period1), period2_(period2), next1_(board.clock.now() + period1),
          next2_(board.clock.now() + period2)
    {
        board_.bus.unmap(kUart);
        board_.bus.map(kUart, 0x1000, *this, "uart+ticks");
    }
    ~TickDispatcher() override
    {
        board_.bus.unmap(kUart);
        board_.bus.map(kUart, 0x1000, board_.uart, "uart");
    }

    uint32_t read(uint32_t offset, unsigned size) override
    {
        serve();
        return board_.uart.read(offset, size);
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override
    {
        serve();
        board_.uart.write(offset, value, size);
    }

private:
    void serve()
    {
        const sim::Picoseconds now = board_.clock.now();
        for (; next1_ <= now; next1_ += period1_)
            timer1_handler();
        if (!board_.timers.running(2)) {
            next2_ = now + period2_;  // a stopped timer counts nothing
            return;
        }
        for (; next2_ <= now; next2_ += period2_)
            timer2_handler();
    }

    sim::Board& board_;
    sim::Picoseconds period1_, period2_;
    sim::Picoseconds next1_, next2_;
};

class UartInputTest : public BoardTest {
protected:
    UartInputTest()
    {
        // 115200 baud at 24 MHz, as uart_init leaves it.
        writeb(kUart + 0x0c, 0x80);
        writeb(kUart + 0x00, 13);
        writeb(kUart + 0x04, 0);
        writeb(kUart + 0x0c, 0x03);
    }

    // Ticks every 100 us (timer 1) and 1 us (timer 2); a byte takes about 87 us.
    void start_ticks() { ticks = std::make_unique<TickDispatcher>(board, 100 * sim::kMicrosecond, sim::kMicrosecond); }

    std::unique_ptr<TickDispatcher> ticks;
};

// ---- single bytes ----

TEST_F(UartInputTest, ReadAndPollFindNothingWithoutInput)
{
    EXPECT_EQ(uart_poll(), 0);
    EXPECT_EQ(uart_read(), -1);
    board.uart.feed_input("z");
    char c = 0;
    uart_getchar(&c);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(uart_read(), -1);
    EXPECT_EQ(board.uart.input_pending(), 0u);
}

TEST_F(UartInputTest, FlushDropsWhatHasArrivedAndKeepsWhatIsOnTheLine)
{
    board.uart.feed_input("abc");
    board.clock.advance(200 * sim::kMicrosecond);  // 'a' and 'b' are in
    uart_flush_input();
    EXPECT_EQ(board.uart.input_pending(), 1u);
    char c = 0;
    uart_getchar(&c);
    EXPECT_EQ(c, 'c');
}

// ---- blocks ----

TEST_F(UartInputTest, BlockWithoutTimeOutWaitsForEveryByteWhateverTheTicks)
{
    start_ticks();
    const std::string input = "0123456789abcdefghijklmnopqrs";
    board.uart.feed_input(input);
    for (int timeout : {0, -5}) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(uart_getblock(buf, 13, timeout), 13);
        EXPECT_EQ(std::string(buf, 16), input.substr(timeout == 0 ? 0 : 13, 13) + "###");
        // More ticks went by than a time-out of one second would allow.
        EXPECT_GT(timer_get_count(1), 10u);
    }
    EXPECT_EQ(board.uart.input_pending(), 3u);
    EXPECT_THAT(board.uart.output(), IsEmpty());
}

TEST_F(UartInputTest, BlockTimeOutCountsTicksOverTheWholeCall)
{
    start_ticks();
    // Two bytes arrive within about 174 us, then nothing: a time-out of one
    // second is more than 10 ticks (of 100 us here), counted from the
    // call's start, not from the last byte.
    board.uart.feed_input("ab");
    timer1_count = 1000;  // reset by the call
    char buf[6];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(uart_getblock(buf, 5, 1), 2);
    EXPECT_EQ(std::string(buf, 6), "ab####");
    EXPECT_EQ(timer_get_count(1), 11u);
}

TEST_F(UartInputTest, BlockOfNothingResetsTheCounterAndReadsNothing)
{
    board.uart.feed_input("q");
    for (int n : {0, -1}) {
        timer1_count = 7;
        char buf[2] = {'#', '#'};
        EXPECT_EQ(uart_getblock(buf, n, 0), 0);
        EXPECT_EQ(timer1_count, 0u);
        EXPECT_EQ(buf[0], '#');
    }
    EXPECT_EQ(board.uart.input_pending(), 1u);
}

// ---- lines ----

struct LineCase {
    const char* name;
    bool echo;  // uart_getcmd, else uart_getstr
    std::string input;
    int n;
    int result;
    std::string stored;  // up to and with the terminator
    std::string echoed;
    size_t left;  // bytes not read
};

class UartLineTest : public UartInputTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(UartLineTest, EditsAndEndsTheLine)
{
    const LineCase& c = GetParam();
    board.uart.feed_input(c.input);
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    const int result = c.echo ? uart_getcmd(buf, c.n, 0) : uart_getstr(buf, c.n, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::string(buf, c.stored.size()), c.stored);
    EXPECT_EQ(buf[c.stored.size()], '#') << "nothing written past the terminator";
    EXPECT_EQ(board.uart.output(), c.echoed);
    EXPECT_EQ(board.uart.input_pending(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UartLineTest,
    ::testing::Values(
        // Seven characters fill n = 8: no line end needed, the rest unread.
        LineCase{"CmdFullBuffer", true, "abcdefgh\r", 8, 7, std::string("abcdefg\0", 8), "abcdefg", 2},
        LineCase{"CmdLineEnd", true, "ls -l\rx", 8, 5, std::string("ls -l\0", 6), "ls -l\r\n", 1},
        LineCase{"CmdLineFeed", true, "\n", 8, 0, std::string("\0", 1), "\r\n", 0},
        // A leading backspace is ignored silently; a later one rubs out.
        LineCase{"CmdBackspace", true, "\bab\bc\r", 8, 2, std::string("ac\0", 3), "ab\b \bc\r\n", 0},
        LineCase{"CmdBackspaceThenFull", true, "abc\b\bdefg", 5, 4, std::string("adef\0", 5), "abc\b \b\b \bdef", 1},
        LineCase{"CmdNul", true, std::string("a\0b\r", 4), 8, 3, std::string("a\0b\0", 4), std::string("a\0b\r\n", 5),
                 0},
        LineCase{"CmdN1", true, "abc", 1, 0, "", "", 3}, LineCase{"CmdN0", true, "abc", 0, 0, "", "", 3},
        LineCase{"CmdNegative", true, "abc", -3, 0, "", "", 3},
        // Line ends before the first character are skipped, without echo.
        LineCase{"StrSkipsLeadingLineEnds", false, "\r\nabc\rz", 8, 3, std::string("abc\0", 4), "", 1},
        LineCase{"StrBackspaceIsACharacter", false, "a\bb\n", 8, 3, std::string("a\bb\0", 4), "", 0},
        LineCase{"StrFullBuffer", false, "\n\n12345678", 8, 7, std::string("1234567\0", 8), "", 1},
        LineCase{"StrN1", false, "abc", 1, 0, "", "", 3}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST_F(UartInputTest, LineTimeOutTerminatesWhatCameSoFar)
{
    start_ticks();
    for (bool echo : {true, false}) {
        board.uart.feed_input("hi");
        char buf[8];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(echo ? uart_getcmd(buf, 8, 1) : uart_getstr(buf, 8, 1), 2);
        EXPECT_EQ(std::string(buf, 4), std::string("hi\0#", 4));
        EXPECT_EQ(timer_get_count(1), 11u);
    }
    EXPECT_EQ(board.uart.output(), "hi");
}

// A receiver whose data-ready bit drops between the wait's poll and the
// read's own: the read finds no byte after all.
class VanishingByte : public sim::Device {
public:
    explicit VanishingByte(sim::Board& board) : board_(board)
    {
        board_.bus.unmap(kUart);
        board_.bus.map(kUart, 0x1000, *this, "uart+vanishing");
    }
    ~VanishingByte() override
    {
        board_.bus.unmap(kUart);
        board_.bus.map(kUart, 0x1000, board_.uart, "uart");
    }
    uint32_t read(uint32_t offset, unsigned size) override
    {
        uint32_t v = board_.uart.read(offset, size);
        // After the first byte, every second status read shows data-ready.
        if (offset == 0x14 && board_.uart.input_pending() == 0 && lsr_reads_++ % 2 == 0)
            v |= 1u;
        return v;
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override { board_.uart.write(offset, value, size); }

private:
    sim::Board& board_;
    unsigned lsr_reads_ = 0;
};

TEST_F(UartInputTest, ReadThatFindsNoByteAfterAllEndsTheCallWithMinusOne)
{
    struct Case {
        const char* name;
        int (*call)(char*, int, int);
        std::string stored;
        std::string echoed;
    };
    const Case cases[] = {
        {"getcmd", uart_getcmd, std::string("a\0", 2), "a\n"},  // terminated, a line feed echoed
        {"getstr", uart_getstr, std::string("a\0", 2), ""},
        {"getblock", uart_getblock, "a", ""},
    };
    for (const Case& c : cases) {
        VanishingByte line(board);
        board.uart.feed_input("a");
        const size_t echoed_before = board.uart.output().size();
        char buf[8];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(c.call(buf, 8, 0), -1) << c.name;
        EXPECT_EQ(std::string(buf, c.stored.size() + 1), c.stored + "#") << c.name;
        EXPECT_EQ(board.uart.output().substr(echoed_before), c.echoed) << c.name;
    }
}

// ---- escape wait ----

TEST_F(UartInputTest, EscapeWaitWithNoLimitReturnsAtOnceWithoutReading)
{
    board.uart.feed_input("\r");
    board.clock.advance(sim::kMillisecond);
    timer2_count = 5;
    EXPECT_EQ(uart_wait_escape(0), 0);
    EXPECT_EQ(board.uart.input_pending(), 1u);
    EXPECT_EQ(timer2_count, 0u);
    EXPECT_FALSE(board.timers.running(2));
    EXPECT_EQ(readl(kTimers + 0x30) & 0xf0u, 0u);
}

TEST_F(UartInputTest, EscapeWaitEndsOnLineEndOrEscapeAndStopsTimer2)
{
    start_ticks();
    struct EscapeCase {
        std::string input;
        uint32_t limit;
        int result;
        size_t left;
    };
    const EscapeCase cases[] = {
        {"ab\x1b"
         "c",
         100000, 1, 1},  // escape; other bytes dropped
        {"xy\ryz", 100000, 1, 2},
        {"\n", 100000, 1, 0},
        {"abc", 400, 0, 0},  // no line end: the limit passes after the bytes
    };
    for (const EscapeCase& c : cases) {
        board.uart.feed_input(c.input);
        EXPECT_EQ(uart_wait_escape(c.limit), c.result) << c.input;
        EXPECT_EQ(board.uart.input_pending(), c.left) << c.input;
        EXPECT_FALSE(board.timers.running(2)) << c.input;
        char rest[8];
        EXPECT_EQ(uart_getblock(rest, static_cast<int>(c.left), 0), static_cast<int>(c.left));
    }
    // The last wait ran out its 400 ticks of 1 us.
    EXPECT_GE(timer_get_count(2), 400u);
    EXPECT_THAT(board.uart.output(), IsEmpty());
}

}  // namespace
