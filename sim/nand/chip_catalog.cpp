/*
 * Expands a compact table of NAND parts into full specifications and looks them up by name or ID.
 * The table is expanded once, on first use, and kept for the life of the program, so the
 * references and pointers handed out stay valid. Lookups try names before IDs, and table order
 * decides between parts that share an ID.
 */
#include "sim/nand/chip_catalog.h"

#include <charconv>
#include <iterator>

namespace sim {
namespace {

// What a datasheet tells about each part: its ID, page size, package size
// and dies. Everything else is the usual SLC organisation of that page size.
struct PartLine {
    const char* name;
    // Maker byte in the top eight bits, then the device, third and fourth ID bytes.
    uint32_t id;
    uint32_t page_bytes;
    // Capacity of all dies together; make_spec() divides it by the number of dies.
    uint32_t package_mb;
    uint32_t dies;
};

// Derives the geometry from page size and capacity. Any page size other than 512 takes the
// large-page branch, so a part with another organisation needs a branch of its own.
ChipModelSpec make_spec(const PartLine& p)
{
    ChipModelSpec s{};
    s.name = p.name;
    s.id[0] = static_cast<uint8_t>(p.id >> 24);
    s.id[1] = static_cast<uint8_t>(p.id >> 16);
    s.id[2] = static_cast<uint8_t>(p.id >> 8);
    s.id[3] = static_cast<uint8_t>(p.id);
    s.main_size = p.page_bytes;
    s.chips = p.dies;
    // Size of one die, since each chip enable addresses one die. For k9wag08, 2048 MB over 2 dies
    // gives 1024 MB.
    const uint64_t die_bytes = uint64_t(p.package_mb / p.dies) << 20;
    if (p.page_bytes == 512) {
        // Small-page parts: 16 spare bytes, 16 KB blocks. Main and spare are
        // often programmed in separate passes, and a bad-block mark may come
        // on top of that, so three partial programs.
        s.spare_size = 16;
        s.pages_per_block = 32;
        s.max_partial_programs = 3;
        s.t_prog_us = 200;
        s.t_read_us = 12;
        s.t_erase_us = 2000;
    } else {
        // Large-page parts: 64 spare bytes, 128 KB blocks, four partial programs.
        s.spare_size = 64;
        s.pages_per_block = 64;
        s.max_partial_programs = 4;
        s.t_prog_us = 250;
        s.t_read_us = 25;
        s.t_erase_us = 2000;
    }
    // Only main bytes count towards capacity. A 128 MB die with 2048-byte pages has blocks of
    // 131072 bytes, hence 1024 blocks; a 64 MB die with 512-byte pages has blocks of 16384 bytes,
    // hence 4096.
    s.blocks_per_chip = static_cast<uint32_t>(die_bytes / (uint64_t(s.main_size) * s.pages_per_block));
    return s;
}

std::vector<ChipModelSpec> build_catalog()
{
    // Order matters where IDs repeat. 0xecd35195 finds k9k8g08 with its single die, because it
    // stands before k9nbg08 and k9wag08; those two can be had by name only. A new entry placed
    // above an old one with the same ID would change what that ID selects.
    static const PartLine parts[] = {
        {"hy27uf081g2a", 0xadf1801du, 2048, 128, 1},
        {"hy27uf082g2a", 0xadda801du, 2048, 256, 1},
        {"hy27uf082g2b", 0xadda1095u, 2048, 256, 1},
        {"h27u2g8f2c", 0xadda9095u, 2048, 256, 1},
        {"hy27uf084g2b", 0xaddc1095u, 2048, 512, 1},
        {"hy27uf084g2m", 0xaddc8095u, 2048, 512, 1},
        {"hy27us08121b", 0xad760000u, 512, 64, 1},
        {"hy27us08281a", 0xad730000u, 512, 16, 1},
        {"hy27us08561a", 0xad750000u, 512, 32, 1},
        {"hy27ua081g1m", 0xad790000u, 512, 128, 1},
        {"hy27u1g8f2b", 0xadf1001du, 2048, 128, 1},
        {"hy27u1g8f2c", 0xadf1801du, 2048, 128, 1},
        {"h27u518s2c", 0xad760000u, 512, 64, 1},
        {"hy27us4g86f2d", 0xaddc9095u, 2048, 512, 1},
        {"k9f1208", 0xec76a5c0u, 512, 64, 1},
        {"k9f1208x0c", 0xec765a3fu, 512, 64, 1},
        {"k9f1g08", 0xecf10000u, 2048, 128, 1},
        {"k9f1g08u0b", 0xecf10095u, 2048, 128, 1},
        {"k9f2808", 0xec730000u, 512, 16, 1},
        {"k9f2g08", 0xecda0000u, 2048, 256, 1},
        {"k9f2g08u0c", 0xecda1015u, 2048, 256, 1},
        {"k9f4g08u0a", 0xecdc1095u, 2048, 512, 1},
        {"k9f5608", 0xec750000u, 512, 32, 1},
        {"k9k4g08", 0xecdcc115u, 2048, 512, 1},
        {"k9k8g08", 0xecd35195u, 2048, 1024, 1},
        {"k9nbg08", 0xecd35195u, 2048, 4096, 4},
        {"k9w8g08", 0xecdcc115u, 2048, 1024, 2},
        {"k9wag08", 0xecd35195u, 2048, 2048, 2},
        {"st01gw3a", 0x20790000u, 512, 128, 1},
        {"st01gw3b", 0x20f1001du, 2048, 128, 1},
        {"st02gw3b", 0x20da8000u, 2048, 256, 1},
        {"st128w3a", 0x20730000u, 512, 16, 1},
        {"st256w3a", 0x20750000u, 512, 32, 1},
        {"st512w3a", 0x20760000u, 512, 64, 1},
        {"tc58dvm72a", 0x98730000u, 512, 16, 1},
        {"tc58dvm82a", 0x98750000u, 512, 32, 1},
        {"tc58dvm92a", 0x98760000u, 512, 64, 1},
        {"tc58nvg0s3c", 0x98f19095u, 2048, 128, 1},
        {"tc58nvg0s3e", 0x98d19015u, 2048, 128, 1},
        {"tc58nvg1s3e", 0x98da9515u, 2048, 256, 1},
        {"tc58nvg2s3e", 0x98dc9015u, 2048, 512, 1},
        {"tc58nvm9s3c", 0x98f08095u, 2048, 64, 1},
        {"tc58dvg02d", 0x98f10015u, 2048, 128, 1},
        {"mt29f1g08abada", 0x2cf10095u, 2048, 128, 1},
        {"mt29f2g08aac", 0x2cda0000u, 2048, 256, 1},
        {"mt29f8g08daa", 0x2cdc0000u, 2048, 1024, 2},
        {"mst5d08g16gth", 0x9bf1001du, 2048, 128, 1},
        {"mx30lf1g08aa", 0xc2f1801du, 2048, 128, 1},
        {"mx30lf1208aa", 0xc2f0801du, 2048, 64, 1},
        {"numonyx01gw3b2c", 0x20f1001du, 2048, 128, 1},
        {"numonyx02gw3b2d", 0x20da1095u, 2048, 256, 1},
        {"asu1ga30ht", 0x92f18095u, 2048, 128, 1},
        {"s34ml01g1", 0x01f1001du, 2048, 128, 1},
        {"s34ml02g1", 0x01da9095u, 2048, 256, 1},
        {"s34ml04g1", 0x01dc9095u, 2048, 512, 1},
        {"w29n01gv", 0xeff18095u, 2048, 128, 1},
        {"f59l1g81la", 0xc8d18595u, 2048, 128, 1},
        {"hy27us08121m", 0xad760000u, 512, 64, 1},
        {"hy27us08561m", 0xad750000u, 512, 32, 1},
        {"mt29f2g08aba", 0x2cda9095u, 2048, 256, 1},
        {"mt29f4g08abada", 0x2cdc0095u, 2048, 512, 1},
        {"ct48248ns486g1", 0xecf10000u, 2048, 64, 1},
    };
    std::vector<ChipModelSpec> out;
    out.reserve(std::size(parts));
    for (const auto& p : parts)
        out.push_back(make_spec(p));
    return out;
}

// Takes exactly eight hex digits after an optional 0x. When it returns false, id must not be used.
bool parse_hex_id(std::string_view text, uint32_t& id)
{
    // The prefix has to go because std::from_chars does not accept it in base 16.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.size() != 8)
        return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), id, 16);
    // The end check refuses text that is only partly hex: "ecd3519g" would otherwise parse as its
    // first seven digits.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

const std::vector<ChipModelSpec>& chip_catalog()
{
    static const std::vector<ChipModelSpec> catalog = build_catalog();
    return catalog;
}

const ChipModelSpec& default_chip()
{
    // The name must stay in the table, since the result is dereferenced unchecked. Asking for
    // "builtin" here would make the two functions call each other without end.
    return *find_chip("hy27u1g8f2b");
}

const ChipModelSpec* find_chip(std::string_view record_name_or_hex_id)
{
    if (record_name_or_hex_id == "builtin")
        return &default_chip();
    // Names are compared exactly, including case.
    for (const auto& c : chip_catalog()) {
        if (c.name == record_name_or_hex_id)
            return &c;
    }
    uint32_t id = 0;
    // Text that is neither a known name nor a full ID ends here, before id is compared with
    // anything.
    if (!parse_hex_id(record_name_or_hex_id, id))
        return nullptr;
    for (const auto& c : chip_catalog()) {
        if (c.id_word() == id)
            return &c;
    }
    return nullptr;
}

}  // namespace sim
