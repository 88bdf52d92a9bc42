// Micron MT29F2G08ABA_256MB_PG2K
// Geometry follows from the capacity and page size; timing, control bits
// 21-23, plane count, ECC use and the aux words are those of mt29f2g08aac, and the
// plane mask follows mt29f2g08aac's pattern for this part's block count.
#include "firmware/nand/nand_db.h"
const nand_db_entry mt29f2g08aba = {
    "Micron MT29F2G08ABA_256MB_PG2K",
    1,          // aux1
    1,          // chips
    0x03000150, // control
    0x2c,       // id_maker
    0xda,       // id_device
    0x90,       // id_3rd
    0x95,       // id_4th
    2048,       // main_size
    64,         // spare_size
    2112,       // raw_page_size
    64,         // pages_per_block
    2048,       // blocks_per_plane
    2048,       // blocks_per_zone
    2048,       // blocks_per_bank
    1,          // planes_per_bank
    2048,       // total_blocks
    1,          // total_zones
    1,          // total_planes
    0x1,        // plane_mask
    0,          // aux20
    2,          // column_cycles
    3,          // row_cycles
    1,          // aux23
    8,          // aux24
    256,        // size_mb
    8,          // aux26
    1,          // chip_count
    1,          // ecc_enable
    {25, 25, 35, 20, 10, 10, 10, 10, 25, 15, 150, 20, 25, 15, 100, 45, 30, 10, 80, 0, 20, 30, 10},  // timing_ns
};
