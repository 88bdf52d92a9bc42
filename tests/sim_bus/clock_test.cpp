// The board's virtual clock: the periods of a clock elapsed at any time
// (what every timer and counter model reads), and the processor's share
// of the time kept apart from the devices'.
#include <gtest/gtest.h>

#include "sim/clock.h"

namespace {

// now * hz / 1e12, the slow and obvious way.
uint64_t reference_ticks(sim::Picoseconds now, uint64_t hz)
{
    return static_cast<uint64_t>(static_cast<unsigned __int128>(now) * hz / 1000000000000ull);
}

// The clocks the board runs (24 MHz reference, 108 MHz APB, 48 MHz SD)
// take the reduced-fraction path; a clock whose fraction does not reduce
// far enough takes the wide one. Times from the first picoseconds to days,
// across whole seconds, with three clocks asked in turn (more than the
// clock keeps reduced at once).
TEST(VirtualClock, TicksMatchTheExactQuotientForEveryClockAndTime)
{
    const uint64_t clocks[] = {24000000, 108000000, 48000000, 216000001, 1, 0, 999999999999ull};
    const sim::Picoseconds times[] = {0,
                                      1,
                                      41666,
                                      41667,
                                      999999999999ull,
                                      1000000000000ull,
                                      1000000000001ull,
                                      3600ull * 1000000000000ull + 123456789,
                                      86400ull * 3 * 1000000000000ull + 999999999999ull};
    for (sim::Picoseconds t : times) {
        sim::VirtualClock clock;
        clock.advance(t);
        for (int round = 0; round < 2; ++round)
            for (uint64_t hz : clocks)
                EXPECT_EQ(clock.ticks(hz), reference_ticks(t, hz)) << t << " ps at " << hz << " Hz";
    }
}

TEST(VirtualClock, CpuTimeIsKeptApartFromDeviceTime)
{
    sim::VirtualClock clock;
    clock.advance(20 * sim::kNanosecond);       // a register access
    clock.advance_cpu(925);                     // a few instructions
    clock.advance_to(100 * sim::kNanosecond);   // a device that finishes later
    clock.advance_to(50 * sim::kNanosecond);    // never backward
    EXPECT_EQ(clock.now(), 100 * sim::kNanosecond);
    EXPECT_EQ(clock.cpu_time(), 925u);
    EXPECT_EQ(clock.device_time(), 100 * sim::kNanosecond - 925);
}

}  // namespace
