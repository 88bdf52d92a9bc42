// NAND partition layout: ids 0 to 14 laid out back to back from block 0 by
// their compiled-in sizes, then moved and grown over factory-bad blocks.
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_priv.h"
#include "firmware/programmer/partition.h"

// Blocks of the whole device, or 0 while no chip has answered (then there is
// nothing to measure the layout against and it is left as computed).
static uint32_t device_blocks()
{
    return flnand.banks * flnand.blocks_per_bank;
}

// A range that would reach past the device end is cut at the end, and one
// that starts beyond it gets no blocks: programming there would address
// chips that do not exist (on real hardware, wrap into chip 0).
static void fit_to_device(uint32_t id)
{
    const uint32_t total = device_blocks();
    if (total == 0 || flnand.nblk[id] == 0)
        return;
    if (flnand.sblk[id] >= total) {
        flnand.sblk[id] = 0;
        flnand.nblk[id] = 0;
    } else if (flnand.nblk[id] > total - flnand.sblk[id]) {
        flnand.nblk[id] = total - flnand.sblk[id];
    }
}

void nand_layout_partitions()
{
    uint32_t sizes[PART_IMAGE_NUM];
    get_part_size(sizes);
    const uint32_t bs = flnand.block_size;
    if (bs == 0)
        return;

    uint32_t start = 0;
    for (uint32_t id = 0; id < PART_IMAGE_NUM; id++) {
        if (g_part_dev[id] != PART_DEV_NAND)
            continue;  // another device's partition keeps its zeros
        const uint32_t n = sizes[id] / bs + (sizes[id] % bs ? 1 : 0);
        flnand.nblk[id] = n;
        flnand.sblk[id] = n > 0 ? start : 0;
        start += n;
        fit_to_device(id);
    }
}

int nand_update_bb_info()
{
    // Ids 0 to 2 keep their place: the boot-strap, the table partition and
    // the boot loader sit where the boot ROM and the loader expect them.
    uint32_t grown = 0;
    const uint32_t total = device_blocks();
    for (uint32_t id = PART_ID_HAL; id < PART_IMAGE_NUM; id++) {
        if (flnand.nblk[id] == 0)
            continue;
        flnand.sblk[id] += grown;
        for (uint32_t b = flnand.sblk[id]; b < flnand.sblk[id] + flnand.nblk[id]; b++) {
            if (total != 0 && b >= total)
                break;
            if (nand_is_bad_block(b) == NAND_BB_INITIAL) {
                flnand.nblk[id]++;
                grown++;
            }
        }
        fit_to_device(id);
    }
    return 0;
}

int nand_dev_init()
{
    nand_init();
    nand_reset();
    nand_scan_bbt();
    nand_update_bb_info();
    return 0;
}
