// The NAND write-and-verify loops over a block range.
#pragma once

#include <stdint.h>

#include "firmware/programmer/flprog.h"

// Writes len bytes of data into the blocks [sblk, sblk + nblk): skips
// factory-bad blocks, erases every usable block of the range, programs and
// verifies page by page, honours flnand.image_has_oob (spare-data mode) and
// moves the data to the next block when one fails. The last page (stride)
// is padded with 0xff: no byte behind data + len is read. 0 or -6.
int nand_prog_block_loop(const uint8_t* data, uint32_t len, uint32_t sblk, uint32_t nblk, flprog_progress_fn progress);

// The boot-strap's loop: no spare-data mode, no retry in another block.
int nand_prog_block_loop_ns(const uint8_t* data, uint32_t len, uint32_t sblk, uint32_t nblk,
                            flprog_progress_fn progress);
