// Model of the flash I/O glue registers (0x6000a000 and 0x6000b000 blocks).
// Placeholder: plain storage until the block's own model is written.
#pragma once

#include "device.h"

namespace sim {

struct FioGlue {
    StorageDevice a;  // 0x6000a000
    StorageDevice b;  // 0x6000b000
};

}  // namespace sim
