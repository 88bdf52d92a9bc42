// The board's one virtual clock. Everything that takes time on a real board
// (register accesses, device operations, counters, timers) reads or advances
// it, so a run is deterministic and its duration estimates a real board's.
//
// Two things move it. The devices and the bus do (a register access, a
// flash operation, a poll that waits for a device): that is device time.
// A runner that counts the processor's instructions adds the time they take
// at the core clock (advance_cpu), so that a loop polling a timer takes the
// iterations a real core would. The clock keeps the two apart, since only a
// run that counts instructions has the second.
#pragma once

#include <cstdint>

namespace sim {

using Picoseconds = uint64_t;

constexpr Picoseconds kNanosecond = 1000;
constexpr Picoseconds kMicrosecond = 1000 * kNanosecond;
constexpr Picoseconds kMillisecond = 1000 * kMicrosecond;

class VirtualClock {
public:
    Picoseconds now() const { return now_; }
    void advance(Picoseconds dt) { now_ += dt; }
    // Moves time forward to t; never backward.
    void advance_to(Picoseconds t)
    {
        if (t > now_)
            now_ = t;
    }
    // Time the processor spent executing, added by a runner that counts it.
    void advance_cpu(Picoseconds dt)
    {
        now_ += dt;
        cpu_ += dt;
    }
    // The part of now() that the processor's own work added, and the rest:
    // what the devices and the bus took (all of now() in a run that does not
    // count instructions).
    Picoseconds cpu_time() const { return cpu_; }
    Picoseconds device_time() const { return now_ - cpu_; }
    // Whole periods of a clock of hz that have elapsed since time zero.
    uint64_t ticks(uint64_t hz) const
    {
        // now_ * hz / 1e12 without overflowing for runs of many hours.
        const uint64_t sec = now_ / 1000000000000ull;
        const uint64_t rem = now_ % 1000000000000ull;
        return sec * hz + static_cast<uint64_t>((static_cast<unsigned __int128>(rem) * hz) / 1000000000000ull);
    }

private:
    Picoseconds now_ = 0;
    Picoseconds cpu_ = 0;
};

}  // namespace sim
