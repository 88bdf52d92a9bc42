// Model of the GPIO banks (pins 0-31 at 0x70009000, 32-63 at 0x7000a000,
// 64-95 at 0x7000e000, 96-127 at 0x7001e000) and of the pad control block
// at 0x7000d000.
//
// A bank holds data, dir, afsel and mask words and the word at +0x2c. A
// write to data changes only the bits whose mask bit is set (pins under
// software control); a read of data gives the bank's data latch. The pad
// control block stores its twelve group words. Any other offset, and any
// access narrower than a word, is recorded as an error.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/bus.h"
#include "sim/device.h"

namespace sim {

class GpioBank : public Device {
public:
    explicit GpioBank(Bus& bus) : bus_(&bus) {}

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    static constexpr uint32_t kData = 0x00;
    static constexpr uint32_t kDir = 0x04;
    static constexpr uint32_t kAfsel = 0x18;
    static constexpr uint32_t kMask = 0x28;
    static constexpr uint32_t kEnable = 0x2c;

    uint32_t data = 0;
    uint32_t dir = 0;
    uint32_t afsel = 0;
    uint32_t mask = 0;
    uint32_t enable = 0;

    // Called after every write that can change a pin (data, dir, afsel,
    // mask), for blocks whose lines follow the pins.
    std::function<void()> on_change;

private:
    void pins_changed();

    Bus* bus_;
};

class GpioPad : public Device {
public:
    explicit GpioPad(Bus& bus) : bus_(&bus) {}

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // The group words: enable and direction of groups 0-5, by offset.
    uint32_t word(uint32_t offset) const;

private:
    // Index into words_ of an offset, or -1 for none.
    static int index_of(uint32_t offset);

    Bus* bus_;
    uint32_t words_[12] = {};
};

struct Gpio {
    explicit Gpio(Bus& bus) : bank{GpioBank(bus), GpioBank(bus), GpioBank(bus), GpioBank(bus)}, pad(bus) {}

    GpioBank bank[4];
    GpioPad pad;

    // The level the pin's data bit gives (what a software output drives).
    bool level(unsigned pin) const;
    // dir bit set.
    bool is_output(unsigned pin) const;
    // afsel bit set: the pin serves its peripheral, not software.
    bool hardware_function(unsigned pin) const;
};

}  // namespace sim
