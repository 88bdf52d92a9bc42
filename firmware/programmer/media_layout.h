// The media-partition layout behind the meta record's writer.
#pragma once

#include <stdint.h>

#include "firmware/programmer/partition.h"

// Computes the ranges of ids 15..19 into sblk/nblk (0/0 for a partition not
// placed; other ids untouched) from the image partitions in flnand and the
// current bad-block state. A partition that does not fit is reported on the
// console, in the programming log and in the result record.
void mp_layout_media(uint32_t sblk[PART_NUM], uint32_t nblk[PART_NUM]);

// A block's bad-block answer for the layout: the table's for the first chip
// when one is in use, the block's own markers otherwise.
int mp_block_state(uint32_t block);

// Nonzero when a walk passes over the block: factory bad, or one of the
// blocks that hold the bad block tables.
int mp_walk_bad(uint32_t block);
