// Model of the watchdog block (0x7000c000): +0x4 reload count, +0x8 restart
// (reloads the count when written with the restart key), +0xc control
// (bit 0 enable, bit 1 reset the chip on expiry). Every control write is
// recorded with the reload count and the last restart value, so a test sees
// how the watchdog was armed and when it was disarmed. The count itself is
// not run down: nothing in the programmer lets the watchdog expire. Any
// other offset, and accesses narrower than a word, are recorded as errors.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

class Watchdog : public Device {
public:
    static constexpr uint32_t kRestartKey = 0x4755;

    Watchdog(VirtualClock& clock, Bus& bus) : clock_(clock), bus_(bus) {}

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    struct ControlWrite {
        Picoseconds at;
        uint32_t reload;
        uint32_t restart;  // last value written to the restart register
        uint32_t control;
    };
    const std::vector<ControlWrite>& control_writes() const { return control_writes_; }
    bool armed() const { return (regs_.get(kControl) & 1u) != 0; }

private:
    static constexpr uint32_t kReload = 0x4;
    static constexpr uint32_t kRestart = 0x8;
    static constexpr uint32_t kControl = 0xc;
    static bool known(uint32_t offset, unsigned size);

    VirtualClock& clock_;
    Bus& bus_;
    RegisterFile regs_;
    std::vector<ControlWrite> control_writes_;
};

}  // namespace sim
