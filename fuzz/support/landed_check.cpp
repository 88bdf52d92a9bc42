/*
 * Tests what a programming pass reports, first against its own result words, then against the
 * bytes in the board's chips. check_result_record works on the record alone: image slots, media
 * partitions, then the fail mask. check_programmed builds a reader over the board's flash, fetches
 * the meta record and partition table once, and passes an image to check_entry for its table entry
 * and to check_plain_data or check_spare_data for its payload. The first mismatch ends the process
 * through fail_for, so later steps may rely on earlier ones.
 */
#include "landed_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "firmware_run.h"
#include "host/flash_reader.h"
#include "host/pack.h"

namespace {

constexpr int kFirstMedia = 15;
constexpr int kRecordParts = 20;
constexpr int kAdd = 13;
constexpr uint32_t kFailMaskCode = 6;  // program image failed
constexpr uint32_t kNoSpaceCode = 11;

// The result word of a media partition that does not fit: its compiled
// size with the "no space" code; stg2 and stg never get one.
uint32_t no_space_word(int id)
{
    // The code sits in bits 24-31 and the size below it, so id 18 gives 0x0b040000. Any other id
    // gives 0, which makes the caller's test refuse a nonzero word for it.
    switch (id) {
    case 15:
        return kNoSpaceCode << 24 | 0x600000u;
    case 18:
        return kNoSpaceCode << 24 | 0x40000u;
    case 19:
        return kNoSpaceCode << 24 | 0x80000u;
    default:
        return 0;
    }
}

[[noreturn]] void fail_for(int id, const char* what)
{
    std::fprintf(stderr, "fuzz: partition %d\n", id);
    fuzz_fail(what);
}

uint32_t header_word(const uint8_t* image, uint32_t offset)
{
    return host::get_le32(image + offset);
}

void check_entry(const host::PartTable& table, int id, const uint8_t* image)
{
    const host::TableEntry& e = table.entries[id];
    // want and got must list the fields in the same order, since they are compared pairwise.
    const uint32_t want[] = {header_word(image, host::kHdrCrc),     header_word(image, host::kHdrVerNum),
                             header_word(image, host::kHdrVerDate), header_word(image, host::kHdrImgLen),
                             header_word(image, host::kHdrMemAddr), header_word(image, host::kHdrFlag)};
    const uint32_t got[] = {e.crc32, e.ver_num, e.ver_date, e.img_len, e.mem_addr, e.flag};
    if (!std::equal(std::begin(want), std::end(want), std::begin(got)) || e.magic != host::kPtbMagic)
        fail_for(id, "the partition-table entry of a programmed image is not its header");
}

// Bytes of the payload from at on, 0xff past its end.
uint8_t payload_byte(const uint8_t* payload, uint32_t len, uint64_t at)
{
    return at < len ? payload[at] : uint8_t(0xff);
}

void check_plain_data(host::FlashReader& reader, const host::MetaEntry& range, int id, const uint8_t* payload,
                      uint32_t len)
{
    const host::NandGeometry& g = reader.geometry();
    // The expected length is rounded up to whole blocks because the padding is compared too: with
    // 16384-byte blocks (512 x 32), a 20000-byte payload means 32768 bytes.
    const uint64_t block_bytes = uint64_t(g.main_size) * g.pages_per_block;
    // A payload of 0 bytes still takes one page of 0xff.
    const uint64_t want_len = (std::max<uint64_t>(len, 1) + block_bytes - 1) / block_bytes * block_bytes;
    const std::vector<uint8_t> got =
        reader.partition_data(range.first_block, range.blocks, static_cast<uint32_t>(want_len));
    // A short read has to be caught here, before the loop indexes got up to want_len.
    if (got.size() != want_len)
        fail_for(id, "a programmed image does not fit the blocks its partition holds");
    for (uint64_t i = 0; i < want_len; i++) {
        if (got[i] != payload_byte(payload, len, i))
            fail_for(id, "a programmed partition does not hold the payload padded with 0xff");
    }
}

// A spare-data payload comes in strides of a page's main bytes and its
// spare bytes, of which the spare's free ranges take the first ones.
void check_spare_data(host::FlashReader& reader, const host::MetaEntry& range, int id, const uint8_t* payload,
                      uint32_t len)
{
    const host::NandGeometry& g = reader.geometry();
    const uint32_t stride = g.main_size + g.spare_size;
    const uint32_t user = reader.spare_user_bytes();
    // Pages are rounded up twice, first to hold the payload, then to fill the block: at a stride
    // of 2112, 2113 bytes need 2 pages and so 64 in a 64-page block.
    const uint64_t data_pages = std::max<uint64_t>((uint64_t(len) + stride - 1) / stride, 1);
    const uint64_t pages = (data_pages + g.pages_per_block - 1) / g.pages_per_block * g.pages_per_block;
    const std::vector<uint8_t> got =
        reader.partition_pages_with_spare(range.first_block, range.blocks, static_cast<uint32_t>(pages));
    const uint32_t per_page = g.main_size + user;
    if (got.size() != pages * per_page)
        fail_for(id, "a programmed spare-data image does not fit the blocks its partition holds");
    for (uint64_t p = 0; p < pages; p++) {
        for (uint32_t i = 0; i < per_page; i++) {
            // The payload advances by the full stride but got by per_page, so payload spare bytes
            // past the first user ones are not compared. At a stride of 2112, byte 0 of page 1 is
            // matched with payload byte 2112.
            if (got[p * per_page + i] != payload_byte(payload, len, p * stride + i))
                fail_for(id, "a programmed partition does not hold the spare-data payload padded with 0xff");
        }
    }
}

}  // namespace

