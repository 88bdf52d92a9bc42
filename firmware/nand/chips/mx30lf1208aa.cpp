// MXIC MX30LF1208AA_64MB_PG2K
// Geometry follows from the capacity and page size; timing, control bits
// 21-23, plane count, ECC use and the aux words are those of mx30lf1g08aa, and the
// plane mask follows mx30lf1g08aa's pattern for this part's block count.
#include "firmware/nand/nand_db.h"
const nand_db_entry mx30lf1208aa = {
    "MXIC MX30LF1208AA_64MB_PG2K",
    1,          // aux1
    1,          // chips
    0x02e00130, // control
    0xc2,       // id_maker
    0xf0,       // id_device
    0x80,       // id_3rd
    0x1d,       // id_4th
    2048,       // main_size
    64,         // spare_size
    2112,       // raw_page_size
    64,         // pages_per_block
    512,        // blocks_per_plane
    512,        // blocks_per_zone
    512,        // blocks_per_bank
    1,          // planes_per_bank
    512,        // total_blocks
    1,          // total_zones
    1,          // total_planes
    0x200,      // plane_mask
    0,          // aux20
    2,          // column_cycles
    2,          // row_cycles
    4,          // aux23
    8,          // aux24
    64,         // size_mb
    8,          // aux26
    1,          // chip_count
    1,          // ecc_enable
    {15, 15, 20, 5, 5, 5, 5, 5, 15, 10, 100, 20, 15, 10, 100, 0, 20, 15, 60, 0, 100, 50, 15},  // timing_ns
};
