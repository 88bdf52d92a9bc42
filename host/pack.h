// `flashkiln pack`: the packed program file that a user loads. The
// programmer's ARM image as linked, zeros up to the image area at offset
// 0x100000, then one embedded image per partition (a 256-byte header and
// the payload, each on a 32-byte boundary, in partition-id order), and the
// image table inside the program patched with every image's begin and end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Offsets from the load address 0xc0100000.
constexpr uint32_t kImageAreaOffset = 0x100000u;
constexpr uint32_t kImageAreaEnd = 0x1900000u;  // the result record at 0xc1a00000
constexpr uint32_t kImageAlign = 32;

constexpr uint32_t kImageHeaderSize = 256;
constexpr uint32_t kImageMagic = 0xa324eb90u;
constexpr uint32_t kTableMagic = 0x33219fbdu;
constexpr uint32_t kTableSize = 0x624u;  // without the model name behind it
constexpr uint32_t kTableMagicOffset = 0x100u;
constexpr uint32_t kTableSizesOffset = 0x104u;
constexpr uint32_t kTableCmdlineOffset = 0x224u;
constexpr int kImagePartitions = 15;  // ids 0..14 carry images
constexpr int kNamedPartitions = 21;  // ids 0..20 have names
constexpr int kBstId = 0;
constexpr int kPtbId = 1;
constexpr uint32_t kBstMaxLength = 2048;

// Header word offsets.
constexpr uint32_t kHdrCrc = 0x00, kHdrVerNum = 0x04, kHdrVerDate = 0x08, kHdrImgLen = 0x0c, kHdrMemAddr = 0x10,
                   kHdrFlag = 0x14, kHdrMagic = 0x18, kHdrBstVariants = 0x1c, kHdrBstCrc0 = 0x20, kHdrBstLen0 = 0x24;
// Flag bits with a meaning to the programmer.
constexpr uint32_t kFlagSpareData = 1u << 3;    // the payload carries each page's spare bytes
constexpr uint32_t kFlagEraseAddAdc = 1u << 4;  // erase add and adc after this image

// Partition names by id ("bst" .. "all"), and the id of a name.
std::string_view partition_name(int id);
std::optional<int> partition_id(std::string_view name);

uint32_t get_le32(const uint8_t* p);
void put_le32(uint8_t* p, uint32_t v);

// version: major in bits 16-31, minor in bits 0-15; date: year, month, day.
constexpr uint32_t header_version(uint32_t major, uint32_t minor)
{
    return major << 16 | (minor & 0xffff);
}
constexpr uint32_t header_date(uint32_t year, uint32_t month, uint32_t day)
{
    return year << 16 | (month & 0xff) << 8 | (day & 0xff);
}

struct HeaderFields {
    uint32_t ver_num = header_version(1, 0);
    uint32_t ver_date = 0;
    uint32_t mem_addr = 0;
    uint32_t flag = 0;
};

struct PackImage {
    int id = 0;
    // The payload; a boot-strap may carry several variants, variant 0
    // first, which are laid out back to back.
    std::vector<std::vector<uint8_t>> variants;
    HeaderFields fields;
};

// Writes the 256-byte header at h for the payload of len bytes behind it,
// whose variant 0 (of variants) is variant0_len bytes.
void write_header(uint8_t* h, int id, uint32_t len, size_t variants, uint32_t variant0_len, const HeaderFields& fields);

// One embedded image: header then payload.
std::vector<uint8_t> make_image(const PackImage& image);

// Offsets of every place in program that looks like the image table: a
// 4-aligned offset with the table magic, the compiled-in partition sizes
// behind it and the default command line at +0x224.
std::vector<size_t> find_image_tables(const uint8_t* program, size_t len);

// The table's begin/end/size words as they stand in bytes at offset.
struct ImageTable {
    uint32_t begin[32];
    uint32_t end[32];
    uint32_t size[32];
};
ImageTable read_image_table(const uint8_t* bytes, size_t offset);

// Why a program of size bytes cannot be packed (the images start at offset
// kImageAreaOffset behind it), or empty when it can.
std::string program_length_problem(uint64_t size);

// An image to pack, known by the sizes of its variants, so that a packed
// file can be laid out and checked before any payload is read.
struct ImagePlan {
    int id = 0;
    std::vector<uint64_t> variant_sizes;
    HeaderFields fields;
    // Set by plan_pack: offsets from the load address.
    uint32_t begin = 0;  // the header
    uint32_t end = 0;    // one past the payload
    uint32_t variant_offset(size_t v) const;
};

struct PackPlan {
    size_t table_offset = 0;
    size_t size = 0;                // of the packed file
    std::vector<ImagePlan> images;  // in partition-id order
    std::vector<std::string> warnings;
};

// Lays images (at most one per partition) out behind program. Nothing with
// a message in error when the program has not exactly one image table, is
// too long for the image area behind it, or the images do not fit below the
// result record. An image longer than its partition is packed with a
// warning: the programmer's refusal is worth running.
std::optional<PackPlan> plan_pack(const std::vector<uint8_t>& program, std::vector<ImagePlan> images,
                                  std::string& error);

// The packed file of plan as far as the program goes: the program with its
// image table filled in, and zeros from there to plan.size, into which the
// caller puts each payload (at variant_offset) before write_headers.
std::vector<uint8_t> packed_frame(const std::vector<uint8_t>& program, const PackPlan& plan);
void write_headers(std::vector<uint8_t>& packed, const PackPlan& plan);

struct Packed {
    std::vector<uint8_t> bytes;
    size_t table_offset = 0;
    std::vector<std::string> warnings;
};

// plan_pack, then the payloads in memory put in place.
std::optional<Packed> pack_program(const std::vector<uint8_t>& program, const std::vector<PackImage>& images,
                                   std::string& error);

}  // namespace host
