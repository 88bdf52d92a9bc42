// Model of the reset-and-clock controller (0x70170000).
// Placeholder: plain storage until the block's own model is written.
#pragma once

#include "device.h"

namespace sim {

class Rct : public StorageDevice {};

}  // namespace sim
