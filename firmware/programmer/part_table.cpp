// The partition table: reader, writer with its repairs, the device-area
// defaults, and the block and page reads that the table, meta record and log
// readers share.
//
// The caller's table is a byte buffer of any alignment, so its words are
// read and written byte by byte.
#include <stddef.h>
#include <string.h>

#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/bad_block.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/nand_prog.h"
#include "firmware/programmer/part_table.h"
#include "firmware/programmer/scratch.h"
#include "firmware/programmer/sector_loop.h"
#include "firmware/sdmmc/sm.h"

#define DEV_OFFSET offsetof(part_table, dev)
#define DEV_MAGIC_OFFSET (DEV_OFFSET + offsetof(dev_info, magic))
#define DEV_AUTO_BOOT_OFFSET (DEV_OFFSET + offsetof(dev_info, auto_boot))
#define DEV_CMDLINE_OFFSET (DEV_OFFSET + offsetof(dev_info, cmdline))
#define ENTRY_MAGIC_OFFSET offsetof(part_entry, magic)

int flprog_record_medium()
{
    const uint32_t mask = rct_boot_from();
    if (mask & BOOT_FROM_SM_MASK)
        return FLPROG_MEDIUM_SM;
    if (mask & BOOT_FROM_NAND)
        return FLPROG_MEDIUM_NAND;
    return FLPROG_MEDIUM_NONE;
}

int flprog_sm_card_ready()
{
    // The driver's waits have no time limit, so a card that never answered
    // its set-up must not be asked for sectors. A set-up that got as far as
    // the card's size has a card to talk to.
    return sm_is_init() != 0 || sm_get_dev()->total_sectors != 0;
}

int flprog_block_usable(uint32_t block)
{
    // The table's answer when one is in use, else all four markers unmarked.
    return nand_is_bad_block(block) == NAND_BB_GOOD;
}

int32_t flprog_first_ptb_block()
{
    const uint32_t total = flnand.banks * flnand.blocks_per_bank;
    const uint32_t sblk = flnand.sblk[PART_ID_PTB];
    const uint32_t nblk = flnand.nblk[PART_ID_PTB];
    for (uint32_t i = 0; i < nblk; i++) {
        const uint32_t block = sblk + i;
        if (block >= total)
            break;
        if (flprog_block_usable(block))
            return static_cast<int32_t>(block);
    }
    return -1;
}

int flprog_read_ptb_record(uint32_t offset, uint32_t len, uint8_t* out)
{
    const uint32_t page_size = flnand.main_size;
    if (page_size == 0 || flnand.pages_per_block == 0)
        return -1;  // no NAND identified
    const uint32_t pages = (len + page_size - 1) / page_size;
    if (page_size * pages > FLPROG_SCRATCH_SIZE) {
        // Reading on would run past the staging buffer.
        uart_putstr("out of buf\n\r");
        return -1;
    }
    const uint32_t first_page = offset / page_size;
    if (first_page + pages > flnand.pages_per_block)
        return -1;

    const uint32_t total = flnand.banks * flnand.blocks_per_bank;
    const uint32_t sblk = flnand.sblk[PART_ID_PTB];
    const uint32_t nblk = flnand.nblk[PART_ID_PTB];
    for (uint32_t i = 0; i < nblk; i++) {
        const uint32_t block = sblk + i;
        if (block >= total)
            break;
        if (!flprog_block_usable(block))
            continue;
        uint32_t p = 0;
        for (; p < pages; p++) {
            if (nand_read_pages(block, first_page + p, 1, page_data + p * page_size, 1) < 0)
                break;
        }
        if (p == pages) {
            memcpy(out, page_data, len);
            return 0;
        }
    }
    return -1;
}

int flprog_get_part_table(uint8_t* table)
{
    int r = -1;
    switch (flprog_record_medium()) {
    case FLPROG_MEDIUM_SM: {
        const sm_part* ptb = sm_get_part(PART_ID_PTB);
        if (flprog_sm_card_ready()) {
            r = sm_read_sector(ptb->start_sector, page_data, PART_TABLE_SIZE);
            if (r >= 0)
                memcpy(table, page_data, PART_TABLE_SIZE);
        }
        break;
    }
    case FLPROG_MEDIUM_NAND:
        r = flprog_read_ptb_record(PART_TABLE_OFFSET, PART_TABLE_SIZE, table);
        break;
    default:
        break;
    }
    if (r >= 0)
        return r;
    uart_putstr("Get ptb failed\r\n");
    memset(table, 0xff, PART_TABLE_SIZE);
    return FLPROG_ERR_PTB_GET;
}

void flprog_get_dev_param(uint8_t* table)
{
    table[DEV_AUTO_BOOT_OFFSET] = 1;
    // The last byte of the field is left as it was.
    strncpy(reinterpret_cast<char*>(table + DEV_CMDLINE_OFFSET), FLPROG_DEFAULT_CMDLINE, FLPROG_CMDLINE_SIZE - 1);
}

// Turns damaged parts of a table into valid empty ones: a device area with a
// wrong magic gets the defaults, an entry with a wrong magic is emptied.
static void repair_part_table(uint8_t* table)
{
    if (fw_header_word(table, DEV_MAGIC_OFFSET) != FLPROG_PTB_MAGIC) {
        memset(table + DEV_OFFSET, 0, sizeof(dev_info));
        flprog_get_dev_param(table);
        fw_header_set_word(table, DEV_MAGIC_OFFSET, FLPROG_PTB_MAGIC);
    }
    for (uint32_t i = 0; i < PART_IMAGE_NUM; i++) {
        uint8_t* entry = table + i * sizeof(part_entry);
        if (fw_header_word(entry, ENTRY_MAGIC_OFFSET) != FLPROG_PTB_MAGIC) {
            memset(entry, 0, sizeof(part_entry));
            fw_header_set_word(entry, ENTRY_MAGIC_OFFSET, FLPROG_PTB_MAGIC);
        }
    }
}

int flprog_set_part_table(uint8_t* table)
{
    repair_part_table(table);
    memset(page_data, 0, FLPROG_SCRATCH_SIZE);
    memcpy(page_data, table, PART_TABLE_SIZE);

    // The table is plain page data whatever the last image carried.
    const uint32_t has_oob = flnand.image_has_oob;
    flnand.image_has_oob = 0;
    int r = -1;
    switch (flprog_record_medium()) {
    case FLPROG_MEDIUM_SM: {
        const sm_part* ptb = sm_get_part(PART_ID_PTB);
        r = sm_prog_sector_loop(page_data, PART_TABLE_SIZE, ptb->start_sector, ptb->sector_count, nullptr);
        break;
    }
    case FLPROG_MEDIUM_NAND:
        r = nand_prog_block_loop(page_data, PART_TABLE_SIZE, flnand.sblk[PART_ID_PTB], flnand.nblk[PART_ID_PTB],
                                 nullptr);
        break;
    default:
        break;
    }
    flnand.image_has_oob = has_oob;

    if (r < 0) {
        uart_putstr("Set ptb failed\r\n");
        return FLPROG_ERR_PTB_SET;
    }
    return flprog_set_meta();
}
