// Micron MT29F1G08ABADA_128MB_PG2K
#include "firmware/nand/nand_db.h"
const nand_db_entry mt29f1g08abada = {
    "Micron MT29F1G08ABADA_128MB_PG2K",
    1,          // aux1
    1,          // chips
    0x02e00140, // control
    0x2c,       // id_maker
    0xf1,       // id_device
    0x00,       // id_3rd
    0x95,       // id_4th
    2048,       // main_size
    64,         // spare_size
    2112,       // raw_page_size
    64,         // pages_per_block
    1024,       // blocks_per_plane
    1024,       // blocks_per_zone
    1024,       // blocks_per_bank
    1,          // planes_per_bank
    1024,       // total_blocks
    1,          // total_zones
    1,          // total_planes
    0x1,        // plane_mask
    1,          // aux20
    2,          // column_cycles
    2,          // row_cycles
    4,          // aux23
    8,          // aux24
    128,        // size_mb
    8,          // aux26
    1,          // chip_count
    0,          // ecc_enable
    {10, 10, 15, 7, 5, 5, 5, 5, 10, 7, 100, 20, 10, 7, 100, 50, 16, 10, 60, 0, 100, 100, 10},  // timing_ns
};
