// The sector-media layer: partitions laid out as ranges of 512-byte sectors
// on an SD card or eMMC, byte-length writes and reads, a zero-fill erase and
// the boot-parameter record.
#pragma once

#include <stdint.h>

#include "firmware/programmer/partition.h"

struct sm_part {
    uint32_t start_sector;
    uint32_t sector_count;  // 0: the partition has no space
};

struct sm_dev {
    sm_part part[PART_NUM];
    uint32_t is_init;
    uint32_t type;
    uint32_t sector_size;
    uint32_t total_sectors;
};

// The boot-parameter record: 128 bytes of little-endian words, zero but
// for these.
struct sm_boot_parameters {
    uint32_t magic;  // SM_BOOT_PARAM_MAGIC
    uint32_t reserved0;
    uint32_t word8;  // SM_BOOT_PARAM_WORD8
    uint32_t reserved1[25];
    uint32_t start_sector;  // of the partition described
    uint32_t sector_count;
    uint32_t load_addr;  // of that partition's image
    uint32_t reserved2;
};

#define SM_BOOT_PARAM_MAGIC 0x90abc314u
#define SM_BOOT_PARAM_SIZE 128u
#define SM_BOOT_PARAM_MAGIC_OFFSET 0x00u
#define SM_BOOT_PARAM_WORD8_OFFSET 0x08u
#define SM_BOOT_PARAM_WORD8 0x100u
#define SM_BOOT_PARAM_START_OFFSET 0x70u
#define SM_BOOT_PARAM_COUNT_OFFSET 0x74u
#define SM_BOOT_PARAM_LOAD_OFFSET 0x78u
#define SM_LOAD_ADDR_BLD 0xc0000000u
#define SM_LOAD_ADDR_KERNEL 0xc0100000u

// The large scratch area (__bld_hugebuf); g_hugebuf_addr holds its address.
#define SM_HUGEBUF_ADDR 0xc1b00000u
extern uint32_t g_hugebuf_addr;

// The sector-media type this build programs (a build setting): -1 none,
// else a slot code of the SD/MMC driver.
#ifndef FLASHKILN_SM_TYPE
#define FLASHKILN_SM_TYPE (-1)
#endif

extern sm_dev G_smdev;

int sm_dev_init_flprog(int type);
int sm_dev_init(int type);
// The first steps that sm_dev_init_flprog and sm_dev_init share, for a type
// of 0 or more: G_smdev zeroed with its sector size and type, the card
// initialised and its size taken. 0, or the failure's result after the
// failure line.
int sm_dev_init_card(int type);
// Prints "Secotr-Media initial failure: <type>\r\n" (the system's own
// spelling) and returns result.
int sm_init_failure(int type, int result);
// Sectors that a compiled-in partition size takes, rounded up; 0 for a
// size of 0 or less.
uint32_t sm_sectors(uint32_t size);
uint32_t sm_is_init();
sm_dev* sm_get_dev();
sm_part* sm_get_part(int id);
int sm_write_sector(uint32_t sector, const void* buf, int len);
int sm_read_sector(uint32_t sector, void* buf, int len);
int sm_erase_sector(uint32_t sector, uint32_t count);
// Nonzero once the card has been given up for a data line it keeps busy:
// every further write, read or erase fails at once.
uint32_t sm_card_stuck();
int create_parameter(int id, void* out);
int sdmmc_prog_bootp();
int sdmmc_prog_accp();
int sm_read_data();
int nor_read_data();
