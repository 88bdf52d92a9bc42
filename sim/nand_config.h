// The NAND side of a board: chip, count, factory-bad blocks, faults.
#pragma once

namespace sim {

struct NandConfig {};

}  // namespace sim
