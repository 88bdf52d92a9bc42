// Model of the timer block (0x7000b000).
// Placeholder: plain storage until the block's own model is written.
#pragma once

#include "device.h"

namespace sim {

class Timers : public StorageDevice {};

}  // namespace sim
