// Partition-to-device map: one device for every partition, named by the
// boot medium. Kept apart from the map's storage so that readers of the map
// do not pull in the clock controller.
#include "firmware/hal/util.h"
#include "firmware/programmer/partition.h"

void set_part_dev()
{
    const uint32_t mask = rct_boot_from();
    uint32_t dev;
    if (mask & BOOT_FROM_NAND)
        dev = PART_DEV_NAND;
    else if (mask & BOOT_FROM_SM_MASK)
        dev = PART_DEV_SM;
    else if (mask & BOOT_FROM_ONENAND)
        dev = PART_DEV_ONENAND;
    else if (mask & BOOT_FROM_SNOR)
        dev = PART_DEV_SNOR;
    else if (mask & BOOT_FROM_NAND2)
        dev = PART_DEV_NAND;
    else
        return;  // serial PROM or no medium: no device to assign

    for (uint32_t i = 0; i < PART_NUM; i++) {
        if (g_part_dev[i] == PART_DEV_DEFAULT)
            g_part_dev[i] = dev;
    }
}

// Callers pass 13 and 14; anything past the map has no device.
uint32_t get_part_dev(uint32_t id)
{
    if (id >= PART_NUM)
        return PART_DEV_DEFAULT;
    return g_part_dev[id];
}
