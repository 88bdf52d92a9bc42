// Every record's geometry and control word must follow from its name text
// (capacity, page size) and its chip count by the table's own rules.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "chip_rows.h"

namespace {

struct NameFacts {
    uint32_t page = 0;      // 0: the name text gives none
    uint32_t package_mb = 0;
};

NameFacts parse_name(const std::string& name)
{
    NameFacts f;
    if (name.find("PG512") != std::string::npos)
        f.page = 512;
    else if (name.find("PG2K") != std::string::npos)
        f.page = 2048;
    for (const char* unit : {"MB", "GB"}) {
        const auto at = name.find(unit);
        if (at == std::string::npos)
            continue;
        auto b = at;
        while (b > 0 && name[b - 1] >= '0' && name[b - 1] <= '9')
            --b;
        if (b == at)
            continue;
        f.package_mb = uint32_t(std::strtoul(name.substr(b, at - b).c_str(), nullptr, 10)) *
                       (unit[0] == 'G' ? 1024u : 1u);
    }
    return f;
}

// Chip enables per package: the K9W and dual-die parts carry two dies, the
// K9N part four; every other part is a single die.
uint32_t package_chips(const std::string& record)
{
    if (record == "k9wag08" || record == "k9w8g08" || record == "mt29f8g08daa")
        return 2;
    if (record == "k9nbg08")
        return 4;
    return 1;
}

// The part whose timing and chip settings a record carries, since the name
// text gives only capacity and page size.
const nand_db_entry& source_of(const std::string& name, uint32_t page)
{
    if (name.rfind("Micron MT29F1G08ABADA", 0) == 0 || name.rfind("Micron MT29F4G08ABADA", 0) == 0)
        return mt29f1g08abada;
    if (name.rfind("Micron ", 0) == 0)
        return mt29f2g08aac;
    if (name.rfind("MXIC ", 0) == 0)
        return mx30lf1g08aa;
    const bool samsung = name.rfind("SAMSUNG ", 0) == 0;
    if (page == 512)
        return samsung ? k9f1208 : hy27us08121b;
    return samsung ? k9wag08 : hy27u1g8f2b;
}

int log2_exact(uint32_t v)
{
    int n = 0;
    while ((1u << n) < v)
        ++n;
    return (1u << n) == v ? n : -1;
}

TEST(DerivedRecords, NameParserReadsTheTableStyles)
{
    EXPECT_EQ(parse_name("SAMSUNG K9NBG08_4GB_PG2K").package_mb, 4096u);
    EXPECT_EQ(parse_name("PF ASU1GA30HT, ESMT F59L1G81A, EON EN27LN1G08 128MB_PG2K").package_mb, 128u);
    EXPECT_EQ(parse_name("HYNIX HY27US08281A_16MB_PG512").page, 512u);
    EXPECT_EQ(parse_name("Micron MT29F2G08").page, 0u);
}

TEST(DerivedRecords, GeometryAndControlFollowFromNameAndChips)
{
    for (const auto& r : chip_rows()) {
        SCOPED_TRACE(r.record);
        const nand_db_entry& e = *r.entry;
        NameFacts f = parse_name(e.name);
        if (f.page == 0) {
            // "Micron MT29F2G08" names no size; its record is known in full.
            ASSERT_STREQ(r.record, "mt29f2g08aac");
            f = {2048, 256};
        }
        ASSERT_NE(f.package_mb, 0u);

        EXPECT_EQ(e.main_size, f.page);
        EXPECT_EQ(e.spare_size, f.page / 32);
        EXPECT_EQ(e.raw_page_size, e.main_size + e.spare_size);
        EXPECT_EQ(e.pages_per_block, f.page == 512 ? 32u : 64u);
        EXPECT_EQ(e.column_cycles, f.page == 512 ? 1u : 2u);
        EXPECT_EQ(e.size_mb, f.package_mb);

        EXPECT_EQ(e.chips, package_chips(r.record));
        EXPECT_EQ(e.chip_count, e.chips);
        const uint32_t chip_mb = e.size_mb / e.chips;
        const uint64_t chip_bytes = uint64_t(e.blocks_per_bank) * e.pages_per_block * e.main_size;
        EXPECT_EQ(chip_bytes, uint64_t(chip_mb) << 20);
        EXPECT_EQ(e.total_blocks, e.blocks_per_bank * e.chips);
        EXPECT_LE(e.blocks_per_bank, 8192u);
        EXPECT_LE(uint64_t(chip_mb) * e.chips, 4096u);

        const uint32_t pages_per_chip = e.blocks_per_bank * e.pages_per_block;
        EXPECT_EQ(e.row_cycles, pages_per_chip > 65536 ? 3u : 2u);

        const int code = log2_exact(chip_mb) - 3;
        ASSERT_GE(code, 1);
        ASSERT_LE(code, 7);
        EXPECT_EQ((e.control >> 4) & 7u, uint32_t(code));
        EXPECT_EQ(e.control & 0x100u, 0x100u);
        EXPECT_EQ((e.control >> 24) & 1u, e.row_cycles == 3 ? 1u : 0u);
        EXPECT_EQ((e.control >> 25) & 1u, e.main_size == 2048 ? 1u : 0u);
        EXPECT_EQ(e.control & ~0x03e00170u, 0u) << std::hex << e.control;

        // Words nobody reads, but they must still describe the same part.
        EXPECT_EQ(e.aux1, 1u);
        EXPECT_EQ(e.aux24, 8u);
        EXPECT_EQ(e.aux26, 8u);
        EXPECT_LE(e.aux20, 3u);
        EXPECT_TRUE(e.aux23 == 1 || e.aux23 == 2 || e.aux23 == 4);
        EXPECT_LE(e.ecc_enable, 1u);
        EXPECT_TRUE(e.blocks_per_zone == 512 || e.blocks_per_zone == 1024 || e.blocks_per_zone == 2048);
        EXPECT_EQ(e.total_zones * e.blocks_per_zone, e.total_blocks);
        EXPECT_EQ(e.blocks_per_plane * e.planes_per_bank, e.blocks_per_bank);
        EXPECT_EQ(e.total_planes, e.planes_per_bank * e.chips);
        EXPECT_EQ(e.timing_ns[19], 0u);
    }
}

// A slip in a copied timing value or ECC flag changes what the controller
// is loaded with, so every record must carry its source part's values.
TEST(DerivedRecords, UnderivableValuesFollowTheSourcePart)
{
    for (const auto& r : chip_rows()) {
        SCOPED_TRACE(r.record);
        const nand_db_entry& e = *r.entry;
        const nand_db_entry& src = source_of(e.name, e.main_size);
        for (int s = 0; s < 23; ++s)
            EXPECT_EQ(e.timing_ns[s], src.timing_ns[s]) << "slot " << s;
        EXPECT_EQ(e.control & 0x00e00000u, src.control & 0x00e00000u);
        EXPECT_EQ(e.ecc_enable, src.ecc_enable);
        EXPECT_EQ(e.aux20, src.aux20);
        EXPECT_EQ(e.aux23, src.aux23);
        EXPECT_EQ(e.planes_per_bank, src.planes_per_bank);
        EXPECT_EQ(e.blocks_per_zone, std::min(src.blocks_per_zone, e.blocks_per_bank));
    }
}

}  // namespace
