// Write-and-verify loop for sector media.
#pragma once

#include <stdint.h>

#include "firmware/programmer/flprog.h"

// Writes length bytes in chunks of up to 16 KB (32 sectors) from start,
// reading each back and comparing it; progress(percent, 0) after every chunk
// when given. 0, or -1 when any chunk failed (the rest is still written,
// unless the card has been given up) or count is 0 (nothing written).
int sm_prog_sector_loop(const uint8_t* data, uint32_t length, uint32_t start, uint32_t count,
                        flprog_progress_fn progress);
