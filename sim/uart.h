// Model of the console UART, 16550 subset (0x70005000).
// Placeholder: plain storage until the block's own model is written.
#pragma once

#include "device.h"

namespace sim {

class Uart : public StorageDevice {};

}  // namespace sim
