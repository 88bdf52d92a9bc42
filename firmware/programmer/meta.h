// The meta record (every partition's range, name and device, under a CRC-32)
// and the layout of the media partitions at the end of the NAND device.
#pragma once

#include <stdint.h>

#include "firmware/programmer/flprog.h"
#include "firmware/programmer/partition.h"

struct meta_part {
    uint32_t sblk;  // first block (first sector on sector media)
    uint32_t nblk;  // block count (sector count on sector media)
    uint8_t name[8];
};
static_assert(sizeof(meta_part) == 16, "meta entry is 16 bytes");

struct meta_sm_stg {
    uint32_t sblk;
    uint32_t nblk;
};

struct part_meta {
    meta_part part[PART_NUM];  // one per partition id 0..19
    uint32_t magic;            // at 0x140
    uint32_t part_dev[PART_NUM];
    uint8_t model_name[128];
    meta_sm_stg sm_stg[2];
    uint32_t crc32;  // of bytes 0x000..0x223
    uint8_t reserved[1496];
};
static_assert(sizeof(part_meta) == 2048, "meta record is 2 KB");

#define PART_META_CRC_LEN 0x224u

// Media-partition parameters: nominal byte size and minimum reserved blocks
// per 1000-block zone.
#define MP_CAL_SIZE 0x80000u
#define MP_CAL_MRB 5u
#define MP_PRF_SIZE 0x40000u
#define MP_PRF_MRB 5u
#define MP_RAW_SIZE 0x600000u
#define MP_RAW_MRB 24u
#define MP_STG_MRB 24u
#define MP_ZONE_BLOCKS 1000u
#define MP_RB_PER_ZONE 24u

// Builds the meta record, lays the media partitions out and writes the record
// behind the partition table (on NAND in the table's block, on sector media
// 4096 bytes behind the table's first sector, read back and compared on
// both): 0, or -19. Sector media whose partition 1 has no room for it (no
// card set up) store nothing and give 0.
int flprog_set_meta();
// 0 or more with meta (2048 bytes) read as stored; -20 with meta 0xff.
int flprog_get_meta(uint8_t* meta);
// Zones of n (>= 1) blocks and the reserved blocks per zone, at least mrb.
void mp_calc_zones(uint32_t n, uint32_t mrb, uint32_t* zones, uint32_t* rb);
// Copies the stored NAND ranges into flnand; 0, or the meta reader's code.
int flprog_update_part_info_from_meta();
// Walks count blocks from block by step (+1 or -1), growing count by one for
// every block the walk passes over as bad.
void check_block_alloc(uint32_t block, uint32_t* count, int step);
