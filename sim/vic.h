// Model of the interrupt controller (0x60003000 and 0x60010000).
// Placeholder: plain storage until the block's own model is written.
#pragma once

#include "device.h"

namespace sim {

class Vic : public StorageDevice {};

}  // namespace sim
