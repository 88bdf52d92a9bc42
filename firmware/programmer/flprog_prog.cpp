// The road of one image into its partition: route, validation, length
// check, write loop, then the partition table entry and the log record.
#include <string.h>

#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/erase.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/nand_prog.h"
#include "firmware/programmer/part_table.h"
#include "firmware/programmer/partition.h"
#include "firmware/programmer/sector_loop.h"
#include "firmware/sdmmc/sm.h"

#define PART_TABLE_DEV_MAGIC_OFFSET 0x88au
#define PART_TABLE_ENTRIES_END 0x380u
#define SM_SECTOR_BYTES 512u

enum flprog_route { ROUTE_NONE, ROUTE_PROM, ROUTE_SM, ROUTE_NAND };

alignas(32) static uint8_t ptb_buf[PART_TABLE_SIZE];

static flprog_route flprog_choose_route(int id, uint32_t mask)
{
    uart_putstr("program ");
    uart_putstr(g_part_str[id]);
    const bool prom = id == PART_ID_BST && (mask & BOOT_FROM_SPI_PROM);
    if ((mask & BOOT_FROM_SM_MASK) || g_part_dev[id] == PART_DEV_SM) {
        uart_putstr(prom ? " to PROM ...\r\n" : " to SDMMC ...\r\n");
        return prom ? ROUTE_PROM : ROUTE_SM;
    }
    if (prom) {
        uart_putstr(" to PROM ...\r\n");
        return ROUTE_PROM;
    }
    if (mask & BOOT_FROM_NAND) {
        uart_putstr(" to NAND flash ...\r\n");
        return ROUTE_NAND;
    }
    return ROUTE_NONE;
}

static int flprog_check_length(int id, uint32_t img_len, flprog_route route)
{
    if (id == PART_ID_BST) {
        if (route == ROUTE_PROM)
            return FLPROG_ERR_MAGIC;  // no serial-PROM writer exists
        if (img_len > PART_SIZE_BST) {
            uart_putstr("bst length is bigger than 2048\r\n");
            uart_putstr("It may be caused by nand and nor drivers compiled into bst at the same time\r\n");
            return FLPROG_ERR_LENGTH;
        }
        return FLPROG_OK;
    }
    uint32_t part_size[PART_IMAGE_NUM];
    get_part_size(part_size);
    if (img_len > part_size[id]) {
        uart_putstr(g_part_str[id]);
        uart_putstr(" length is bigger than partition\r\n");
        return FLPROG_ERR_LENGTH;
    }
    return FLPROG_OK;
}

static int flprog_write(int id, const uint8_t* payload, uint32_t img_len, flprog_route route)
{
    if (route == ROUTE_SM) {
        const sm_part* part = sm_get_part(id);
        if (part == nullptr)
            return FLPROG_ERR_MAGIC;  // the sector-media layer knows no such partition
        // The sector loop does not report running out of sectors; without
        // this a build with no sector media, a card whose layout failed or
        // a partition with no sectors would report images as programmed
        // that were never written (an empty one included).
        if (!sm_is_init() || part->sector_count == 0 ||
            static_cast<uint64_t>(part->sector_count) * SM_SECTOR_BYTES < img_len) {
            uart_putstr("Not enough space for programming this partition!\r\n");
            return FLPROG_ERR_PROG_IMG;
        }
        if (id == PART_ID_BST)
            sdmmc_prog_bootp();
        const int r = sm_prog_sector_loop(payload, img_len, part->start_sector, part->sector_count, output_progress);
        if (id == PART_ID_BST)
            sdmmc_prog_accp();
        // The loop answers -1 for a chunk the card did not take; as a result
        // code that would read "wrong magic number" in the report and the
        // host's record. A failed write is what the NAND loops report.
        return r < 0 ? FLPROG_ERR_PROG_IMG : r;
    }
    if (id == PART_ID_BST)
        return nand_prog_block_loop_ns(payload, img_len, flnand.sblk[id], flnand.nblk[id], output_progress);
    return nand_prog_block_loop(payload, img_len, flnand.sblk[id], flnand.nblk[id], output_progress);
}

