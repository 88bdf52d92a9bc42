// Sector-media initialisation that takes the partition layout from the meta
// record on the card instead of computing it.
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/meta.h"
#include "firmware/sdmmc/sm.h"

int sm_dev_init(int type)
{
    if (type < 0)
        return type;
    const int r = sm_dev_init_card(type);
    if (r < 0)
        return r;
    const uint32_t total = G_smdev.total_sectors;

    // The table's place behind the boot-strap's space, whatever device the
    // boot-strap is on: that is where the meta reader looks.
    uint32_t size[PART_IMAGE_NUM];
    get_part_size(size);
    G_smdev.part[PART_ID_PTB].start_sector = sm_sectors(size[PART_ID_BST]);
    G_smdev.part[PART_ID_PTB].sector_count = sm_sectors(size[PART_ID_PTB]);

    part_meta meta;
    const int m = flprog_get_meta(reinterpret_cast<uint8_t*>(&meta));
    if (m < 0) {
        uart_putstr("Secotr-Media get_meta fail\r\n");
        return sm_init_failure(type, m);
    }
    for (uint32_t id = 0; id < PART_NUM; id++) {
        if (id != PART_ID_PTB && g_part_dev[id] != PART_DEV_SM)
            continue;
        // The record is whatever the card holds there: a range past the
        // card's end would send writes nowhere, so it gives no sectors.
        const uint32_t start = meta.part[id].sblk;
        const uint32_t count = meta.part[id].nblk;
        const int fits = start <= total && count <= total - start;
        G_smdev.part[id].start_sector = fits ? start : 0;
        G_smdev.part[id].sector_count = fits ? count : 0;
    }
    G_smdev.is_init = 1;
    return m;
}
