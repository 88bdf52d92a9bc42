// The sector-media layer: the partitions laid out in 512-byte sectors of an
// SD card or eMMC, byte-length writes and reads, the zero-fill erase and the
// boot-parameter record.
#include "firmware/sdmmc/sm.h"
#include <stddef.h>

#include "firmware/arch/io.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/partition.h"
#include "firmware/sdmmc/sdmmc.h"
#include "firmware/sdmmc/sdmmc_regs.h"

static_assert(sizeof(sm_boot_parameters) == SM_BOOT_PARAM_SIZE, "boot-parameter record is 128 bytes");
static_assert(offsetof(sm_boot_parameters, word8) == SM_BOOT_PARAM_WORD8_OFFSET, "word at 0x08");
static_assert(offsetof(sm_boot_parameters, start_sector) == SM_BOOT_PARAM_START_OFFSET, "start at 0x70");
static_assert(offsetof(sm_boot_parameters, load_addr) == SM_BOOT_PARAM_LOAD_OFFSET, "load address at 0x78");

#define SM_SECTOR_SIZE 512u
#define SM_RAW_SECTORS 0x3000u  // 6 MB
#define SM_STG_ALIGN 8192u      // 4 MB
#define SM_PRF_SECTORS 512u
#define SM_CAL_SECTORS 1024u
#define SM_ERASE_CHUNK_SECTORS 256u
#define SM_ERASE_CHUNK_BYTES 0x20000u

sm_dev G_smdev;
// The large scratch area; its first 128 KB are the erase's zero source.
uint32_t g_hugebuf_addr = SM_HUGEBUF_ADDR;
// The partial last sector of a byte-length write or read; whole cache lines.
alignas(32) static uint8_t sm_sector_buf[SM_SECTOR_SIZE];

uint32_t sm_sectors(uint32_t size)
{
    if (static_cast<int32_t>(size) <= 0)
        return 0;
    return (size - 1u) / SM_SECTOR_SIZE + 1u;
}

int sm_init_failure(int type, int result)
{
    uart_putstr("Secotr-Media initial failure: ");
    uart_putdec(static_cast<uint32_t>(type));
    uart_putstr("\r\n");
    return result;
}

int sm_dev_init_card(int type)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&G_smdev);
    for (uint32_t i = 0; i < sizeof(G_smdev); i++)
        bytes[i] = 0;
    G_smdev.sector_size = SM_SECTOR_SIZE;
    G_smdev.type = static_cast<uint32_t>(type);
    if (type != SDMMC_SLOT_SD && type != SDMMC_SLOT_SD2 && type != SDMMC_SLOT_SDIO)
        return sm_init_failure(type, -1);

    const int r = sdmmc_init(type, 0);
    const uint32_t total = type == SDMMC_SLOT_SDIO ? 0u : sdmmc_get_total_sectors();
    G_smdev.total_sectors = total;
    if (r < 0)
        return sm_init_failure(type, r);
    if (total == 0)
        return sm_init_failure(type, -1);
    return 0;
}

int sm_dev_init_flprog(int type)
{
    if (type < 0)
        return type;
    int r = sm_dev_init_card(type);
    if (r < 0)
        return r;
    const uint32_t total = G_smdev.total_sectors;

    uint32_t size[PART_IMAGE_NUM];
    get_part_size(size);
    // The ranges of fixed size are laid out aside first: on a card too
    // small to hold them all, none is placed, so that nothing is ever
    // written or erased through ranges that overlap each other or run past
    // the card's end.
    sm_part part[PART_NUM] = {};

    uint32_t pos = 0;
    if (g_part_dev[PART_ID_BST] == PART_DEV_SM) {
        part[PART_ID_BST] = {0, sm_sectors(size[PART_ID_BST])};
        pos = part[PART_ID_BST].sector_count;
    }
    part[PART_ID_PTB] = {pos, sm_sectors(size[PART_ID_PTB])};
    pos += part[PART_ID_PTB].sector_count;
    for (int id = PART_ID_BLD; id < PART_IMAGE_NUM; id++) {
        if (g_part_dev[id] != PART_DEV_SM)
            continue;
        part[id] = {pos, sm_sectors(size[id])};
        pos += part[id].sector_count;
    }

    uint32_t end = total;
    if (g_part_dev[PART_ID_CAL] == PART_DEV_SM && g_part_dev[PART_ID_PRF] == PART_DEV_SM) {
        if (total < SM_CAL_SECTORS + SM_PRF_SECTORS)
            return sm_init_failure(type, -1);
        part[PART_ID_CAL] = {total - SM_CAL_SECTORS, SM_CAL_SECTORS};
        part[PART_ID_PRF] = {total - SM_CAL_SECTORS - SM_PRF_SECTORS, SM_PRF_SECTORS};
        end = total - SM_CAL_SECTORS - SM_PRF_SECTORS;
    }
    if (g_part_dev[PART_ID_RAW] == PART_DEV_SM) {
        part[PART_ID_RAW] = {pos, SM_RAW_SECTORS};
        pos += SM_RAW_SECTORS;
    }
    if (end <= pos)
        return sm_init_failure(type, -1);

    // They all fit: placed they stay, even when the 4 MB alignment leaves
    // stg no room.
    for (int id = 0; id < PART_NUM; id++)
        G_smdev.part[id] = part[id];
    const uint32_t start = (pos + SM_STG_ALIGN - 1u) / SM_STG_ALIGN * SM_STG_ALIGN;
    if (start >= end)
        return sm_init_failure(type, -1);
    G_smdev.part[PART_ID_STG] = {start, end - start};

    G_smdev.is_init = 1;
    return r;
}

