// The independent flash reader against flash contents written here byte by
// byte, and the raw dump's layout and round trip. Pages written here carry
// the code the board's controller model stores for them, unless a case
// damages it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "sim/board.h"
#include "sim/nand/hamming_ecc.h"
#include "sim/nand/spare_layout.h"
#include "host/crc32.h"
#include "host/flash_reader.h"
#include "host/page_ecc.h"
#include "hostflow_support.h"
#include "host/summary.h"

namespace {

using namespace hostflow;

// 512-byte pages, 16 spare bytes, 32 pages a block, 64 blocks: the table
// partition takes blocks 1 to 16 (256 KB of 16 KB blocks behind bst's one).
const host::NandGeometry kSmall{512, 16, 32, 64, 1};

// The code the controller stores for a raw page's main bytes, into its spare.
void seal(uint8_t* raw, uint32_t main_size)
{
    for (uint32_t k = 0; k < main_size / sim::kEccSectorSize; ++k) {
        const auto code = sim::sector_stored_ecc(raw + k * sim::kEccSectorSize);
        std::copy(code.begin(), code.end(), raw + main_size + sim::ecc_offset(main_size, k));
    }
}

struct Flash {
    host::NandGeometry g;
    std::vector<uint8_t> bytes;
    explicit Flash(const host::NandGeometry& geometry) : g(geometry), bytes(geometry.device_bytes(), 0xff) {}
    uint8_t* page(uint32_t block, uint32_t p)
    {
        return bytes.data() + (uint64_t(block) * g.pages_per_block + p) * g.raw_page();
    }
    uint8_t* spare(uint32_t block, uint32_t p) { return page(block, p) + g.main_size; }
    // A record across consecutive pages from page first on, each page sealed.
    void record(uint32_t block, uint32_t first, const std::vector<uint8_t>& rec)
    {
        for (size_t at = 0; at < rec.size(); at += g.main_size) {
            uint8_t* p = page(block, first + uint32_t(at / g.main_size));
            std::memcpy(p, rec.data() + at, std::min<size_t>(g.main_size, rec.size() - at));
            seal(p, g.main_size);
        }
    }
};

std::vector<uint8_t> meta_record(uint32_t ptb_first, uint32_t ptb_blocks)
{
    std::vector<uint8_t> m(2048, 0);
    const char* names[20] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec",  "bak", "rmd", "rom",
                             "dsp", "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal"};
    for (int i = 0; i < 20; ++i) {
        le32(m, 16 * i, i == 1 ? ptb_first : 100 + i);
        le32(m, 16 * i + 4, i == 1 ? ptb_blocks : i);
        std::memcpy(m.data() + 16 * i + 8, names[i], std::strlen(names[i]));
        le32(m, 0x144 + 4 * i, 1);
    }
    le32(m, 0x140, 0x33219fbd);
    le32(m, 0x224, host::crc32_ieee(m.data(), 0x224));
    return m;
}

