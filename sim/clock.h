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
constexpr Picoseconds kSecond = 1000 * kMillisecond;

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
        // now_ * hz / 1e12 without overflowing for runs of many hours. The
        // firmware polls timers millions of times a run, so the fraction
        // hz / 1e12 is kept reduced for the last clocks asked for (27 /
        // 250000 for a 108 MHz timer): 64-bit arithmetic then suffices.
        const uint64_t sec = now_ / kSecond;
        const uint64_t rem = now_ % kSecond;
        const Rate& r = rate(hz);
        if (r.num != 0)
            return sec * hz + rem * r.num / r.den;
        return sec * hz + static_cast<uint64_t>((static_cast<unsigned __int128>(rem) * hz) / kSecond);
    }

private:
    // hz / 1e12 = num / den in lowest terms; num 0 where rem * num could
    // overflow 64 bits (the 128-bit path is taken then).
    struct Rate {
        uint64_t hz = 0, num = 0, den = 1;
    };
    const Rate& rate(uint64_t hz) const
    {
        for (const Rate& r : rates_)
            if (r.hz == hz)
                return r;
        uint64_t a = hz, b = kSecond;
        while (b != 0) {
            const uint64_t t = a % b;
            a = b;
            b = t;
        }
        Rate& r = rates_[next_rate_];
        next_rate_ = (next_rate_ + 1) % 2;
        r.hz = hz;
        r.num = a != 0 && hz / a < (1ull << 24) ? hz / a : 0;
        r.den = a != 0 ? kSecond / a : 1;
        return r;
    }

    Picoseconds now_ = 0;
    Picoseconds cpu_ = 0;
    mutable Rate rates_[2];
    mutable unsigned next_rate_ = 0;
};

}  // namespace sim
