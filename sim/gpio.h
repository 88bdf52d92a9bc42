// Model of the GPIO banks (0x70009000, 0x7000a000, 0x7000e000, 0x7001e000)
// and the pad control block (0x7000d000).
// Placeholder: plain storage until the block's own model is written.
#pragma once

#include "device.h"

namespace sim {

struct Gpio {
    StorageDevice bank[4];
    StorageDevice pad;
};

}  // namespace sim
