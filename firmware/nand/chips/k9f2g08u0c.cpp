// SAMSUNG K9F2G08u0c_256MB_PG2K
// Geometry follows from the capacity and page size; timing, control bits
// 21-23, plane count, ECC use and the aux words are those of k9wag08, and the
// plane mask follows k9wag08's pattern for this part's block count.
#include "firmware/nand/nand_db.h"
const nand_db_entry k9f2g08u0c = {
    "SAMSUNG K9F2G08u0c_256MB_PG2K",
    1,          // aux1
    1,          // chips
    0x03e00150, // control
    0xec,       // id_maker
    0xda,       // id_device
    0x10,       // id_3rd
    0x15,       // id_4th
    2048,       // main_size
    64,         // spare_size
    2112,       // raw_page_size
    64,         // pages_per_block
    512,        // blocks_per_plane
    1024,       // blocks_per_zone
    2048,       // blocks_per_bank
    4,          // planes_per_bank
    2048,       // total_blocks
    2,          // total_zones
    4,          // total_planes
    0x401,      // plane_mask
    3,          // aux20
    2,          // column_cycles
    3,          // row_cycles
    4,          // aux23
    8,          // aux24
    256,        // size_mb
    8,          // aux26
    1,          // chip_count
    1,          // ecc_enable
    {12, 12, 20, 12, 5, 5, 5, 5, 12, 10, 100, 20, 12, 10, 100, 70, 20, 10, 60, 0, 25, 100, 10},  // timing_ns
};
