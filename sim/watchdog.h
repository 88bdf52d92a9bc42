// Model of the watchdog block (0x7000c000).
// Placeholder: plain storage until the block's own model is written.
#pragma once

#include "device.h"

namespace sim {

class Watchdog : public StorageDevice {};

}  // namespace sim
