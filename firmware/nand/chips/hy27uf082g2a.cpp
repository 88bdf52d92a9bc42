// HYNIX HY27UF082G2A_256MB_PG2K
// Geometry follows from the capacity and page size; timing, control bits
// 21-23, plane count, ECC use and the aux words are those of hy27u1g8f2b, and the
// plane mask follows hy27u1g8f2b's pattern for this part's block count.
#include "firmware/nand/nand_db.h"
const nand_db_entry hy27uf082g2a = {
    "HYNIX HY27UF082G2A_256MB_PG2K",
    1,          // aux1
    1,          // chips
    0x03e00150, // control
    0xad,       // id_maker
    0xda,       // id_device
    0x80,       // id_3rd
    0x1d,       // id_4th
    2048,       // main_size
    64,         // spare_size
    2112,       // raw_page_size
    64,         // pages_per_block
    2048,       // blocks_per_plane
    1024,       // blocks_per_zone
    2048,       // blocks_per_bank
    1,          // planes_per_bank
    2048,       // total_blocks
    2,          // total_zones
    1,          // total_planes
    0x400,      // plane_mask
    2,          // aux20
    2,          // column_cycles
    3,          // row_cycles
    4,          // aux23
    8,          // aux24
    256,        // size_mb
    8,          // aux26
    1,          // chip_count
    1,          // ecc_enable
    {12, 12, 20, 12, 5, 5, 5, 5, 12, 10, 100, 20, 12, 10, 100, 15, 20, 10, 60, 0, 100, 30, 10},  // timing_ns
};
