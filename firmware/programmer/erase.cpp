// Erase of one partition or of the whole device, on NAND (block erases that
// skip factory-bad blocks and retire blocks that fail) or on sector media
// (runs of zero sectors), followed by the clearing of the partition's entry
// in the partition table.
//
// Whatever range a partition names, the NAND erase stays inside the device
// and never erases a block that holds a bad block table: the tables live in
// the last good blocks of the first chip, which the whole-device erase and,
// on a device of several chips, the media partitions' ranges cover.
#include <string.h>

#include "firmware/hal/util.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/erase.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/media_layout.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/part_table.h"
#include "firmware/sdmmc/sm.h"

#define SM_ERASE_RUN 256u

enum erase_route { ROUTE_NONE, ROUTE_NAND, ROUTE_SM };

static erase_route route_of(uint32_t id, uint32_t mask)
{
    if (id < PART_NUM) {
        switch (get_part_dev(id)) {
        case PART_DEV_NAND:
        case PART_DEV_ONENAND:
            return ROUTE_NAND;
        case PART_DEV_SM:
            return ROUTE_SM;
        case PART_DEV_NOR:
        case PART_DEV_SNOR:
            return ROUTE_NONE;
        default:
            break;
        }
    }
    if (mask & BOOT_FROM_SM_MASK)
        return ROUTE_SM;
    if (mask & BOOT_FROM_NAND)
        return ROUTE_NAND;
    return ROUTE_NONE;
}

static int is_table_block(uint32_t block)
{
    return static_cast<int32_t>(block) == bbt_main_descr.block || static_cast<int32_t>(block) == bbt_mirror_descr.block;
}

static int erase_nand(uint32_t id)
{
    part_meta meta;
    const int r = flprog_get_meta(reinterpret_cast<uint8_t*>(&meta));
    if (r < 0)
        return r;

    const uint32_t total = flnand.banks * flnand.blocks_per_bank;
    uint32_t sblk;
    uint32_t nblk;
    if (id == PART_ID_ALL) {
        sblk = 0;
        nblk = total;
    } else if (id >= PART_ID_RAW) {
        sblk = meta.part[id].sblk;
        nblk = meta.part[id].nblk;
    } else {
        sblk = flnand.sblk[id];
        nblk = flnand.nblk[id];
    }
    // The meta record comes from flash: its ranges may name blocks the
    // device does not have.
    if (sblk >= total)
        nblk = 0;
    else if (nblk > total - sblk)
        nblk = total - sblk;

    for (uint32_t block = sblk; block < sblk + nblk; block++) {
        if (is_table_block(block))
            continue;
        // Only factory-bad blocks are passed over; worn ones are erased and
        // so become usable again.
        const int kind = mp_block_state(block);
        if (kind == NAND_BB_INITIAL) {
            output_bad_block(block, kind);
            continue;
        }
        if (nand_erase_block(block) < 0) {
            uart_putstr(" failed! <block ");
            uart_putdec(block);
            uart_putstr(">\r\n");
            if (nand_mark_bad_block(block) < 0)
                return FLPROG_ERR_PROG_IMG;
        }
    }
    return 0;
}

// Zero-fills count sectors from sector in runs of 256, printing the progress
// over `total` sectors of which `done` are already behind. The last failed
// run's result, or 0.
static int erase_sectors(uint32_t sector, uint32_t count, uint32_t* done, uint32_t total)
{
    int result = 0;
    for (uint32_t i = 0; i < count; i += SM_ERASE_RUN) {
        const uint32_t n = count - i < SM_ERASE_RUN ? count - i : SM_ERASE_RUN;
        const int r = sm_erase_sector(sector + i, n);
        if (r < 0) {
            uart_putstr("failed!\r\n");
            result = r;
        }
        *done += n;
        const uint32_t percent = *done == total ? 100u : static_cast<uint32_t>(100ull * *done / total);
        uart_putstr("progress: ");
        uart_putdec(percent);
        uart_putstr("%\r");
    }
    return result;
}

static int erase_sm(uint32_t id)
{
    if (id == PART_ID_BST || id == PART_ID_ALL)
        uart_putstr("stage 2: ");
    uart_putstr("sector-media...\r\n");

    uint32_t done = 0;
    int result;
    if (id != PART_ID_ALL) {
        const sm_part* p = sm_get_part(static_cast<int>(id));
        result = erase_sectors(p->start_sector, p->sector_count, &done, p->sector_count);
    } else {
        // Everything but stg: partitions 0..16 lie from sector 0 on, prf and
        // cal together at the card's end.
        uart_putstr("erase all partitions in sector-media except STG partition\r\n");
        uint32_t front = 0;
        for (int i = 0; i <= PART_ID_STG2; i++)
            front += sm_get_part(i)->sector_count;
        const sm_part* prf = sm_get_part(PART_ID_PRF);
        const sm_part* cal = sm_get_part(PART_ID_CAL);
        const uint32_t back_start = prf->sector_count != 0 ? prf->start_sector : cal->start_sector;
        const uint32_t back = prf->sector_count + cal->sector_count;
        const uint32_t total = front + back;
        result = erase_sectors(0, front, &done, total);
        const int r = erase_sectors(back_start, back, &done, total);
        if (r < 0)
            result = r;
    }
    uart_putstr("\r\n");
    return result;
}

int flprog_erase_partition(uint32_t id)
{
    if (id > PART_ID_ALL)
        return -1;  // no such partition, not even a name to print
    const uint32_t mask = rct_boot_from();
    uart_putstr("erase ");
    uart_putstr(g_part_str[id]);
    uart_putstr(" ... \r\n");

    int result;
    switch (route_of(id, mask)) {
    case ROUTE_NAND:
        result = erase_nand(id);
        break;
    case ROUTE_SM:
        // Without a completed layout there are no ranges to erase, and
        // nothing erased is no success.
        if (!sm_is_init())
            return -1;
        result = erase_sm(id);
        break;
    default:
        return -1;
    }
    if (result < 0)
        return result;

    if (id != PART_ID_PTB && id != PART_ID_ALL) {
        uint8_t table[PART_TABLE_SIZE];
        if (flprog_get_part_table(table) < 0)
            uart_putstr("Can't get ptb, erase it\r\n");
        // The media partitions have no entry of their own; the table and the
        // meta record are rewritten all the same.
        if (id < PART_IMAGE_NUM)
            memset(table + id * sizeof(part_entry), 0xff, sizeof(part_entry));
        const int w = flprog_set_part_table(table);
        if (w < 0) {
            uart_putstr("unable to update PTB!\r\n");
            return w;
        }
    }

    if (flnand.nblk[PART_ID_BST] != 0)
        uart_putstr("done\r\n");
    if (sm_get_part(PART_ID_BST)->sector_count != 0)
        uart_putstr("done\r\n");
    return result;
}