TEST(FlashReaderTest, DecodesMarkersTablesMetaRecordAndPartitionTable)
{
    Flash f(kSmall);
    f.spare(5, 1)[5] = 0x00;   // factory marker on page 1
    f.spare(9, 2)[5] = 0xf0;   // worn marker, any value but 0xff
    f.spare(11, 0)[0] = 0x00;  // byte 0 is no marker on 512-byte pages

    // Bad block tables: inverted two-bit codes, signature and version in
    // page 0's spare. Blocks 1 and 2, the first of the table partition, are
    // bad: the records lie in block 3.
    std::vector<uint8_t> bbt(512, 0xff);
    bbt[1 / 4] &= uint8_t(~(3 << 2));   // block 1: code 3, stored 00
    bbt[2 / 4] &= uint8_t(~(1 << 4));   // block 2: code 1, stored 10
    bbt[5 / 4] &= uint8_t(~(3 << 2));   // block 5: code 3, stored 00
    bbt[9 / 4] &= uint8_t(~(1 << 2));   // block 9: code 1, stored 10
    bbt[10 / 4] &= uint8_t(~(2 << 4));  // block 10: code 2, stored 01
    for (uint32_t b : {63u, 62u}) {
        f.record(b, 0, bbt);
        std::memcpy(f.spare(b, 0) + 1, b == 63 ? "Bbt0" : "1tbB", 4);
        f.spare(b, 0)[13] = 7;
    }

    f.record(3, 8, meta_record(3, 14));
    std::vector<uint8_t> table(4096, 0);
    le32(table, 28 * 2 + 0, 0x12345678);
    le32(table, 28 * 2 + 4, 0x00010003);
    le32(table, 28 * 2 + 8, 0x07e1010b);
    le32(table, 28 * 2 + 12, 70001);
    le32(table, 28 * 2 + 20, 0x10);
    le32(table, 28 * 2 + 24, 0x8732dfe6);
    std::memcpy(table.data() + 0x380, "SN-0042", 7);
    table[0x3a1] = 1;
    std::memcpy(table.data() + 0x3a2, "console=ttyS0", 13);
    le32(table, 0x88a, 0x8732dfe6);
    f.record(3, 0, table);

    host::MemorySource src(f.bytes, kSmall);
    host::FlashReader r(kSmall, src);
    EXPECT_EQ(r.block_state(5), host::BlockState::factory_bad);
    EXPECT_EQ(r.block_state(9), host::BlockState::worn);
    EXPECT_EQ(r.block_state(11), host::BlockState::good);

    const auto main_bbt = r.bad_block_table(false);
    const auto mirror = r.bad_block_table(true);
    ASSERT_TRUE(main_bbt && mirror);
    EXPECT_EQ(main_bbt->block, 63u);
    EXPECT_EQ(mirror->block, 62u);
    EXPECT_EQ(main_bbt->version, 7);
    ASSERT_EQ(main_bbt->states.size(), 64u);
    for (uint32_t b = 0; b < 64; ++b) {
        const auto want = (b == 1 || b == 5)              ? host::BlockState::factory_bad
                          : (b == 2 || b == 9 || b == 10) ? host::BlockState::worn
                                                          : host::BlockState::good;
        EXPECT_EQ(main_bbt->states[b], want) << b;
    }

    const auto meta = r.meta();
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->block, 3u);
    EXPECT_TRUE(meta->crc_ok);
    EXPECT_EQ(meta->parts[19].name, "cal");
    EXPECT_EQ(meta->parts[16].name, "stg2");
    EXPECT_EQ(meta->parts[9].first_block, 109u);
    EXPECT_EQ(meta->parts[9].blocks, 9u);

    const auto t = r.part_table(meta->block);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->entries[2].valid());
    EXPECT_FALSE(t->entries[3].valid());
    EXPECT_EQ(t->entries[2].crc32, 0x12345678u);
    EXPECT_EQ(t->entries[2].img_len, 70001u);
    EXPECT_EQ(t->entries[2].flag, 0x10u);
    EXPECT_EQ(t->sn, "SN-0042");
    EXPECT_EQ(t->auto_boot, 1);
    EXPECT_EQ(t->cmdline, "console=ttyS0");
    EXPECT_EQ(t->dev_magic, 0x8732dfe6u);
    EXPECT_TRUE(r.ok());

    // The summary says the same.
    const auto j = host::flash_json(r);
    EXPECT_EQ(j["meta"]["block"], 3);
    EXPECT_EQ(j["partition_table"]["entries"][2]["version"], "1.3");
    EXPECT_EQ(j["partition_table"]["entries"][2]["date"], "2017/1/11");
    EXPECT_EQ(j["partition_table"]["block"], 3);
    EXPECT_EQ(j["partition_table"]["located_by"], "meta record");
    EXPECT_EQ(j["bad_block_tables"]["main"]["bad_blocks"].size(), 5u);
    EXPECT_TRUE(j["bad_block_tables"]["copies_agree"]);
}

// Flash of any size that holds only the pages written to it; the rest
// read erased.
class SparseFlash : public host::PageSource {
public:
    explicit SparseFlash(const host::NandGeometry& g) : g_(g) {}
    uint8_t* page(uint32_t block, uint32_t p)
    {
        auto& bytes = pages_[uint64_t(block) * g_.pages_per_block + p];
        bytes.resize(g_.raw_page(), 0xff);
        return bytes.data();
    }
    bool read(uint64_t index, uint8_t* out) override
    {
        const auto it = pages_.find(index);
        if (it == pages_.end())
            std::memset(out, 0xff, g_.raw_page());
        else
            std::memcpy(out, it->second.data(), g_.raw_page());
        return index < g_.device_bytes() / g_.raw_page();
    }

private:
    host::NandGeometry g_;
    std::map<uint64_t, std::vector<uint8_t>> pages_;
};

