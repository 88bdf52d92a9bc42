// The programming core's shared scratch buffers. Aligned to a cache line so
// that range cache maintenance before a DMA transfer never touches a
// neighbour's bytes.
#include "firmware/programmer/scratch.h"

alignas(32) uint8_t check_buf[FLPROG_SCRATCH_SIZE];
alignas(32) uint8_t page_data[FLPROG_SCRATCH_SIZE];
