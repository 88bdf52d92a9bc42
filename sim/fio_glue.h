// Model of the flash I/O glue registers (0x6000a000 and 0x6000b000 blocks).
// Plain storage: the programmer only clears DMA-routing bits here
// (0x6000b054 bits 8-9, 0x6000a050 bits 1 and 3) and routes the extra NAND
// chip enables (0x6000b04c bit 2); the NAND model reads the stored words.
#pragma once

#include "device.h"

namespace sim {

struct FioGlue {
    StorageDevice a;  // 0x6000a000
    StorageDevice b;  // 0x6000b000
};

}  // namespace sim
