// SAMSUNG K9F5608_32MB_PG512
// Geometry follows from the capacity and page size; timing, control bits
// 21-23, plane count, ECC use and the aux words are those of k9f1208, and the
// plane mask follows k9f1208's pattern for this part's block count.
#include "firmware/nand/nand_db.h"
const nand_db_entry k9f5608 = {
    "SAMSUNG K9F5608_32MB_PG512",
    1,          // aux1
    1,          // chips
    0x00a00120, // control
    0xec,       // id_maker
    0x75,       // id_device
    0x00,       // id_3rd
    0x00,       // id_4th
    512,        // main_size
    16,         // spare_size
    528,        // raw_page_size
    32,         // pages_per_block
    512,        // blocks_per_plane
    1024,       // blocks_per_zone
    2048,       // blocks_per_bank
    4,          // planes_per_bank
    2048,       // total_blocks
    2,          // total_zones
    4,          // total_planes
    0x3,        // plane_mask
    1,          // aux20
    1,          // column_cycles
    2,          // row_cycles
    4,          // aux23
    8,          // aux24
    32,         // size_mb
    8,          // aux26
    1,          // chip_count
    1,          // ecc_enable
    {0, 0, 0, 20, 10, 10, 10, 10, 25, 15, 100, 20, 30, 15, 100, 10, 35, 50, 60, 0, 25, 30, 50},  // timing_ns
};
