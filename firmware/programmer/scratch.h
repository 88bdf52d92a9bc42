// The programming core's two shared scratch buffers. The write loops, the
// partition table, meta record and log code and the bad-block helpers all
// stage data here, so none of them may run nested in another.
#pragma once

#include <stdint.h>

// Large enough for the biggest page, spare run or record any user stages:
// a 4 KB partition table, a block's worth of spare areas, a page.
#define FLPROG_SCRATCH_SIZE 0x4000u

// Read-backs and spare markers.
extern uint8_t check_buf[FLPROG_SCRATCH_SIZE];
// Staging of the table, meta record, log and spare images.
extern uint8_t page_data[FLPROG_SCRATCH_SIZE];
