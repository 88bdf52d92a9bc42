/*
 * Timer counts are computed on demand, not stepped: each timer keeps a base count, the tick it was
 * taken at and the clock rate, and a read subtracts the ticks elapsed since. Whatever changes a
 * timer's rate, run state, count or reload must therefore rebase it first, so that time already
 * past is settled under the old settings.
 */
#include "sim/timers.h"

#include <cstdio>

namespace sim {

Timers::Timers(VirtualClock& clock, Rct& rct, Bus& bus) : clock_(clock), rct_(rct), bus_(bus)
{
    // Each count so far at the rate it had, from now on at the new one.
    rct.on_clock_change([this] {
        // The callback relies on the APB rate already being the new one, while t.hz still holds
        // the old.
        for (Timer& t : timer_)
            rebase(t);
    });
}

uint32_t Timers::current_count(const Timer& t) const
{
    if (!t.running || t.hz == 0)
        return t.base_count;
    const uint64_t elapsed = tick_now(t.hz) - t.base_tick;
    if (elapsed <= t.base_count)
        return static_cast<uint32_t>(t.base_count - elapsed);
    // Past zero: the next tick loads the reload value, and every period
    // after that is reload + 1 ticks long.
    const uint64_t period = static_cast<uint64_t>(t.reload) + 1;
    // With base count 2 and reload 4, elapsed 3 gives into 0 and reads 4; elapsed 7 reads 0 and
    // elapsed 8 reads 4 again. The 64-bit period keeps a reload of 0xffffffff from wrapping to a
    // zero divisor.
    const uint64_t into = (elapsed - t.base_count - 1) % period;
    return static_cast<uint32_t>(t.reload - into);
}

void Timers::rebase(Timer& t)
{
    // Must come first: it still needs the old hz and base_tick.
    t.base_count = current_count(t);
    t.hz = rct_.apb_hz();
    t.base_tick = tick_now(t.hz);
}

uint32_t Timers::count(int n) const { return current_count(timer_[n - 1]); }

uint32_t Timers::read(uint32_t offset, unsigned size)
{
    if (size == 4 && offset == kControl)
        return control_;
    if (size == 4 && offset < kControl && offset % 4 == 0) {
        const Timer& t = timer_[offset / 0x10];
        switch (offset % 0x10) {
        case 0x0:
            return current_count(t);
        case 0x4:
            return t.reload;
        case 0x8:
            return t.word2;
        default:
            return t.word3;
        }
    }
    bus_.unmodelled("timers", "read", offset, size);
    return 0;
}

void Timers::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size == 4 && offset == kControl) {
        for (int i = 0; i < 3; i++) {
            Timer& t = timer_[i];
            // For value 0x050, i = 1 yields field 5, so timer 2 runs and the others stop.
            const uint32_t field = (value >> (4 * i)) & 0xf;
            if (field != 0 && field != kRunField) {
                char buf[80];
                std::snprintf(buf, sizeof buf, "timers: control field %u of timer %d not modelled", field, i + 1);
                bus_.error(buf);
            }
            rebase(t);
            t.running = field == kRunField;
        }
        if ((value >> 12) != 0)
            bus_.error("timers: control bits above timer 3's field not modelled");
        control_ = value;
        return;
    }
    if (size == 4 && offset < kControl && offset % 4 == 0) {
        Timer& t = timer_[offset / 0x10];
        switch (offset % 0x10) {
        case 0x0:
            rebase(t);
            t.base_count = value;
            return;
        case 0x4:
            // Wraps before now used the old reload; the new one applies from the next pass through
            // 0.
            rebase(t);
            t.reload = value;
            return;
        case 0x8:
            t.word2 = value;
            return;
        default:
            t.word3 = value;
            return;
        }
    }
    bus_.unmodelled("timers", "write", offset, size);
}

}  // namespace sim
