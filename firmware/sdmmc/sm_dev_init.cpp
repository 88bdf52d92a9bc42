// Sector-media initialisation that takes the partition layout from the meta
// record on the card instead of computing it.
#include <string.h>

#include "peripherals/uart.h"
#include "programmer/meta.h"
#include "sdmmc/sm.h"

// Entry points of the SD/MMC driver: slot 3, 11 or 4; kind 0 probes the card.
int sdmmc_init(int slot, uint32_t kind);
uint32_t sdmmc_get_total_sectors();

#define SM_SLOT_SD 3
#define SM_SLOT_SD2 11  // no size is known for this slot
#define SM_SLOT_EMMC 4
#define SM_SECTOR_SIZE 512u

static int init_failed(int type, int r)
{
    uart_putstr("Secotr-Media initial failure: ");
    uart_putdec(static_cast<uint32_t>(type));
    uart_putstr("\r\n");
    return r;
}

static uint32_t sectors_of(uint32_t size)
{
    return static_cast<int32_t>(size) <= 0 ? 0 : (size - 1) / SM_SECTOR_SIZE + 1;
}

int sm_dev_init(int type)
{
    if (type < 0)
        return type;
    memset(&G_smdev, 0, sizeof G_smdev);
    G_smdev.sector_size = SM_SECTOR_SIZE;
    G_smdev.type = static_cast<uint32_t>(type);
    if (type != SM_SLOT_SD && type != SM_SLOT_SD2 && type != SM_SLOT_EMMC)
        return init_failed(type, -1);

    const int r = sdmmc_init(type, 0);
    const uint32_t total = type == SM_SLOT_SD2 ? 0 : sdmmc_get_total_sectors();
    G_smdev.total_sectors = total;
    if (r < 0)
        return init_failed(type, r);
    if (total == 0)
        return init_failed(type, -1);

    // The table's place behind the boot-strap's space, whatever device the
    // boot-strap is on: that is where the meta reader looks.
    uint32_t size[PART_IMAGE_NUM];
    get_part_size(size);
    G_smdev.part[PART_ID_PTB].start_sector = sectors_of(size[PART_ID_BST]);
    G_smdev.part[PART_ID_PTB].sector_count = sectors_of(size[PART_ID_PTB]);

    part_meta meta;
    const int m = flprog_get_meta(reinterpret_cast<uint8_t*>(&meta));
    if (m < 0) {
        uart_putstr("Secotr-Media get_meta fail\r\n");
        return init_failed(type, m);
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
