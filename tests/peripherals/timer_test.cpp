// The timer block: timer_init's set-up, the control fields, the tick
// counters and handlers, and the model's counting in virtual time.
#include "firmware/peripherals/timer.h"

#include "access_log.h"
#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "firmware/hal/util.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint32_t kTimers = 0x7000b000;
constexpr uint32_t kControl = kTimers + 0x30;

using TimerTest = BoardTest;

TEST_F(TimerTest, InitRunsTimer1At100msAndPreparesTimer2At1ms)
{
    timer1_count = 3;
    timer2_count = 4;
    timer3_count = 5;
    writel(kTimers + 0x24, 0x1234);  // timer 3 belongs to the SD driver
    writel(kControl, 0x500);
    AccessLog log(board);
    log.watch(kTimers, board.timers);

    timer_init();

    const uint32_t f = get_apb_bus_freq_hz();
    ASSERT_GT(f, 1000u);
    EXPECT_THAT(log.entries(),
                ElementsAreArray({AccessLog::write(kControl, 0), AccessLog::write(kControl, 0),
                                  AccessLog::write(kTimers + 0x00, f / 10), AccessLog::write(kTimers + 0x04, f / 10),
                                  AccessLog::write(kTimers + 0x08, 0), AccessLog::write(kTimers + 0x0c, 0),
                                  AccessLog::write(kTimers + 0x10, f / 1000),
                                  AccessLog::write(kTimers + 0x14, f / 1000), AccessLog::write(kTimers + 0x18, 0),
                                  AccessLog::write(kTimers + 0x1c, 0), AccessLog::write(kControl, 5)}));
    EXPECT_EQ(timer_get_count(1), 0u);
    EXPECT_EQ(timer_get_count(2), 0u);
    EXPECT_EQ(timer_get_count(3), 0u);
    EXPECT_TRUE(board.timers.running(1));
    EXPECT_FALSE(board.timers.running(2));
    EXPECT_FALSE(board.timers.running(3));
    EXPECT_EQ(board.timers.count(2), f / 1000);
    EXPECT_EQ(board.timers.reload(3), 0x1234u);
    // Both sources rising edge and enabled.
    EXPECT_EQ(board.vic[0].enable, 0x3000u);
    EXPECT_EQ(board.vic[0].event, 0x3000u);
    EXPECT_EQ(board.vic[0].sense, 0u);
    EXPECT_EQ(board.vic[0].both_edges, 0u);
}

TEST_F(TimerTest, Timer1CountAndReloadHoldTheSameValueAtStart)
{
    const uint32_t f = get_apb_bus_freq_hz();
    timer_init();
    EXPECT_EQ(board.timers.reload(1), f / 10);
    // No access since the control write started it: not a tick gone yet.
    EXPECT_EQ(board.timers.count(1), f / 10);
    // Running, it moves on with virtual time.
    board.clock.advance(sim::kMicrosecond);
    EXPECT_LT(board.timers.count(1), f / 10);
}

struct ControlStep {
    const char* op;  // "enable" or "disable"
    int n;
    uint32_t control_after;
};

TEST_F(TimerTest, EnableAndDisableChangeOneField)
{
    writel(kControl, 5);
    const ControlStep steps[] = {{"enable", 2, 0x55}, {"disable", 1, 0x50}, {"enable", 1, 0x55},
                                 {"disable", 2, 0x05}, {"disable", 1, 0x00}, {"enable", 2, 0x50}};
    for (const ControlStep& s : steps) {
        if (std::string(s.op) == "enable")
            timer_enable(s.n);
        else
            timer_disable(s.n);
        EXPECT_EQ(readl(kControl), s.control_after) << s.op << " " << s.n;
    }
    // The SD driver's timer 3 field survives both.
    writel(kControl, 0x500);
    timer_enable(1);
    timer_disable(1);
    timer_enable(2);
    EXPECT_EQ(readl(kControl), 0x550u);
}

TEST_F(TimerTest, HandlersCountTicksAndAcknowledgeTheirSource)
{
    AccessLog log(board);
    log.watch(0x60003000, board.vic[0]);
    timer1_handler();
    timer1_handler();
    timer2_handler();
    timer3_handler();
    EXPECT_EQ(timer_get_count(1), 2u);
    EXPECT_EQ(timer_get_count(2), 1u);
    EXPECT_EQ(timer_get_count(3), 1u);  // readable though nothing here starts timer 3
    EXPECT_THAT(log.entries(),
                ElementsAre(AccessLog::write(0x60003038, 0x1000), AccessLog::write(0x60003038, 0x1000),
                            AccessLog::write(0x60003038, 0x2000), AccessLog::write(0x60003038, 0x4000)));
    timer_reset_count(1);
    timer_reset_count(3);
    EXPECT_EQ(timer_get_count(1), 0u);
    EXPECT_EQ(timer_get_count(2), 1u);
    EXPECT_EQ(timer_get_count(3), 0u);
}

