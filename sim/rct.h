// Model of the reset-and-clock controller (0x70170000).
// Placeholder: plain storage with the default board's clocks until the
// block's own model is written.
#pragma once

#include <cstdint>

#include "device.h"

namespace sim {

class Rct : public StorageDevice {
public:
    // Clock frequencies that follow from the registers, for the other models.
    uint64_t core_hz() const { return 216000000; }
    uint64_t apb_hz() const { return 108000000; }
    uint64_t uart_hz() const { return 24000000; }
    uint64_t sd_hz() const { return 48000000; }
};

}  // namespace sim
