#include "host/flash_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "host/crc32.h"
#include "sim/flash_io.h"
#include "host/pack.h"

namespace host {

namespace {

constexpr uint8_t kBbtPattern[4] = {'B', 'b', 't', '0'};
constexpr uint8_t kMirrorPattern[4] = {'1', 't', 'b', 'B'};
constexpr uint32_t kBbtPatternOffset = 1;
constexpr uint32_t kBbtVersionOffset = 13;
constexpr uint32_t kBbtMaxBlocks = 8192;  // 2048 bytes of two-bit entries

// The spare's free ranges {offset, length}, which carry user bytes in
// this order.
struct FreeRange {
    uint32_t offset, length;
};
constexpr FreeRange kFree512[] = {{0, 5}, {11, 5}};
constexpr FreeRange kFree2048[] = {{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}};

constexpr uint32_t kTableBytes = 4096;
constexpr uint32_t kMetaBytes = 2048;
constexpr uint32_t kMetaMagicOffset = 0x140;
constexpr uint32_t kMetaDevOffset = 0x144;
constexpr uint32_t kMetaCrcOffset = 0x224;
constexpr uint32_t kDevInfo = 0x380;
constexpr uint32_t kDevMagic = 0x88a;

std::string text_field(const uint8_t* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace

NandGeometry geometry_of(const sim::FlashIo& flash)
{
    const sim::ChipModelSpec& p = flash.part();
    return NandGeometry{p.main_size, p.spare_size, p.pages_per_block, p.blocks_per_chip, flash.chip_count()};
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
    if (page_index >= pages_) {
        std::memset(out, 0xff, n);  // behind a short dump: erased
        return page_index < g_.device_bytes() / n;
    }
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(page_index * n));
    in_.read(reinterpret_cast<char*>(out), n);
    return static_cast<uint32_t>(in_.gcount()) == n;
}

bool MemorySource::read(uint64_t page_index, uint8_t* out)
{
    const uint32_t n = g_.raw_page();
    const uint64_t at = page_index * n;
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
    if (block >= g_.blocks() || page >= g_.pages_per_block ||
        !src_.read(uint64_t(block) * g_.pages_per_block + page, out.data())) {
        std::fill(out.begin(), out.end(), 0xff);
        ok_ = false;
    }
    return out;
}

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

BlockState FlashReader::block_state(uint32_t block)
{
    const uint32_t m = marker_offset();
    for (uint32_t page = 0; page < 4 && page < g_.pages_per_block; ++page)
        if (spare(block, page)[m] != 0xff)
            return page < 2 ? BlockState::factory_bad : BlockState::worn;
    return BlockState::good;
}

std::optional<BbtCopy> FlashReader::bad_block_table(bool mirror)
{
    const uint8_t* pattern = mirror ? kMirrorPattern : kBbtPattern;
    for (uint32_t b = g_.blocks_per_chip; b-- > 0;) {
        const std::vector<uint8_t> s = spare(b, 0);
        if (std::memcmp(s.data() + kBbtPatternOffset, pattern, 4) != 0)
            continue;
        BbtCopy copy;
        copy.block = b;
        copy.version = s[kBbtVersionOffset];
        // Two bits per block, stored inverted: 11 good, 10 and 01 worn,
        // 00 factory bad. The table runs on from page 0 over as many pages
        // as it needs (a 512-byte page holds 2048 blocks), up to the 8192
        // blocks a table holds, within the block.
        const uint64_t per_page = uint64_t(g_.main_size) * 4;
        const uint64_t covered = std::min<uint64_t>({g_.blocks_per_chip, kBbtMaxBlocks, per_page * g_.pages_per_block});
        std::vector<uint8_t> m;
        for (uint64_t k = 0; k < covered; ++k) {
            if (k % per_page == 0)
                m = main(b, static_cast<uint32_t>(k / per_page));
            const uint64_t byte = k % per_page / 4;
            const unsigned code = (~m[byte] >> (2 * (k % 4))) & 3;
            copy.states.push_back(code == 0   ? BlockState::good
                                  : code == 3 ? BlockState::factory_bad
                                              : BlockState::worn);
        }
        return copy;
    }
    return std::nullopt;
}

std::optional<MetaRecord> FlashReader::meta()
{
    const uint32_t first_page = kTableBytes / g_.main_size;
    const uint32_t pages = (kMetaBytes + g_.main_size - 1) / g_.main_size;
    if (first_page + pages > g_.pages_per_block)
        return std::nullopt;
    std::vector<uint8_t> rec;
    for (uint32_t b = 0; b < g_.blocks(); ++b) {
        // Cheap test first: the magic's page.
        const uint32_t magic_page = first_page + kMetaMagicOffset / g_.main_size;
        const std::vector<uint8_t> mp = main(b, magic_page);
        if (get_le32(mp.data() + kMetaMagicOffset % g_.main_size) != kMetaMagic)
            continue;
        rec.clear();
        for (uint32_t p = 0; p < pages; ++p) {
            const std::vector<uint8_t> m = main(b, first_page + p);
            rec.insert(rec.end(), m.begin(), m.end());
        }
        MetaRecord meta;
        meta.block = b;
        meta.magic = get_le32(rec.data() + kMetaMagicOffset);
        meta.crc32 = get_le32(rec.data() + kMetaCrcOffset);
        meta.crc_ok = crc32_ieee(rec.data(), kMetaCrcOffset) == meta.crc32;
        for (int i = 0; i < 20; ++i) {
            const uint8_t* e = rec.data() + 16 * i;
            meta.parts[i].first_block = get_le32(e);
            meta.parts[i].blocks = get_le32(e + 4);
            meta.parts[i].name = text_field(e + 8, 8);
            meta.parts[i].device = get_le32(rec.data() + kMetaDevOffset + 4 * i);
        }
        const MetaEntry& ptb = meta.parts[kPtbId];
        if (!meta.crc_ok || b < ptb.first_block || b - ptb.first_block >= ptb.blocks)
            continue;
        return meta;
    }
    return std::nullopt;
}

std::optional<PartTable> FlashReader::part_table(uint32_t block)
{
    std::vector<uint8_t> t;
    for (uint32_t p = 0; p < kTableBytes / g_.main_size; ++p) {
        const std::vector<uint8_t> m = main(block, p);
        t.insert(t.end(), m.begin(), m.end());
    }
    if (t.size() != kTableBytes)
        return std::nullopt;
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

std::optional<PartTable> FlashReader::find_part_table()
{
    if (g_.main_size == 0 || kTableBytes % g_.main_size != 0 || kTableBytes / g_.main_size > g_.pages_per_block)
        return std::nullopt;
    // Cheap test first: the device-area magic, when it lies in one page.
    const uint32_t page = kDevMagic / g_.main_size, at = kDevMagic % g_.main_size;
    for (uint32_t b = 0; b < g_.blocks(); ++b) {
        if (at + 4 <= g_.main_size && get_le32(main(b, page).data() + at) != kPtbMagic)
            continue;
        auto table = part_table(b);
        if (table && table->dev_magic == kPtbMagic)
            return table;
    }
    return std::nullopt;
}

std::vector<uint8_t> FlashReader::partition_data(uint32_t first_block, uint32_t blocks, uint32_t len)
{
    std::vector<uint8_t> out;
    for (uint32_t b = first_block; b < g_.blocks() && b - first_block < blocks && out.size() < len; ++b) {
        if (block_state(b) != BlockState::good)
            continue;
        for (uint32_t p = 0; p < g_.pages_per_block && out.size() < len; ++p) {
            const std::vector<uint8_t> m = main(b, p);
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
