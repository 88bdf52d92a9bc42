// TOSHIBA TC58DVM72A_16MB_PG512
// Geometry follows from the capacity and page size; timing, control bits
// 21-23, plane count, ECC use and the aux words are those of hy27us08121b, and the
// plane mask follows hy27us08121b's pattern for this part's block count.
#include "firmware/nand/nand_db.h"
const nand_db_entry tc58dvm72a = {
    "TOSHIBA TC58DVM72A_16MB_PG512",
    1,          // aux1
    1,          // chips
    0x00200110, // control
    0x98,       // id_maker
    0x73,       // id_device
    0x00,       // id_3rd
    0x00,       // id_4th
    512,        // main_size
    16,         // spare_size
    528,        // raw_page_size
    32,         // pages_per_block
    512,        // blocks_per_plane
    1024,       // blocks_per_zone
    1024,       // blocks_per_bank
    2,          // planes_per_bank
    1024,       // total_blocks
    1,          // total_zones
    2,          // total_planes
    0x200,      // plane_mask
    1,          // aux20
    1,          // column_cycles
    2,          // row_cycles
    2,          // aux23
    8,          // aux24
    16,         // size_mb
    8,          // aux26
    1,          // chip_count
    1,          // ecc_enable
    {15, 15, 20, 15, 5, 5, 5, 5, 15, 10, 100, 20, 15, 10, 100, 100, 18, 10, 60, 0, 100, 50, 10},  // timing_ns
};
