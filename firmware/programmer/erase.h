// Erase of one partition (id 0..19) or of the whole device (id 20) on NAND
// or sector media, and the clearing of its partition-table entry.
#pragma once

#include <stdint.h>

int flprog_erase_partition(uint32_t id);
