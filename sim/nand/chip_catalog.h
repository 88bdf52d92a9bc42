// Catalogue of the NAND parts the simulated board can carry: ID bytes,
// geometry and datasheet-like timing. Independent of the firmware's table.
#ifndef FLASHKILN_SIM_NAND_CHIP_CATALOG_H
#define FLASHKILN_SIM_NAND_CHIP_CATALOG_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct ChipModelSpec {
    std::string name;          // record name, e.g. "hy27us08121b"
    uint8_t id[4];             // maker, device, 3rd, 4th ID byte as the chip answers READ ID
    uint32_t main_size;        // bytes per page, 512 or 2048
    uint32_t spare_size;       // 16 or 64
    uint32_t pages_per_block;  // 32 or 64
    uint32_t blocks_per_chip;
    uint32_t chips;            // dies (chip enables) in the package
    unsigned max_partial_programs;  // programs allowed per page between erases
    // datasheet-like timing
    uint32_t t_prog_us;
    uint32_t t_read_us;
    uint32_t t_erase_us;

    uint32_t id_word() const {
        return (uint32_t(id[0]) << 24) | (uint32_t(id[1]) << 16) | (uint32_t(id[2]) << 8) | id[3];
    }
    uint64_t chip_bytes() const { return uint64_t(main_size) * pages_per_block * blocks_per_chip; }
};

// The 62 table chips, keyed by record name, in table order.
const std::vector<ChipModelSpec>& chip_catalog();

// Looks up by record name ("k9wag08"), by "builtin" (the default board's
// part), or by ID as hex ("0xecd35195" or "ecd35195"; the first catalogue
// entry with that ID). nullptr if unknown.
const ChipModelSpec* find_chip(std::string_view record_name_or_hex_id);

// The part the default board carries: hy27u1g8f2b (ID 0xadf1001d), the
// 2048-byte-page, 64-page, 1024-block single chip the firmware's built-in
// profile describes.
const ChipModelSpec& default_chip();

}  // namespace sim

#endif
