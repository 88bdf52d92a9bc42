// The meta record: built at every partition-table write from the NAND
// layout (media partitions placed afresh) or the sector-media layout, and
// stored behind the table (in the same NAND block, or in the sectors behind
// it on sector media); its reader; and the copy of the
// stored ranges back into the NAND device record.
#include <string.h>

#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/media_layout.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/part_table.h"
#include "firmware/programmer/scratch.h"
#include "firmware/sdmmc/sm.h"

static int is_nand_dev(uint32_t dev)
{
    return dev == PART_DEV_NAND || dev == PART_DEV_ONENAND;
}

static int meta_set_failed()
{
    uart_putstr("set meta failed\r\n");
    return FLPROG_ERR_META_SET;
}

// On sector media the record lies where the reader looks for it, behind the
// table in partition 1, so that a later meta-based set-up of the card
// (sm_dev_init) finds the layout this run used. A partition 1 without room
// for it (no card, no layout) stores nothing, like the table before it.
static int sm_store_meta(const part_meta* meta)
{
    const sm_dev* dev = sm_get_dev();
    const sm_part* ptb = sm_get_part(PART_ID_PTB);
    if (!flprog_sm_card_ready() || dev->sector_size == 0)
        return 0;
    const uint32_t first = PART_META_OFFSET / dev->sector_size;
    const uint32_t sectors = (PART_META_SIZE + dev->sector_size - 1) / dev->sector_size;
    if (ptb->sector_count < first + sectors)
        return 0;
    const uint32_t sector = ptb->start_sector + first;
    // page_data holds the record; the read-back lands in check_buf.
    if (sm_write_sector(sector, page_data, PART_META_SIZE) < 0)
        return meta_set_failed();
    if (sm_read_sector(sector, check_buf, PART_META_SIZE) < 0 || memcmp(check_buf, meta, PART_META_SIZE) != 0)
        return meta_set_failed();
    return 0;
}

int flprog_set_meta()
{
    const int medium = flprog_record_medium();
    part_meta meta;
    memset(&meta, 0, sizeof meta);
    int any_nand = 0;
    for (uint32_t i = 0; i < PART_NUM; i++) {
        memcpy(meta.part[i].name, g_part_str[i], strlen(g_part_str[i]));
        meta.part_dev[i] = g_part_dev[i];
        any_nand |= is_nand_dev(g_part_dev[i]);
    }
    meta.magic = FLPROG_META_MAGIC;

    uint32_t media_sblk[PART_NUM] = {};
    uint32_t media_nblk[PART_NUM] = {};
    if (any_nand)
        mp_layout_media(media_sblk, media_nblk);

    for (uint32_t i = 0; i < PART_NUM; i++) {
        if (is_nand_dev(g_part_dev[i])) {
            if (i >= PART_ID_RAW) {
                flnand.sblk[i] = media_sblk[i];
                flnand.nblk[i] = media_nblk[i];
            }
            meta.part[i].sblk = flnand.sblk[i];
            meta.part[i].nblk = flnand.nblk[i];
        } else if (g_part_dev[i] == PART_DEV_SM) {
            const sm_part* p = sm_get_part(static_cast<int>(i));
            meta.part[i].sblk = p->start_sector;
            meta.part[i].nblk = p->sector_count;
        }
    }
    meta.crc32 = crc32(&meta, PART_META_CRC_LEN);

    memset(page_data, 0, FLPROG_SCRATCH_SIZE);
    memcpy(page_data, &meta, PART_META_SIZE);

    if (medium == FLPROG_MEDIUM_SM)
        return sm_store_meta(&meta);
    if (medium != FLPROG_MEDIUM_NAND || flnand.main_size == 0)
        return meta_set_failed();
    const int32_t block = flprog_first_ptb_block();
    if (block < 0)
        return meta_set_failed();

    // The table write has just erased the block; the record goes into the
    // erased pages behind the table. A failed program, a read-back that
    // fails its ECC check (the reader would pass this block over and take
    // another) or a difference all fail the write. The read-back takes one
    // page a request, as the reader does: the ECC check accepts one
    // differing bit per request.
    const uint32_t first_page = PART_META_OFFSET / flnand.main_size;
    const uint32_t pages = PART_META_SIZE / flnand.main_size;
    int r = nand_prog_pages(static_cast<uint32_t>(block), first_page, pages, page_data);
    memset(page_data, 0, FLPROG_SCRATCH_SIZE);
    for (uint32_t p = 0; p < pages && r >= 0; p++)
        r = nand_read_pages(static_cast<uint32_t>(block), first_page + p, 1, page_data + p * flnand.main_size, 1);
    if (r < 0 || memcmp(page_data, &meta, PART_META_SIZE) != 0)
        return meta_set_failed();
    return 0;
}

int flprog_get_meta(uint8_t* meta)
{
    int r = -1;
    switch (flprog_record_medium()) {
    case FLPROG_MEDIUM_SM: {
        const sm_dev* dev = sm_get_dev();
        if (flprog_sm_card_ready() && dev->sector_size != 0) {
            const uint32_t sector = sm_get_part(PART_ID_PTB)->start_sector + PART_META_OFFSET / dev->sector_size;
            r = sm_read_sector(sector, page_data, PART_META_SIZE);
            if (r >= 0)
                memcpy(meta, page_data, PART_META_SIZE);
        }
        break;
    }
    case FLPROG_MEDIUM_NAND:
        r = flprog_read_ptb_record(PART_META_OFFSET, PART_META_SIZE, meta);
        break;
    default:
        break;
    }
    if (r >= 0)
        return r;
    uart_putstr("Get meta failed\r\n");
    memset(meta, 0xff, PART_META_SIZE);
    return FLPROG_ERR_META_GET;
}

int flprog_update_part_info_from_meta()
{
    if (!(rct_boot_from() & (BOOT_FROM_NAND | BOOT_FROM_ONENAND)))
        return 0;
    part_meta meta;
    const int r = flprog_get_meta(reinterpret_cast<uint8_t*>(&meta));
    if (r < 0)
        return r;
    const uint32_t total = flnand.banks * flnand.blocks_per_bank;
    for (uint32_t i = 0; i < PART_NUM; i++) {
        if (!is_nand_dev(g_part_dev[i]))
            continue;
        // The record comes from flash: a range that leaves the device would
        // send later writes past its last block, so the device record keeps
        // its own range then.
        const uint32_t sblk = meta.part[i].sblk;
        const uint32_t nblk = meta.part[i].nblk;
        if (sblk > total || nblk > total - sblk)
            continue;
        flnand.sblk[i] = sblk;
        flnand.nblk[i] = nblk;
    }
    return 0;
}