TEST_F(TimerTest, ModelCountsDownAtTheApbClockAndReloads)
{
    const uint64_t hz = board.rct.apb_hz();
    writel(kTimers + 0x10, 999);   // timer 2 count
    writel(kTimers + 0x14, 4999);  // reload
    writel(kControl, 0x50);
    const sim::Picoseconds t0 = board.clock.now();
    const uint64_t tick0 = board.clock.ticks(hz);

    auto count_at = [&](uint64_t ticks_after_start) {
        board.clock.advance_to(t0);
        while (board.clock.ticks(hz) < tick0 + ticks_after_start)
            board.clock.advance(sim::kNanosecond);
        return board.timers.count(2);
    };
    EXPECT_EQ(count_at(0), 999u);
    EXPECT_EQ(count_at(999), 0u);
    EXPECT_EQ(count_at(1000), 4999u);  // restarts from reload
    EXPECT_EQ(count_at(1000 + 4999), 0u);
    EXPECT_EQ(count_at(1000 + 5000), 4999u);

    // Stopped, the count holds.
    writel(kControl, 0);
    const uint32_t held = readl(kTimers + 0x10);
    board.clock.advance(sim::kMillisecond);
    EXPECT_EQ(readl(kTimers + 0x10), held);
}

TEST_F(TimerTest, ModelMeasuresElapsedTimeAsTheSdDriverDoes)
{
    // Timer 3 run from all ones; start minus current is elapsed APB ticks.
    writel(kControl, readl(kControl) & ~0xf00u);
    writel(kTimers + 0x20, 0xffffffff);
    writel(kTimers + 0x24, 0xffffffff);
    writel(kControl, readl(kControl) | 0x500);
    const uint32_t start = readl(kTimers + 0x20);
    board.clock.advance(sim::kMillisecond);
    const uint32_t now = readl(kTimers + 0x20);
    const uint64_t per_ms = board.rct.apb_hz() / 1000;
    EXPECT_GE(start - now, per_ms);
    EXPECT_LE(start - now, per_ms + 10);
}

// Whole periods of a clock of hz from time zero to t, as the board counts.
uint64_t ticks_at(sim::Picoseconds t, uint64_t hz)
{
    return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * hz / sim::kSecond);
}

// Timer 1 runs while the firmware reprograms the core PLL; timer 2 is
// loaded but stopped. Each step writes the PLL's control word (the write
// takes its bus access at the old rate) and lets 1 ms pass: timer 1 counts
// the ticks up to the write at the old APB clock and the rest at the new.
TEST_F(TimerTest, ModelCountsAtTheApbClockFromTheMomentThePllChanges)
{
    constexpr uint32_t kCorePll = 0x70170000;
    writel(kTimers + 0x00, 0xffffffff);
    writel(kTimers + 0x04, 0xffffffff);
    writel(kTimers + 0x10, 1234);
    writel(kControl, 0x05);
    const struct {
        const char* name;
        uint32_t control;  // 0: no write
        uint64_t apb_hz;
    } steps[] = {
        {"reset clocks", 0, 108000000},
        {"core 432 MHz (M 35)", 0x23100000, 216000000},
        {"core 144 MHz (M 11)", 0x0b100000, 72000000},
        {"PLL powered down", 0x0b100010, 0},
        {"core 216 MHz again", 0x11100000, 108000000},
    };
    uint64_t hz = board.rct.apb_hz();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const uint32_t before = board.timers.count(1);
        const sim::Picoseconds t0 = board.clock.now();
        if (step.control)
            writel(kCorePll, step.control);
        const sim::Picoseconds change = board.clock.now();
        board.clock.advance(sim::kMillisecond);
        ASSERT_EQ(board.rct.apb_hz(), step.apb_hz);
        const uint64_t expected = ticks_at(change, hz) - ticks_at(t0, hz) +
                                  ticks_at(change + sim::kMillisecond, step.apb_hz) - ticks_at(change, step.apb_hz);
        EXPECT_EQ(before - board.timers.count(1), expected);
        EXPECT_EQ(board.timers.count(2), 1234u);
        hz = step.apb_hz;
    }
}

TEST_F(TimerTest, ModelRecordsControlFieldsItDoesNotKnow)
{
    writel(kControl, 0x3);
    writel(kTimers + 0x34, 0);
    (void)readb(kTimers + 0x00);
    EXPECT_EQ(board.errors().size(), 3u);
    EXPECT_FALSE(board.timers.running(1));
    board.bus.clear_errors();
}

}  // namespace
