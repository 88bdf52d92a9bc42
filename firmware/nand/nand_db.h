// NAND chip table: one constant record per supported chip (each in its own
// file under nand/chips/) and the ordered list that identification walks.
#ifndef FLASHKILN_NAND_NAND_DB_H
#define FLASHKILN_NAND_NAND_DB_H

#include <stdint.h>

// Chip record. On the target it is 52 words: the name pointer, then 51 u32.
// On a 64-bit host only the pointer grows; every other word keeps its order.
struct nand_db_entry {
    const char* name;          // maker and part, e.g. "HYNIX HY27U1G8F2B_128MB_PG2K"
    uint32_t aux1;
    uint32_t chips;            // chip enables in the package: 1, 2 or 4
    uint32_t control;          // NAND_CTRL value (size code, row/page bits)
    uint32_t id_maker;
    uint32_t id_device;
    uint32_t id_3rd;           // 0 when the record gives two ID bytes only
    uint32_t id_4th;
    uint32_t main_size;        // 512 or 2048
    uint32_t spare_size;       // 16 or 64
    uint32_t raw_page_size;    // main_size + spare_size
    uint32_t pages_per_block;  // 32 or 64
    uint32_t blocks_per_plane;
    uint32_t blocks_per_zone;
    uint32_t blocks_per_bank;  // blocks of one chip
    uint32_t planes_per_bank;
    uint32_t total_blocks;     // blocks of the whole package
    uint32_t total_zones;
    uint32_t total_planes;
    uint32_t plane_mask;
    uint32_t aux20;
    uint32_t column_cycles;
    uint32_t row_cycles;
    uint32_t aux23;
    uint32_t aux24;
    uint32_t size_mb;          // package capacity in MB
    uint32_t aux26;
    uint32_t chip_count;       // same as chips
    uint32_t ecc_enable;       // 1: hardware ECC on page program/read
    uint32_t timing_ns[23];    // interface timing slots 0..22, nanoseconds
};

static_assert(sizeof(void*) != 4 || sizeof(nand_db_entry) == 52 * 4,
              "chip record must be 52 words on the 32-bit target");

#define NAND_DB_LIST_LEN 57

// The 57 listed records in identification order, then NULL. The pointers are
// not const so a test can shorten or empty the list; the records themselves
// are never written.
extern const nand_db_entry* G_nand_db[NAND_DB_LIST_LEN + 1];

// Every record of the table. The last five are compiled in but not listed,
// so identification never picks them.
extern const nand_db_entry hy27uf081g2a;
extern const nand_db_entry hy27uf082g2a;
extern const nand_db_entry hy27uf082g2b;
extern const nand_db_entry h27u2g8f2c;
extern const nand_db_entry hy27uf084g2b;
extern const nand_db_entry hy27uf084g2m;
extern const nand_db_entry hy27us08121b;
extern const nand_db_entry hy27us08281a;
extern const nand_db_entry hy27us08561a;
extern const nand_db_entry hy27ua081g1m;
extern const nand_db_entry hy27u1g8f2b;
extern const nand_db_entry hy27u1g8f2c;
extern const nand_db_entry h27u518s2c;
extern const nand_db_entry hy27us4g86f2d;
extern const nand_db_entry k9f1208;
extern const nand_db_entry k9f1208x0c;
extern const nand_db_entry k9f1g08;
extern const nand_db_entry k9f1g08u0b;
extern const nand_db_entry k9f2808;
extern const nand_db_entry k9f2g08;
extern const nand_db_entry k9f2g08u0c;
extern const nand_db_entry k9f4g08u0a;
extern const nand_db_entry k9f5608;
extern const nand_db_entry k9k4g08;
extern const nand_db_entry k9k8g08;
extern const nand_db_entry k9nbg08;
extern const nand_db_entry k9w8g08;
extern const nand_db_entry k9wag08;
extern const nand_db_entry st01gw3a;
extern const nand_db_entry st01gw3b;
extern const nand_db_entry st02gw3b;
extern const nand_db_entry st128w3a;
extern const nand_db_entry st256w3a;
extern const nand_db_entry st512w3a;
extern const nand_db_entry tc58dvm72a;
extern const nand_db_entry tc58dvm82a;
extern const nand_db_entry tc58dvm92a;
extern const nand_db_entry tc58nvg0s3c;
extern const nand_db_entry tc58nvg0s3e;
extern const nand_db_entry tc58nvg1s3e;
extern const nand_db_entry tc58nvg2s3e;
extern const nand_db_entry tc58nvm9s3c;
extern const nand_db_entry tc58dvg02d;
extern const nand_db_entry mt29f1g08abada;
extern const nand_db_entry mt29f2g08aac;
extern const nand_db_entry mt29f8g08daa;
extern const nand_db_entry mst5d08g16gth;
extern const nand_db_entry mx30lf1g08aa;
extern const nand_db_entry mx30lf1208aa;
extern const nand_db_entry numonyx01gw3b2c;
extern const nand_db_entry numonyx02gw3b2d;
extern const nand_db_entry asu1ga30ht;
extern const nand_db_entry s34ml01g1;
extern const nand_db_entry s34ml02g1;
extern const nand_db_entry s34ml04g1;
extern const nand_db_entry w29n01gv;
extern const nand_db_entry f59l1g81la;
// not listed
extern const nand_db_entry hy27us08121m;
extern const nand_db_entry hy27us08561m;
extern const nand_db_entry mt29f2g08aba;
extern const nand_db_entry mt29f4g08abada;
extern const nand_db_entry ct48248ns486g1;

// The built-in profile (used for IDs 0xadf1xxxx and unmatched IDs) is not a
// table record: identification fills its working copy with those values at
// run time (see the NAND driver).

#endif