// A table whose entries are not all valid is rebuilt: the device area is
// kept when its own magic is intact, everything else starts from zero.
static void flprog_sanitize_table(uint8_t* table)
{
    const part_table* t = reinterpret_cast<const part_table*>(table);
    bool outdated = false;
    for (uint32_t i = 0; i < PART_IMAGE_NUM; i++) {
        if (t->entry[i].magic != FLPROG_PTB_MAGIC)
            outdated = true;
    }
    if (!outdated)
        return;
    uart_putstr("PTB on flash is outdated, sanitizing ...\r\n");
    if (fw_header_word(table, PART_TABLE_DEV_MAGIC_OFFSET) == FLPROG_PTB_MAGIC) {
        uart_putstr("keep net device info ...\r\n");
        memset(table, 0, PART_TABLE_ENTRIES_END);
    } else {
        memset(table, 0, PART_TABLE_SIZE);
    }
    part_table* w = reinterpret_cast<part_table*>(table);
    for (uint32_t i = 0; i < PART_IMAGE_NUM; i++)
        w->entry[i].magic = FLPROG_PTB_MAGIC;
}

// Erases add and adc (both always run). Of two different failures the
// first one's code is returned: it is the earlier fault of the pass.
static int flprog_erase_android()
{
    const int a = flprog_erase_partition(PART_ID_ADD);
    const int b = flprog_erase_partition(PART_ID_ADC);
    if (a == 0 && b == 0)
        return FLPROG_OK;
    uart_putstr("Erase Android partitions failed\r\n");
    return a != 0 ? a : b;
}

int flprog_prog(int id, const uint8_t* image)
{
    const uint32_t mask = rct_boot_from();
    if (id != PART_ID_BST && (id < PART_ID_BLD || id > PART_ID_ADC))
        return FLPROG_ERR_MAGIC;

    const uint32_t flag = fw_header_word(image, FW_HDR_FLAG);
    fw_prog_log.entry[id].last_prog = 1;
    flnand.image_has_oob = (flag & FW_FLAG_HAS_OOB) ? 1u : 0u;

    const flprog_route route = flprog_choose_route(id, mask);
    if (route == ROUTE_NONE)
        return FLPROG_ERR_MAGIC;

    int r = flprog_validate_image(image);
    if (r < 0)
        return r;
    const uint32_t img_len = fw_header_word(image, FW_HDR_IMG_LEN);
    r = flprog_check_length(id, img_len, route);
    if (r < 0)
        return r;

    r = flprog_write(id, image + FW_IMAGE_HEADER_SIZE, img_len, route);
    if (r != 0) {
        const int t = flprog_get_part_table(ptb_buf);
        if (t < 0)
            return t;
        fw_prog_log.entry[id].status = t;
        fw_prog_log.entry[id].failed_count++;
        const int s = flprog_set_part_table(ptb_buf);
        if (s < 0)
            return s;
        return r;
    }

    part_entry entry;
    entry.crc32 = fw_header_word(image, FW_HDR_CRC32);
    entry.ver_num = fw_header_word(image, FW_HDR_VER_NUM);
    entry.ver_date = fw_header_word(image, FW_HDR_VER_DATE);
    entry.img_len = img_len;
    entry.mem_addr = fw_header_word(image, FW_HDR_MEM_ADDR);
    entry.flag = flag;
    entry.magic = FLPROG_PTB_MAGIC;

    const int t = flprog_get_part_table(ptb_buf);
    if (t < 0)
        uart_putstr("Can't get ptb, erase it\r\n");
    flprog_sanitize_table(ptb_buf);
    memcpy(ptb_buf + sizeof(part_entry) * static_cast<uint32_t>(id), &entry, sizeof entry);
    flprog_get_dev_param(ptb_buf);

    fw_prog_log.entry[id].failed_count = 0;
    fw_prog_log.entry[id].status = t;

    const int s = flprog_set_part_table(ptb_buf);
    if (s != 0)
        return s;
    if (flag & FW_FLAG_ERASE_ANDROID)
        return flprog_erase_android();
    return FLPROG_OK;
}
