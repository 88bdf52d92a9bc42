// The sector-media layer: partitions laid out as ranges of 512-byte sectors
// on an SD card or eMMC, byte-length writes and reads, a zero-fill erase and
// the boot-parameter record.
#pragma once

#include <stdint.h>

#include "programmer/partition.h"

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

#define SM_BOOT_PARAM_MAGIC 0x90abc314u

// The sector-media type this build programs (a build setting): -1 none,
// else a slot code of the SD/MMC driver.
#ifndef FLASHKILN_SM_TYPE
#define FLASHKILN_SM_TYPE (-1)
#endif

extern sm_dev G_smdev;

int sm_dev_init_flprog(int type);
int sm_dev_init(int type);
uint32_t sm_is_init();
sm_dev* sm_get_dev();
sm_part* sm_get_part(int id);
int sm_write_sector(uint32_t sector, const void* buf, int len);
int sm_read_sector(uint32_t sector, void* buf, int len);
int sm_erase_sector(uint32_t sector, uint32_t count);
int create_parameter(int id, void* out);
int sdmmc_prog_bootp();
int sdmmc_prog_accp();
int sm_read_data();
int nor_read_data();