uint32_t sm_is_init()
{
    return G_smdev.is_init;
}

sm_dev* sm_get_dev()
{
    return &G_smdev;
}

sm_part* sm_get_part(int id)
{
    return id >= 0 && id < PART_NUM ? &G_smdev.part[id] : nullptr;
}

int sm_write_sector(uint32_t sector, const void* buf, int len)
{
    const uint8_t* src = static_cast<const uint8_t*>(buf);
    const int n = len / static_cast<int>(SM_SECTOR_SIZE);
    const int rem = len % static_cast<int>(SM_SECTOR_SIZE);
    int r = n == 0 ? -1 : sdmmc_write_sector(sector, n, src);
    if (rem > 0) {
        // The tail of the last sector is zero: nothing reads it back, and
        // a fixed fill keeps the card's contents reproducible.
        uint8_t* last = sm_sector_buf;
        const uint8_t* tail = src + SM_SECTOR_SIZE * static_cast<uint32_t>(n);
        for (int i = 0; i < static_cast<int>(SM_SECTOR_SIZE); i++)
            last[i] = i < rem ? tail[i] : 0;
        const int t = sdmmc_write_sector(sector + static_cast<uint32_t>(n), 1, last);
        if (n == 0 || r >= 0)
            r = t;
    }
    return r;
}

int sm_read_sector(uint32_t sector, void* buf, int len)
{
    uint8_t* dst = static_cast<uint8_t*>(buf);
    const int n = len / static_cast<int>(SM_SECTOR_SIZE);
    const int rem = len % static_cast<int>(SM_SECTOR_SIZE);
    int r = n == 0 ? -1 : sdmmc_read_sector(sector, n, dst);
    if (rem > 0) {
        uint8_t* last = sm_sector_buf;
        const int t = sdmmc_read_sector(sector + static_cast<uint32_t>(n), 1, last);
        // A failed read copies nothing: the buffer holds no stale sector.
        uint8_t* tail = dst + SM_SECTOR_SIZE * static_cast<uint32_t>(n);
        for (int i = 0; t == 0 && i < rem; i++)
            tail[i] = last[i];
        if (n == 0 || r >= 0)
            r = t;
    }
    return r;
}

int sm_erase_sector(uint32_t sector, uint32_t count)
{
    uint8_t* zeros = static_cast<uint8_t*>(dram_ptr(g_hugebuf_addr));
    for (uint32_t i = 0; i < SM_ERASE_CHUNK_BYTES; i++)
        zeros[i] = 0;
    int r = 0;
    for (uint32_t i = 0; i < count / SM_ERASE_CHUNK_SECTORS; i++) {
        r = sdmmc_write_sector(sector, static_cast<int>(SM_ERASE_CHUNK_SECTORS), zeros);
        if (r < 0)
            return r;
        sector += SM_ERASE_CHUNK_SECTORS;
    }
    if (count % SM_ERASE_CHUNK_SECTORS != 0)
        return sdmmc_write_sector(sector, static_cast<int>(count % SM_ERASE_CHUNK_SECTORS), zeros);
    return r;
}

uint32_t sm_card_stuck()
{
    return sdmmc_dat_stuck;
}

static void put_word(uint8_t* out, uint32_t offset, uint32_t v)
{
    out[offset] = static_cast<uint8_t>(v);
    out[offset + 1] = static_cast<uint8_t>(v >> 8);
    out[offset + 2] = static_cast<uint8_t>(v >> 16);
    out[offset + 3] = static_cast<uint8_t>(v >> 24);
}

int create_parameter(int id, void* out)
{
    uint8_t* p = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < SM_BOOT_PARAM_SIZE; i++)
        p[i] = 0;
    put_word(p, SM_BOOT_PARAM_MAGIC_OFFSET, SM_BOOT_PARAM_MAGIC);
    put_word(p, SM_BOOT_PARAM_WORD8_OFFSET, SM_BOOT_PARAM_WORD8);
    uint32_t load_addr;
    if (id == PART_ID_BLD)
        load_addr = SM_LOAD_ADDR_BLD;
    else if (id == PART_ID_PBA || id == PART_ID_PRI)
        load_addr = SM_LOAD_ADDR_KERNEL;
    else
        return -1;
    put_word(p, SM_BOOT_PARAM_START_OFFSET, G_smdev.part[id].start_sector);
    put_word(p, SM_BOOT_PARAM_COUNT_OFFSET, G_smdev.part[id].sector_count);
    put_word(p, SM_BOOT_PARAM_LOAD_OFFSET, load_addr);
    return 0;
}

int sdmmc_prog_bootp()
{
    return 0;
}

int sdmmc_prog_accp()
{
    return 0;
}

int sm_read_data()
{
    return -1;
}

int nor_read_data()
{
    return -1;
}
