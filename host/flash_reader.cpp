/*
 * Turns raw NAND pages into bad block tables, partition tables, meta records and partition
 * contents. A page source delivers one page by its linear index, and FlashReader::raw is the
 * single gate through which the reader asks for pages, so its bounds check and its ok_ flag cover
 * the other methods. The record path runs from the table in use and the ptb range to the first
 * good block whose pages pass the ECC check, and only then to decoding. The partition copies go by
 * the block markers instead and take pages without an ECC check. Nothing read is cached, so each
 * call goes back to the source.
 */
#include "host/flash_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "host/crc32.h"
#include "host/page_ecc.h"
#include "sim/flash_io.h"
#include "host/pack.h"

namespace host {

namespace {

constexpr uint8_t kBbtPattern[4] = {'B', 'b', 't', '0'};
constexpr uint8_t kMirrorPattern[4] = {'1', 't', 'b', 'B'};
// The signature fills spare bytes 1 to 4, clear of the marker byte at 0 or 5. The version byte
// lies highest, so a spare longer than 13 bytes covers both fields, which is what the size guards
// test.
constexpr uint32_t kBbtPatternOffset = 1;
constexpr uint32_t kBbtVersionOffset = 13;
constexpr uint32_t kBbtBytes = 2048;  // two-bit entries: 8192 blocks at most
constexpr uint32_t kBbtSearchLimit = 128;

// The spare's free ranges {offset, length}, which carry user bytes in
// this order.
struct FreeRange {
    uint32_t offset, length;
};
// The ranges of each list add up to 10 and 40 bytes, the figures spare_user_bytes returns, so the
// two must change together. The last ranges end at bytes 16 and 64, which is the spare size a page
// of that kind must have.
constexpr FreeRange kFree512[] = {{0, 5}, {11, 5}};
constexpr FreeRange kFree2048[] = {{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}};

// The table partition's records: the table at byte 0 of the block, the
// meta record behind it. The programmer stages a record in its 16 KB
// scratch buffer, page by page.
constexpr uint32_t kTableBytes = 4096;
constexpr uint32_t kMetaOffset = 4096;
constexpr uint32_t kMetaBytes = 2048;
constexpr uint32_t kRecordStaging = 0x4000;
constexpr uint32_t kMetaMagicOffset = 0x140;
constexpr uint32_t kMetaDevOffset = 0x144;
constexpr uint32_t kMetaCrcOffset = 0x224;
constexpr uint32_t kDevInfo = 0x380;
constexpr uint32_t kDevMagic = 0x88a;

// Compiled-in sizes of the boot-strap and table partitions, which place
// the table partition.
constexpr uint64_t kBstPartitionBytes = 0x800;
constexpr uint64_t kPtbPartitionBytes = 0x40000;

// Ends at the first zero byte or after n bytes, so a field filled to its end needs no terminator.
std::string text_field(const uint8_t* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// Expects at least 0x88e bytes, the end of the device magic, and checks no magic itself. The 15
// entries of 28 bytes end at byte 420, well before the device area at 0x380.
PartTable decode_part_table(uint32_t block, const std::vector<uint8_t>& t)
{
    PartTable table;
    table.block = block;
    for (int i = 0; i < 15; ++i) {
        const uint8_t* e = t.data() + 28 * i;
        TableEntry& x = table.entries[i];
        x.crc32 = get_le32(e);
        x.ver_num = get_le32(e + 4);
        x.ver_date = get_le32(e + 8);
        x.img_len = get_le32(e + 12);
        x.mem_addr = get_le32(e + 16);
        x.flag = get_le32(e + 20);
        x.magic = get_le32(e + 24);
    }
    table.sn = text_field(t.data() + kDevInfo, 32);
    table.usbdl_mode = t[kDevInfo + 0x20];
    table.auto_boot = t[kDevInfo + 0x21];
    table.cmdline = text_field(t.data() + kDevInfo + 0x22, 1024);
    table.dev_magic = get_le32(t.data() + kDevMagic);
    return table;
}

}  // namespace

NandGeometry geometry_of(const sim::FlashIo& flash)
{
    const sim::ChipModelSpec& p = flash.part();
    // The programmer picks its record by ID, else by maker and device: the
    // one record without the controller's ECC takes every 0x2c 0xf1 part.
    const bool ecc = !(p.id[0] == 0x2c && p.id[1] == 0xf1);
    return NandGeometry{p.main_size, p.spare_size, p.pages_per_block, p.blocks_per_chip, flash.chip_count(), ecc};
}

std::unique_ptr<DumpFileSource> DumpFileSource::open(const std::string& path, const NandGeometry& g, std::string& error)
{
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = path + ": cannot read the dump";
        return nullptr;
    }
    if (size % g.raw_page() != 0 || size > g.device_bytes()) {
        error = path + ": " + std::to_string(size) + " bytes is not a dump of this device (whole pages of " +
                std::to_string(g.raw_page()) + " bytes, at most " + std::to_string(g.device_bytes()) + " bytes)";
        return nullptr;
    }
    std::unique_ptr<DumpFileSource> s(new DumpFileSource);
    s->in_.open(path, std::ios::binary);
    if (!s->in_) {
        error = path + ": cannot open the dump";
        return nullptr;
    }
    s->g_ = g;
    s->pages_ = size / g.raw_page();
    return s;
}

bool DumpFileSource::read(uint64_t page_index, uint8_t* out)
{
    const uint32_t n = g_.raw_page();
    // A page past the file's end still succeeds while it lies inside the device; only an index
    // beyond the device is a failure.
    if (page_index >= pages_) {
        std::memset(out, 0xff, n);  // behind a short dump: erased
        return page_index < g_.device_bytes() / n;
    }
    // An earlier short read leaves the stream in a failed state, in which seekg does nothing.
    // Without the clear, one bad page would make every later read fail.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(page_index * n));
    in_.read(reinterpret_cast<char*>(out), n);
    return static_cast<uint32_t>(in_.gcount()) == n;
}

bool MemorySource::read(uint64_t page_index, uint8_t* out)
{
    const uint32_t n = g_.raw_page();
    const uint64_t at = page_index * n;
    // A page that is only partly present counts as absent and reads wholly as 0xff.
    if (at + n > bytes_.size()) {
        std::memset(out, 0xff, n);
        return at + n <= g_.device_bytes();
    }
    std::memcpy(out, bytes_.data() + at, n);
    return true;
}

bool BoardSource::read(uint64_t page_index, uint8_t* out)
{
    const sim::ChipModelSpec& p = flash_.part();
    const uint64_t per_chip = uint64_t(p.pages_per_block) * p.blocks_per_chip;
    const uint32_t n = p.main_size + p.spare_size;
    if (page_index >= per_chip * flash_.chip_count())
        return false;
    // The linear index runs through the chips one after another. With 64 pages in each of 1024
    // blocks a chip has 65536 pages, so index 65541 is page 5 of chip 1. A null result stands for
    // a page with no stored bytes and reads as erased.
    const uint8_t* stored =
        flash_.chip(static_cast<unsigned>(page_index / per_chip)).stored(static_cast<uint32_t>(page_index % per_chip));
    if (stored)
        std::memcpy(out, stored, n);
    else
        std::memset(out, 0xff, n);
    return true;
}

const char* block_state_name(BlockState s)
{
    switch (s) {
    case BlockState::good:
        return "good";
    case BlockState::factory_bad:
        return "factory bad";
    case BlockState::worn:
        return "worn";
    }
    return "?";
}

std::vector<uint8_t> FlashReader::raw(uint32_t block, uint32_t page)
{
    std::vector<uint8_t> out(g_.raw_page(), 0xff);
    // The page number has to be checked as well as the block: a page past the block's end would
    // otherwise land silently in the next block. The product is taken in 64 bits so that it cannot
    // wrap.
    if (block >= g_.blocks() || page >= g_.pages_per_block ||
        !src_.read(uint64_t(block) * g_.pages_per_block + page, out.data())) {
        // The source may have written part of the page before it failed, so the buffer is filled
        // again. Nothing sets ok_ back to true, so one failure marks the reader for good.
        std::fill(out.begin(), out.end(), 0xff);
        ok_ = false;
    }
    return out;
}

// Takes the bytes as they are, without the ECC check that checked_main makes.
std::vector<uint8_t> FlashReader::main(uint32_t block, uint32_t page)
{
    std::vector<uint8_t> r = raw(block, page);
    r.resize(g_.main_size);
    return r;
}

std::vector<uint8_t> FlashReader::spare(uint32_t block, uint32_t page)
{
    std::vector<uint8_t> r = raw(block, page);
    return std::vector<uint8_t>(r.begin() + g_.main_size, r.end());
}

// Pages are tried in ascending order and the first set marker decides, so a block marked on both
// page 1 and page 2 is factory bad. An unreadable page comes back as 0xff and counts as unmarked;
// only ok() tells the difference.
BlockState FlashReader::block_state(uint32_t block)
{
    const uint32_t m = marker_offset();
    for (uint32_t page = 0; page < 4 && page < g_.pages_per_block; ++page)
        if (spare(block, page)[m] != 0xff)
            return page < 2 ? BlockState::factory_bad : BlockState::worn;
    return BlockState::good;
}

std::optional<std::vector<uint8_t>> FlashReader::checked_main(uint32_t block, uint32_t page)
{
    std::vector<uint8_t> r = raw(block, page);
    // The check needs the whole raw page, so it has to come before the resize that drops the
    // spare.
    if (g_.ecc && !ecc_read_ok(r.data(), g_.main_size))
        return std::nullopt;
    r.resize(g_.main_size);
    return r;
}

std::optional<uint32_t> FlashReader::find_bad_block_table(bool mirror)
{
    if (g_.blocks_per_chip == 0 || g_.spare_size <= kBbtVersionOffset)
        return std::nullopt;
    // The search starts below the blocks at the chip end whose markers are
    // set, and then passes over nothing: a marked block further down is
    // looked at like any other.
    uint32_t start = 0;
    // Tests the last block down to block 1. Block 0 is not tested, but is where start stays when
    // all the others are marked.
    for (uint32_t b = g_.blocks_per_chip; b-- > 1;) {
        if (block_state(b) == BlockState::good) {
            start = b;
            break;
        }
    }
    const uint8_t* pattern = mirror ? kMirrorPattern : kBbtPattern;
    // The second condition keeps start - i from wrapping below block 0. With 1024 blocks and only
    // block 1023 marked, start is 1022 and the search looks at blocks 1022 down to 895.
    for (uint32_t i = 0; i < kBbtSearchLimit && i <= start; ++i) {
        const std::vector<uint8_t> s = spare(start - i, 0);
        if (std::memcmp(s.data() + kBbtPatternOffset, pattern, 4) == 0)
            return start - i;
    }
    return std::nullopt;
}

std::optional<BbtCopy> FlashReader::bad_block_table_at(uint32_t block, bool mirror)
{
    if (g_.main_size == 0 || g_.spare_size <= kBbtVersionOffset)
        return std::nullopt;
    const std::vector<uint8_t> s = spare(block, 0);
    if (std::memcmp(s.data() + kBbtPatternOffset, mirror ? kMirrorPattern : kBbtPattern, 4) != 0)
        return std::nullopt;
    // Two bits per block, stored inverted: 11 good, 10 and 01 worn, 00
    // factory bad; four blocks a byte from page 0 on, over as many pages as
    // the first chip's blocks take (a 512-byte page holds 2048 blocks), up
    // to 8192 blocks. A table longer than its block, or than the
    // programmer's 2 KB table buffer, does not load.
    const uint32_t bytes = std::min(g_.blocks_per_chip / 4, kBbtBytes);
    // Rounds up to whole pages: 4096 blocks need 1024 bytes, which is two 512-byte pages or one of
    // 2048. A chip of fewer than four blocks gives 0 bytes and still reads one page.
    const uint32_t pages = std::max(1u, (bytes + g_.main_size - 1) / g_.main_size);
    // The limit applies to whole pages, not to the table's own bytes, so a page larger than 2048
    // bytes is refused even for a short table.
    if (pages > g_.pages_per_block || uint64_t(pages) * g_.main_size > kBbtBytes)
        return std::nullopt;
    std::vector<uint8_t> table;
    for (uint32_t p = 0; p < pages; ++p) {
        const auto m = checked_main(block, p);
        if (!m)
            return std::nullopt;
        table.insert(table.end(), m->begin(), m->end());
    }
    BbtCopy copy;
    copy.block = block;
    copy.version = s[kBbtVersionOffset];
    // Entries the table bytes do not hold (the last blocks of a chip whose
    // count is no multiple of four) keep the load's all-good start.
    for (uint32_t k = 0; k < std::min(g_.blocks_per_chip, kBbtBytes * 4); ++k) {
        // Block 5 sits in byte 1, two bits up. If that byte is 0xf3, its inverse shifted right by
        // two ends in binary 11, factory bad; 0xfb gives 01, worn. With 1026 blocks the table has
        // 256 bytes, so blocks 1024 and 1025 take code 0, good.
        const unsigned code = k / 4 < bytes ? (~table[k / 4] >> (2 * (k % 4))) & 3 : 0;
        copy.states.push_back(code == 0   ? BlockState::good
                              : code == 3 ? BlockState::factory_bad
                                          : BlockState::worn);
    }
    return copy;
}

// The search goes by the signature alone. When the block it finds does not load, the result is
// nothing and the search does not go on to lower blocks.
std::optional<BbtCopy> FlashReader::bad_block_table(bool mirror)
{
    const auto block = find_bad_block_table(mirror);
    return block ? bad_block_table_at(*block, mirror) : std::nullopt;
}

std::optional<BbtCopy> FlashReader::table_in_use()
{
    // The main copy wins whatever the versions; the mirror stands in for
    // a main copy that is missing or does not read.
    auto table = bad_block_table(false);
    return table ? table : bad_block_table(true);
}

BlockRange FlashReader::ptb_range() const
{
    // A range set by the caller is returned as given, without the cut at the device end;
    // ptb_record makes up for that with its own bound.
    if (ptb_range_)
        return *ptb_range_;
    const uint64_t block_bytes = uint64_t(g_.main_size) * g_.pages_per_block;
    if (block_bytes == 0)
        return {};
    // Both sizes round up to whole blocks. With blocks of 64 pages of 2048 bytes, the 2 KB
    // boot-strap takes one block and the 256 KB table partition two, so the range is blocks 1 and
    // 2.
    const uint64_t first = (kBstPartitionBytes + block_bytes - 1) / block_bytes;
    const uint64_t count = (kPtbPartitionBytes + block_bytes - 1) / block_bytes;
    const uint64_t total = g_.blocks();
    // Has to come before the subtraction below, which would wrap if first were past the end.
    if (first >= total)
        return {};
    return {static_cast<uint32_t>(first), static_cast<uint32_t>(std::min(count, total - first))};
}

std::optional<std::vector<uint8_t>> FlashReader::record_at(uint32_t block, uint32_t offset, uint32_t len)
{
    if (g_.main_size == 0 || g_.pages_per_block == 0)
        return std::nullopt;
    // With 2048-byte pages the table is pages 0 and 1 and the meta record page 2; with 512-byte
    // pages they are pages 0 to 7 and 8 to 11.
    const uint64_t first_page = offset / g_.main_size;
    const uint64_t pages = (uint64_t(len) + g_.main_size - 1) / g_.main_size;
    if (pages * g_.main_size > kRecordStaging || first_page + pages > g_.pages_per_block)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (uint64_t p = 0; p < pages; ++p) {
        const auto m = checked_main(block, static_cast<uint32_t>(first_page + p));
        if (!m)
            return std::nullopt;
        bytes.insert(bytes.end(), m->begin(), m->end());
    }
    // Drops what the last page holds beyond the record.
    bytes.resize(len);
    return bytes;
}

// The first good block whose pages read wins, whatever its bytes say; the magic is left to the
// callers, which do not try a further block. The table and the meta record are looked up
// separately, so they can come from different blocks.
std::optional<FlashReader::Record> FlashReader::ptb_record(uint32_t offset, uint32_t len)
{
    const BlockRange range = ptb_range();
    // Loaded once before the loop, since each call searches and reads the flash again.
    const auto table = table_in_use();
    for (uint32_t i = 0; i < range.count; ++i) {
        const uint32_t b = range.first + i;
        if (b >= g_.blocks())
            break;
        // With a table in use its answer counts, and it calls every block
        // past the first chip good; only good blocks hold the records.
        const BlockState state = !table                     ? block_state(b)
                                 : b < table->states.size() ? table->states[b]
                                                            : BlockState::good;
        if (state != BlockState::good)
            continue;
        if (auto bytes = record_at(b, offset, len))
            return Record{b, std::move(*bytes)};
    }
    return std::nullopt;
}

std::optional<MetaRecord> FlashReader::meta()
{
    const auto rec = ptb_record(kMetaOffset, kMetaBytes);
    if (!rec || get_le32(rec->bytes.data() + kMetaMagicOffset) != kMetaMagic)
        return std::nullopt;
    const uint8_t* m = rec->bytes.data();
    MetaRecord meta;
    meta.block = rec->block;
    meta.magic = kMetaMagic;
    meta.crc32 = get_le32(m + kMetaCrcOffset);
    // The CRC covers bytes 0 to 0x223 and stops right before the field that stores it.
    meta.crc_ok = crc32_ieee(m, kMetaCrcOffset) == meta.crc32;
    // The 20 entries of 16 bytes end at 0x140, where the magic begins; the device numbers lie
    // apart from them, four bytes each from 0x144.
    for (int i = 0; i < 20; ++i) {
        const uint8_t* e = m + 16 * i;
        meta.parts[i].first_block = get_le32(e);
        meta.parts[i].blocks = get_le32(e + 4);
        meta.parts[i].name = text_field(e + 8, 8);
        meta.parts[i].device = get_le32(m + kMetaDevOffset + 4 * i);
    }
    return meta;
}

// Checks no magic, so an erased or foreign block decodes too if its pages pass the ECC check. The
// caller can judge the result by dev_magic and the entries' valid().
std::optional<PartTable> FlashReader::part_table(uint32_t block)
{
    const auto t = record_at(block, 0, kTableBytes);
    if (!t)
        return std::nullopt;
    return decode_part_table(block, *t);
}

std::optional<PartTable> FlashReader::find_part_table()
{
    const auto rec = ptb_record(0, kTableBytes);
    if (!rec || get_le32(rec->bytes.data() + kDevMagic) != kPtbMagic)
        return std::nullopt;
    return decode_part_table(rec->block, rec->bytes);
}

std::vector<uint8_t> FlashReader::partition_data(uint32_t first_block, uint32_t blocks, uint32_t len)
{
    std::vector<uint8_t> out;
    // Skipped blocks use up the range: of four blocks with one marked, at most three give data.
    // Comparing b - first_block avoids the overflow that first_block + blocks could have.
    for (uint32_t b = first_block; b < g_.blocks() && b - first_block < blocks && out.size() < len; ++b) {
        if (block_state(b) != BlockState::good)
            continue;
        for (uint32_t p = 0; p < g_.pages_per_block && out.size() < len; ++p) {
            const std::vector<uint8_t> m = main(b, p);
            // The last page is cut to what is still wanted: for len 3000 and 2048-byte pages, the
            // second page gives 952 bytes.
            out.insert(out.end(), m.begin(), m.begin() + std::min<size_t>(m.size(), len - out.size()));
        }
    }
    return out;
}

uint32_t FlashReader::spare_user_bytes() const
{
    return g_.main_size == 512 ? 10 : g_.main_size == 2048 ? 40 : 0;
}

std::vector<uint8_t> FlashReader::partition_pages_with_spare(uint32_t first_block, uint32_t blocks, uint32_t pages)
{
    std::vector<uint8_t> out;
    uint32_t done = 0;
    for (uint32_t b = first_block; b < g_.blocks() && b - first_block < blocks && done < pages; ++b) {
        if (block_state(b) != BlockState::good)
            continue;
        // done counts copied pages only, so a skipped block costs none of the wanted pages. Each
        // page adds 522 bytes to the output for 512-byte pages and 2088 for 2048-byte pages.
        for (uint32_t p = 0; p < g_.pages_per_block && done < pages; ++p, ++done) {
            const std::vector<uint8_t> r = raw(b, p);
            out.insert(out.end(), r.begin(), r.begin() + g_.main_size);
            const uint8_t* spare = r.data() + g_.main_size;
            if (g_.main_size == 512) {
                for (const FreeRange& f : kFree512)
                    out.insert(out.end(), spare + f.offset, spare + f.offset + f.length);
            } else if (g_.main_size == 2048) {
                for (const FreeRange& f : kFree2048)
                    out.insert(out.end(), spare + f.offset, spare + f.offset + f.length);
            }
        }
    }
    return out;
}

}  // namespace host
