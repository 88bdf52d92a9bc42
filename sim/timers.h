// Model of the timer block at 0x7000b000: three down-counting timers, each
// with count (+0x00), reload (+0x04) and two further words (+0x08, +0x0c)
// at 0x10 x (n - 1), and one control word (+0x30) with a 4-bit field per
// timer (timer n in bits 4(n - 1) to 4(n - 1) + 3).
//
// A field of 5 runs its timer, 0 stops it; any other field value is
// recorded as an error and leaves the timer stopped. A running count goes
// down by one per APB clock in virtual time; after 0 it restarts from the
// reload value. When the APB clock changes (the core PLL is reprogrammed),
// the ticks up to that moment count at the old rate and the rest at the
// new one; a stopped clock holds the count. The further words are stored.
// No interrupt line is modelled. Any other offset, and accesses narrower
// than a word, are recorded as errors.
#pragma once

#include <cstdint>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/device.h"
#include "sim/rct.h"

namespace sim {

class Timers : public Device {
public:
    Timers(VirtualClock& clock, Rct& rct, Bus& bus);
    Timers(const Timers&) = delete;  // the clock controller calls this one back
    Timers& operator=(const Timers&) = delete;

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Timer n (1 to 3) as the firmware would read it now.
    uint32_t count(int n) const;
    uint32_t reload(int n) const { return timer_[n - 1].reload; }
    bool running(int n) const { return timer_[n - 1].running; }
    uint32_t control() const { return control_; }

    static constexpr uint32_t kControl = 0x30;
    static constexpr uint32_t kRunField = 0x5;

private:
    struct Timer {
        bool running = false;
        uint32_t reload = 0;
        uint32_t word2 = 0;
        uint32_t word3 = 0;
        // The count was base_count at APB tick base_tick (of hz).
        uint32_t base_count = 0;
        uint64_t base_tick = 0;
        uint64_t hz = 0;
    };

    uint64_t tick_now(uint64_t hz) const { return clock_.ticks(hz); }
    uint32_t current_count(const Timer& t) const;
    // Freezes the timer's count at now as its new base.
    void rebase(Timer& t);

    VirtualClock& clock_;
    const Rct& rct_;
    Bus& bus_;
    Timer timer_[3];
    uint32_t control_ = 0;
};

}  // namespace sim