void check_result_record(const host::ResultRecord& record, const host::LoadedImages& loaded)
{
    for (int id = 0; id < host::kImagePartitions; id++) {
        const uint32_t word = record.part_result(id);
        // An absent image needs the whole word to be 0; a present one is compared in the low 24
        // bits, since the top byte holds its code.
        if (!loaded.present[id] ? word != 0 : (word & 0xffffffu) != (loaded.embedded_length[id] & 0xffffffu))
            fail_for(id, "an image slot's result word does not carry its embedded length");
    }
    for (int id = kFirstMedia; id < kRecordParts; id++) {
        const uint32_t word = record.part_result(id);
        if (word != 0 && word != no_space_word(id))
            fail_for(id, "a media partition's result word is neither 0 nor its no-space word");
    }
    // The loop covers the full 32 bits, so a bit set for an absent image or for an id past the
    // image slots fails as well.
    for (int id = 0; id < 32; id++) {
        const bool failed =
            id < host::kImagePartitions && loaded.present[id] && record.part_result(id) >> 24 == kFailMaskCode;
        if (((record.fail_mask() >> id) & 1u) != (failed ? 1u : 0u))
            fail_for(id, "the fail mask does not match the result codes");
    }
}

void check_programmed(const sim::Board& board, const std::vector<PassImage>& images)
{
    host::BoardSource source(board.flash_io);
    host::FlashReader reader(host::geometry_of(board.flash_io), source);
    std::optional<host::MetaRecord> meta;
    std::optional<host::PartTable> table;
    for (const PassImage& x : images) {
        if (!x.programmed)
            continue;
        if (x.id >= kAdd) {
            // Erased again by an image whose flag asks for it, at or behind this one.
            const bool erased = std::any_of(images.begin(), images.end(), [&x](const PassImage& y) {
                // Equal ids count too, so an image that carries the flag itself is skipped. The
                // null test must precede the header read.
                return y.id >= x.id && y.image && (header_word(y.image, host::kHdrFlag) & host::kFlagEraseAddAdc);
            });
            if (erased)
                continue;
        }
        // Read at the first image that needs it: a pass that programmed nothing may leave no meta
        // record.
        if (!meta) {
            meta = reader.meta();
            if (!meta)
                fail_for(x.id, "an image is reported programmed, but no meta record reads back");
            table = reader.part_table(meta->block);
            if (!table)
                fail_for(x.id, "an image is reported programmed, but no partition table reads back");
        }
        check_entry(*table, x.id, x.image);
        const uint32_t len = header_word(x.image, host::kHdrImgLen);
        const uint8_t* payload = x.image + host::kImageHeaderSize;
        const host::MetaEntry& range = meta->parts[x.id];
        // The boot-strap's loop has no spare-data mode.
        if (x.id != host::kBstId && (header_word(x.image, host::kHdrFlag) & host::kFlagSpareData))
            check_spare_data(reader, range, x.id, payload, len);
        else
            check_plain_data(reader, range, x.id, payload, len);
    }
}