// A bad block table as the flash holds it, written from the codes here:
// two bits a block, inverted, from byte 0 of page 0 on and across as many
// pages as the blocks need; signature and version in page 0's spare.
void write_bbt(SparseFlash& f, const host::NandGeometry& g, uint32_t block, const char* signature,
               const std::map<uint32_t, unsigned>& codes)
{
    const uint32_t pages = (g.blocks_per_chip / 4 + g.main_size - 1) / g.main_size;
    std::vector<uint8_t> table(size_t(pages) * g.main_size, 0xff);
    for (const auto& [b, code] : codes)
        table[b / 4] &= uint8_t(~(code << (2 * (b % 4))));
    for (uint32_t p = 0; p < pages; ++p) {
        std::memcpy(f.page(block, p), table.data() + size_t(p) * g.main_size, g.main_size);
        seal(f.page(block, p), g.main_size);
    }
    std::memcpy(f.page(block, 0) + g.main_size + 1, signature, 4);
    f.page(block, 0)[g.main_size + 13] = 1;
}

TEST(FlashReaderTest, BadBlockTablesAreReadOverEveryPageTheyTake)
{
    // Bad blocks in the last page of each table: 512-byte pages take 2048
    // blocks a page, so 4096 blocks need two pages and 8192 four; 2048-byte
    // pages hold 8192 blocks in page 0. Codes: 3 factory bad, 1 and 2 worn.
    const struct {
        const char* part;
        host::NandGeometry g;
        std::map<uint32_t, unsigned> codes;
    } cases[] = {
        {"k9f1208", {512, 16, 32, 4096, 1}, {{3, 3}, {2047, 3}, {2048, 3}, {2049, 1}, {3500, 3}, {4095, 2}}},
        {"hy27ua081g1m", {512, 16, 32, 8192, 1}, {{17, 3}, {4100, 1}, {6143, 3}, {6144, 3}, {8191, 3}}},
        {"k9k8g08", {2048, 64, 64, 8192, 1}, {{5, 3}, {6000, 1}, {8189, 3}, {8191, 2}}},
        {"hy27u1g8f2b", {2048, 64, 64, 1024, 1}, {{1, 3}, {1023, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        SparseFlash f(c.g);
        const uint32_t last = c.g.blocks_per_chip - 1;
        write_bbt(f, c.g, last - 1, "Bbt0", c.codes);
        write_bbt(f, c.g, last - 2, "1tbB", c.codes);
        host::FlashReader r(c.g, f);
        for (bool mirror : {false, true}) {
            const auto t = r.bad_block_table(mirror);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->block, mirror ? last - 2 : last - 1);
            ASSERT_EQ(t->states.size(), c.g.blocks_per_chip);
            for (uint32_t b = 0; b < c.g.blocks_per_chip; ++b) {
                const auto it = c.codes.find(b);
                const auto want = it == c.codes.end() ? host::BlockState::good
                                  : it->second == 3   ? host::BlockState::factory_bad
                                                      : host::BlockState::worn;
                ASSERT_EQ(t->states[b], want) << "block " << b;
            }
        }
        EXPECT_EQ(host::flash_json(r)["bad_block_tables"]["main"]["bad_blocks"].size(), c.codes.size());
    }
}

TEST(FlashReaderTest, PartitionDataSkipsMarkedBlocksAndStopsAtTheRange)
{
    Flash f(kSmall);
    const uint32_t block_bytes = 512 * 32;
    const auto data = noise(3 * block_bytes + 100, 9);
    // Blocks 4, 6, 8, 9 hold the data; 5 is factory bad, 7 worn (a write that failed there).
    const uint32_t holders[] = {4, 6, 8, 9};
    for (size_t k = 0; k < 4; ++k)
        for (uint32_t p = 0; p < 32; ++p) {
            const size_t at = k * block_bytes + p * 512;
            if (at < data.size())
                std::memcpy(f.page(holders[k], p), data.data() + at, std::min<size_t>(512, data.size() - at));
        }
    f.spare(5, 0)[5] = 0;
    f.spare(7, 3)[5] = 0;
    host::MemorySource src(f.bytes, kSmall);
    host::FlashReader r(kSmall, src);
    EXPECT_EQ(r.partition_data(4, 6, uint32_t(data.size())), data);
    // A range that ends early gives less.
    EXPECT_EQ(r.partition_data(4, 3, uint32_t(data.size())).size(), 2u * block_bytes);
}

TEST(FlashReaderTest, SpareDataPagesCarryTheFreeRangeBytesInTableOrder)
{
    Flash f(kSmall);
    for (uint32_t p = 0; p < 2; ++p) {
        std::memset(f.page(3, p), int(0x10 + p), 512);
        for (uint32_t k = 0; k < 16; ++k)
            f.spare(3, p)[k] = uint8_t(0x80 + 16 * p + k);
        f.spare(3, p)[5] = 0xff;  // an unmarked block
    }
    host::MemorySource src(f.bytes, kSmall);
    host::FlashReader r(kSmall, src);
    EXPECT_EQ(r.spare_user_bytes(), 10u);
    const auto got = r.partition_pages_with_spare(3, 1, 2);
    ASSERT_EQ(got.size(), 2u * 522);
    for (uint32_t p = 0; p < 2; ++p) {
        const uint8_t* page = got.data() + p * 522;
        EXPECT_TRUE(std::all_of(page, page + 512, [&](uint8_t b) { return b == 0x10 + p; }));
        // Spare bytes 0-4 and 11-15; the marker (5) and ECC bytes (6-8) are no user bytes.
        const std::vector<uint8_t> user(page + 512, page + 522);
        std::vector<uint8_t> want;
        for (uint32_t k : {0u, 1u, 2u, 3u, 4u, 11u, 12u, 13u, 14u, 15u})
            want.push_back(uint8_t(0x80 + 16 * p + k));
        EXPECT_EQ(user, want) << p;
    }
}

TEST(FlashReaderTest, ErasedFlashHasNoRecordsAndReadsOutsideTheDeviceAreFlagged)
{
    Flash f(kSmall);
    host::MemorySource src(f.bytes, kSmall);
    host::FlashReader r(kSmall, src);
    EXPECT_FALSE(r.meta());
    EXPECT_FALSE(r.find_part_table());
    EXPECT_FALSE(r.bad_block_table(false));
    EXPECT_FALSE(r.bad_block_table(true));
    const auto j = host::flash_json(r);
    EXPECT_TRUE(j["meta"].is_null());
    EXPECT_TRUE(j["partition_table"].is_null());
    EXPECT_FALSE(j["bad_block_tables"]["copies_agree"]);
    EXPECT_TRUE(r.ok());
    // Reads outside the device are erased pages, flagged.
    EXPECT_EQ(r.main(64, 0), std::vector<uint8_t>(512, 0xff));
    EXPECT_FALSE(r.ok());
}

// The code of one sector, worked by hand from the code's definition: only
// byte 0x25 (0x04, odd) of the lower half is set, so the line parities of
// index 0x25's set bits (LP01, LP05, LP11) and clear bits (LP02, LP06, LP08,
// LP12, LP14), the column parities of bit 2 (CP0, CP3, CP4) and the lower
// half's parity are 1.
TEST(PageEccTest, SectorCodeFollowsTheDefinitionAndTheBoardsController)
{
    std::vector<uint8_t> sector(512, 0);
    sector[0x25] = 0x04;
    EXPECT_EQ(host::sector_ecc(sector.data()), (std::array<uint8_t, 3>{0x66, 0x59, 0x65}));
    EXPECT_EQ(host::sector_ecc(std::vector<uint8_t>(512, 0xff).data()), (std::array<uint8_t, 3>{0, 0, 0}));
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const auto data = noise(512, seed);
        EXPECT_EQ(host::sector_ecc(data.data()), sim::sector_hamming_code(data.data())) << seed;
    }
}

// A page reads as the programmer's read takes it: with at most one stored
// bit that disagrees with the data over all its sectors.
TEST(PageEccTest, APageReadsWithOneDisagreeingBitAtMost)
{
    const struct {
        const char* name;
        uint32_t main_size;
        std::vector<uint32_t> flips;  // raw-page bit numbers flipped after sealing
        uint32_t bits;
    } cases[] = {
        {"sealed 512", 512, {}, 0},
        {"sealed 2048", 2048, {}, 0},
        {"one code bit, 512", 512, {(512 + 7) * 8 + 3}, 1},
        {"one code bit of sector 2, 2048", 2048, {(2048 + 16 * 2 + 9) * 8}, 1},
        {"two code bits in two sectors", 2048, {(2048 + 8) * 8, (2048 + 16 * 3 + 10) * 8 + 7}, 2},
        {"one data bit", 512, {100 * 8 + 6}, 12},
        {"one data bit in sector 3", 2048, {(3 * 512 + 17) * 8}, 12},
        {"marker and user bytes do not count", 2048, {2048 * 8, (2048 + 1) * 8, (2048 + 13) * 8}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> raw = noise(c.main_size + c.main_size / 32, c.main_size);
        seal(raw.data(), c.main_size);
        for (uint32_t bit : c.flips)
            raw[bit / 8] ^= uint8_t(1u << (bit % 8));
        EXPECT_EQ(host::ecc_mismatch_bits(raw.data(), c.main_size), c.bits);
        EXPECT_EQ(host::ecc_read_ok(raw.data(), c.main_size), c.bits <= 1);
    }
    // An erased page agrees; a page size without a code layout is not checked.
    EXPECT_EQ(host::ecc_mismatch_bits(std::vector<uint8_t>(2112, 0xff).data(), 2048), 0u);
    EXPECT_EQ(host::ecc_mismatch_bits(noise(20, 1).data(), 4), 0u);
}

// Which copies the programmer's search finds: from the highest block whose
// markers are all clear downward, 128 blocks, whatever the blocks below the
// start hold; and a copy counts only when its pages read.
TEST(FlashReaderTest, TableCopiesAreTheOnesTheProgrammersSearchFinds)
{
    const host::NandGeometry g{2048, 64, 64, 1024, 1};
    const std::map<uint32_t, unsigned> codes = {{7, 3}, {1000, 1}};
    const struct {
        const char* name;
        std::function<void(SparseFlash&)> flash;
        int main_block, mirror_block;  // -1: none
        int in_use;                    // the copy taken into use, -1: the markers
        bool agree;                    // the summary's copies_agree
    } cases[] = {
        {"the last two blocks",
         [&](SparseFlash& f) {
             write_bbt(f, g, 1023, "Bbt0", codes);
             write_bbt(f, g, 1022, "1tbB", codes);
         },
         1023, 1022, 1023, true},
        {"a stale copy in a factory-bad last block",
         [&](SparseFlash& f) {
             write_bbt(f, g, 1023, "Bbt0", {});
             f.page(1023, 0)[2048] = 0x00;
             write_bbt(f, g, 1022, "Bbt0", codes);
             write_bbt(f, g, 1021, "1tbB", codes);
         },
         1022, 1021, 1022, true},
        {"a stale copy in a worn last block",
         [&](SparseFlash& f) {
             write_bbt(f, g, 1023, "1tbB", {});
             f.page(1023, 3)[2048] = 0x00;
             write_bbt(f, g, 1022, "Bbt0", codes);
             write_bbt(f, g, 1021, "1tbB", codes);
         },
         1022, 1021, 1022, true},
        {"a marked block below the start is searched like any other",
         [&](SparseFlash& f) {
             write_bbt(f, g, 1023, "Bbt0", codes);
             write_bbt(f, g, 1022, "1tbB", {});
             f.page(1022, 1)[2048] = 0x00;
             write_bbt(f, g, 1021, "1tbB", codes);
         },
         1023, 1022, 1023, false},
        {"the window ends 128 blocks down",
         [&](SparseFlash& f) {
             write_bbt(f, g, 1023 - 127, "Bbt0", codes);
             write_bbt(f, g, 1023 - 128, "1tbB", codes);
         },
         1023 - 127, -1, 1023 - 127, false},
        {"the window starts below marked blocks",
         [&](SparseFlash& f) {
             for (uint32_t b = 1023; b > 1013; --b)
                 f.page(b, 0)[2048] = 0x00;
             write_bbt(f, g, 1013 - 128, "Bbt0", codes);
             write_bbt(f, g, 1013 - 127, "1tbB", codes);
         },
         -1, 1013 - 127, 1013 - 127, false},
        {"a main copy that does not read gives way to the mirror",
         [&](SparseFlash& f) {
             write_bbt(f, g, 1023, "Bbt0", codes);
             f.page(1023, 0)[0] ^= 0x20;
             write_bbt(f, g, 1022, "1tbB", codes);
         },
         -1, 1022, 1022, false},
        {"a flipped code bit still reads",
         [&](SparseFlash& f) {
             write_bbt(f, g, 1023, "Bbt0", codes);
             f.page(1023, 0)[2048 + 8] ^= 0x01;
             write_bbt(f, g, 1022, "1tbB", codes);
         },
         1023, 1022, 1023, true},
        {"neither copy reads",
         [&](SparseFlash& f) {
             write_bbt(f, g, 1023, "Bbt0", codes);
             f.page(1023, 0)[2048 + 8] ^= 0x03;
             write_bbt(f, g, 1022, "1tbB", codes);
             f.page(1022, 0)[300] ^= 0x01;
         },
         -1, -1, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SparseFlash f(g);
        c.flash(f);
        host::FlashReader r(g, f);
        const auto main_bbt = r.bad_block_table(false), mirror = r.bad_block_table(true);
        EXPECT_EQ(main_bbt ? int(main_bbt->block) : -1, c.main_block);
        EXPECT_EQ(mirror ? int(mirror->block) : -1, c.mirror_block);
        const auto in_use = r.table_in_use();
        EXPECT_EQ(in_use ? int(in_use->block) : -1, c.in_use);
        if (in_use) {
            EXPECT_EQ(in_use->states[1000], host::BlockState::worn);
        }
        const auto j = host::flash_json(r)["bad_block_tables"];
        EXPECT_EQ(j["main"].is_null() ? -1 : j["main"]["block"].get<int>(), c.main_block);
        EXPECT_EQ(j["copies_agree"], c.agree);
    }
}

// A partition table whose entry 2 names the block it lies in.
std::vector<uint8_t> part_table_of(uint32_t block)
{
    std::vector<uint8_t> t(4096, 0);
    le32(t, 28 * 2 + 0, 0x1000 + block);
    le32(t, 28 * 2 + 24, 0x8732dfe6);
    le32(t, 0x88a, 0x8732dfe6);
    return t;
}

// Both records in a block of the table partition.
void put_records(Flash& f, uint32_t block)
{
    f.record(block, 0, part_table_of(block));
    f.record(block, 8, meta_record(1, 16));
}

// Both table copies, with the codes given, in the last two blocks.
void put_tables(Flash& f, const std::map<uint32_t, unsigned>& codes)
{
    std::vector<uint8_t> bbt(512, 0xff);
    for (const auto& [b, code] : codes)
        bbt[b / 4] &= uint8_t(~(code << (2 * (b % 4))));
    for (uint32_t b : {63u, 62u}) {
        f.record(b, 0, bbt);
        std::memcpy(f.spare(b, 0) + 1, b == 63 ? "Bbt0" : "1tbB", 4);
    }
}

// Which block's records the programmer reads: the first block of the table
// partition (1 to 16 here) that the table in use (else the markers) calls
// good and whose pages read, the meta record's pages and the table's each
// on their own; whatever the block holds.
TEST(FlashReaderTest, RecordsComeFromTheBlockTheProgrammersReaderTakes)
{
    const struct {
        const char* name;
        std::function<void(Flash&)> flash;
        int meta_block, table_block;  // -1: none
        bool crc_ok = true;
        bool ecc = true;
    } cases[] = {
        {"the first block", [](Flash& f) { put_records(f, 1); }, 1, 1},
        {"a stale pair in a block the table calls worn",
         [](Flash& f) {
             put_records(f, 1);
             put_records(f, 2);
             put_tables(f, {{1, 1}});
         },
         2, 2},
        {"without a table the markers decide",
         [](Flash& f) {
             put_records(f, 1);
             put_records(f, 2);
             f.spare(1, 1)[5] = 0x00;
         },
         2, 2},
        {"the table outranks a set marker",
         [](Flash& f) {
             put_records(f, 1);
             put_records(f, 2);
             f.spare(1, 3)[5] = 0x00;
             put_tables(f, {});
         },
         1, 1},
        {"a main copy that does not read leaves it to the mirror",
         [](Flash& f) {
             put_records(f, 1);
             put_records(f, 2);
             put_tables(f, {});
             std::vector<uint8_t> bbt(512, 0xff);
             bbt[0] = uint8_t(~(3 << 2));
             f.record(62, 0, bbt);  // the mirror calls block 1 bad
             f.page(63, 0)[40] ^= 0x08;
         },
         2, 2},
        {"a meta page that does not read",
         [](Flash& f) {
             put_records(f, 1);
             put_records(f, 2);
             f.page(1, 9)[7] ^= 0x40;
         },
         2, 1},
        {"a table page that does not read",
         [](Flash& f) {
             put_records(f, 1);
             put_records(f, 2);
             f.page(1, 5)[511] ^= 0x01;
         },
         1, 2},
        {"no meta record: the table all the same",
         [](Flash& f) {
             put_records(f, 1);
             f.page(1, 8)[0] ^= 0x01;
         },
         -1, 1},
        {"one flipped code bit reads",
         [](Flash& f) {
             put_records(f, 1);
             f.spare(1, 8)[6] ^= 0x10;
             f.spare(1, 0)[8] ^= 0x01;
         },
         1, 1},
        {"two flipped code bits of a page do not",
         [](Flash& f) {
             put_records(f, 1);
             put_records(f, 2);
             f.spare(1, 8)[6] ^= 0x11;
         },
         2, 1},
        {"a part without the controller's ECC reads pages unchecked",
         [](Flash& f) {
             put_records(f, 1);
             f.page(1, 10)[7] ^= 0x40;  // behind the part under the CRC
             f.page(1, 5)[511] ^= 0x01;
         },
         1, 1, true, false},
        {"an erased first block hides the records behind it", [](Flash& f) { put_records(f, 2); }, -1, -1},
        {"no record past the range",
         [](Flash& f) {
             std::map<uint32_t, unsigned> bad;
             for (uint32_t b = 1; b <= 16; ++b)
                 bad[b] = 3;
             put_tables(f, bad);
             f.record(17, 0, part_table_of(17));
             f.record(17, 8, meta_record(17, 1));
         },
         -1, -1},
        {"a record with a wrong CRC is the one read",
         [](Flash& f) {
             put_records(f, 2);
             auto meta = meta_record(1, 16);
             meta[0x223] ^= 0x80;
             f.record(1, 0, part_table_of(1));
             f.record(1, 8, meta);
         },
         1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::NandGeometry g = kSmall;
        g.ecc = c.ecc;
        Flash f(g);
        c.flash(f);
        host::MemorySource src(f.bytes, g);
        host::FlashReader r(g, src);
        const auto meta = r.meta();
        EXPECT_EQ(meta ? int(meta->block) : -1, c.meta_block);
        if (meta) {
            EXPECT_EQ(meta->crc_ok, c.crc_ok);
        }
        const auto table = r.find_part_table();
        ASSERT_EQ(table ? int(table->block) : -1, c.table_block);
        if (table) {
            EXPECT_EQ(table->entries[2].crc32, 0x1000u + table->block);
        }
        // The summary shows the same two records.
        const auto j = host::flash_json(r);
        EXPECT_EQ(j["meta"].is_null() ? -1 : j["meta"]["block"].get<int>(), c.meta_block);
        EXPECT_EQ(j["partition_table"].is_null() ? -1 : j["partition_table"]["block"].get<int>(), c.table_block);
        if (table) {
            EXPECT_EQ(j["partition_table"]["located_by"],
                      c.meta_block == c.table_block ? "meta record" : "device-area magic");
        }
    }
}

TEST(FlashReaderTest, TheTablePartitionLiesBehindTheBootStrapsByTheCompiledSizes)
{
    const struct {
        host::NandGeometry g;
        uint32_t first, count;
    } cases[] = {
        {{2048, 64, 64, 1024, 1}, 1, 2},  // 128 KB blocks
        {{512, 16, 32, 4096, 1}, 1, 16},  // 16 KB blocks
        {{512, 16, 32, 8, 1}, 1, 7},      // cut at the device end
        {{4, 16, 4, 64, 2}, 0, 0},        // the boot-strap alone takes more than the device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.g.main_size) + "-byte pages, " + std::to_string(c.g.blocks_per_chip) + " blocks");
        SparseFlash f(c.g);
        host::FlashReader r(c.g, f);
        EXPECT_EQ(r.ptb_range().first, c.first);
        EXPECT_EQ(r.ptb_range().count, c.count);
    }
}

TEST(FlashReaderTest, ArbitraryDumpsDecodeToAReportNotACrash)
{
    // Noise, noise with planted signatures and magics, and records whose
    // ranges and texts point anywhere: the summary stays bounded and valid.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        Flash f(kSmall);
        f.bytes = noise(kSmall.device_bytes() - (seed % 2) * 528 * 7, seed);  // odd seeds: a short dump
        if (seed >= 3) {
            for (uint32_t b : {63u, 62u}) {
                std::memcpy(f.spare(b, 0) + 1, b == 63 ? "Bbt0" : "1tbB", 4);
            }
            auto meta = noise(2048, seed);
            le32(meta, 16 * 1, 0);               // ptb from block 0
            le32(meta, 16 * 1 + 4, 0xffffffff);  // over the whole device and beyond
            le32(meta, 0x140, 0x33219fbd);
            le32(meta, 0x224, host::crc32_ieee(meta.data(), 0x224));
            f.record(seed, 8, meta);
            for (uint32_t p = 0; p < 4; ++p)
                f.spare(seed, p)[5] = 0xff;  // a usable block, behind blocks noise calls bad or fails to read
        }
        host::MemorySource src(f.bytes, kSmall);
        host::FlashReader r(kSmall, src);
        const nlohmann::json j = host::flash_json(r);
        EXPECT_FALSE(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).empty());
        EXPECT_EQ(j["meta"].is_null() ? 0u : j["meta"]["block"].get<uint32_t>(), seed < 3 ? 0u : seed);
        EXPECT_LE(r.partition_data(0, 0xffffffff, 3 * 512 * 32).size(), 3u * 512 * 32);
    }
}

TEST(NandDumpTest, DumpIsPagesMainThenSpareChipAfterChipAndRoundTrips)
{
    sim::BoardConfig config;
    config.nand.chip = "k9f2808";  // 16 MB, 512-byte pages
    const std::string first = temp_path("first.nand");
    host::NandGeometry g;
    {
        sim::Board board(config);
        g = host::geometry_of(board.flash_io);
        std::vector<uint8_t> raw(g.raw_page());
        for (uint32_t page : {0u, 1u, 32u * 1023 + 31}) {
            raw = noise(raw.size(), page);
            board.flash_io.chip(0).store_page(page, raw.data());
        }
        std::string error;
        ASSERT_TRUE(host::write_nand_dump(board, first, error)) << error;
        EXPECT_EQ(std::filesystem::file_size(first), g.device_bytes());
        std::ifstream in(first, std::ios::binary);
        std::vector<uint8_t> got(g.raw_page());
        for (uint32_t page : {0u, 1u, 2u, 32u * 1023 + 31}) {
            in.seekg(std::streamoff(page) * g.raw_page());
            in.read(reinterpret_cast<char*>(got.data()), std::streamsize(got.size()));
            EXPECT_EQ(got, page == 2 ? std::vector<uint8_t>(g.raw_page(), 0xff) : noise(g.raw_page(), page)) << page;
        }
    }
    // A board started from that dump dumps the same bytes.
    config.nand.initial_dump = first;
    const std::string second = temp_path("second.nand");
    {
        sim::Board board(config);
        EXPECT_THAT(board.errors(), ::testing::IsEmpty());
        std::string error;
        ASSERT_TRUE(host::write_nand_dump(board, second, error)) << error;
    }
    EXPECT_EQ(read_file(first), read_file(second));
    std::string error;
    EXPECT_FALSE(host::DumpFileSource::open(first, host::NandGeometry{2048, 64, 64, 64, 1}, error));
    EXPECT_THAT(error, ::testing::HasSubstr("is not a dump of this device"));
    EXPECT_FALSE(host::write_nand_dump(sim::Board(config), "/nonexistent/dir/x.nand", error));
}

// The summary's copies agree only when both copies are there with the same
// version and the same state for every block.
TEST(FlashReaderTest, TheSummarysTableCopiesAgreeOnlyInVersionAndStates)
{
    const host::NandGeometry g = kSmall;
    const std::map<uint32_t, unsigned> codes = {{5, 3}, {9, 1}};
    const struct {
        const char* name;
        int main_version, mirror_version;  // -1: no such copy
        std::map<uint32_t, unsigned> mirror_codes;
        bool agree;
    } cases[] = {
        {"same", 3, 3, codes, true},
        {"versions 1 and 9", 1, 9, codes, false},
        {"a block differs", 3, 3, {{5, 3}, {9, 3}}, false},
        {"no mirror", 3, -1, codes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SparseFlash f(g);
        write_bbt(f, g, 63, "Bbt0", codes);
        f.page(63, 0)[g.main_size + 13] = uint8_t(c.main_version);
        if (c.mirror_version >= 0) {
            write_bbt(f, g, 62, "1tbB", c.mirror_codes);
            f.page(62, 0)[g.main_size + 13] = uint8_t(c.mirror_version);
        }
        host::FlashReader r(g, f);
        const auto tables = host::flash_json(r)["bad_block_tables"];
        EXPECT_EQ(tables["copies_agree"], c.agree);
        EXPECT_EQ(tables["main"]["version"], c.main_version);
    }
}

}  // namespace
