// Model of one interrupt controller (sources 0-31 at 0x60003000, 32-63 at
// 0x60010000).
//
// Enable (+0x10) reads and writes as a word; a write to disable (+0x14)
// clears the enable bits written as 1; acknowledge (+0x38) takes 1 bits
// that clear those sources' latched edges. The trigger-type words (+0x24
// level, +0x28 both edges, +0x2c polarity) and the word at +0x0c are
// stored. No interrupt lines are modelled: the programmer never enables a
// source. Reading a write-only register, any other offset, and accesses
// narrower than a word are recorded as errors.
#pragma once

#include <cstdint>

#include "sim/bus.h"
#include "sim/device.h"

namespace sim {

class Vic : public Device {
public:
    explicit Vic(Bus& bus) : bus_(&bus) {}

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    static constexpr uint32_t kClear = 0x0c;
    static constexpr uint32_t kEnable = 0x10;
    static constexpr uint32_t kDisable = 0x14;
    static constexpr uint32_t kSense = 0x24;
    static constexpr uint32_t kBothEdges = 0x28;
    static constexpr uint32_t kEvent = 0x2c;
    static constexpr uint32_t kAck = 0x38;

    uint32_t clear = 0;
    uint32_t enable = 0;
    uint32_t sense = 0;
    uint32_t both_edges = 0;
    uint32_t event = 0;
    // Every source acknowledged since the board started (1 bits).
    uint32_t acknowledged = 0;

private:
    Bus* bus_;
};

}  // namespace sim
