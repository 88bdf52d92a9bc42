// Model of the flash I/O controller (0x60001000) with its DMA engine
// (0x60012000) and the NAND chips behind it.
// Placeholder: plain storage until the block's own model is written.
#pragma once

#include "device.h"

namespace sim {

struct FlashIo {
    StorageDevice controller;
    StorageDevice dma;
};

}  // namespace sim
