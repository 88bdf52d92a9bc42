#include "host/pack.h"

#include <algorithm>
#include <cstring>

#include "host/crc32.h"
#include "host/hex.h"

namespace host {

namespace {

constexpr std::string_view kNames[kNamedPartitions] = {"bst", "ptb", "bld",  "hal", "pba", "pri", "sec",
                                                       "bak", "rmd", "rom",  "dsp", "lnx", "swp", "add",
                                                       "adc", "raw", "stg2", "stg", "prf", "cal", "all"};

// What identifies the table: its first four compiled-in sizes and the
// default command line.
constexpr uint32_t kSignatureSizes[] = {0x800, 0x40000, 0x40000, 0x40000};
constexpr std::string_view kDefaultCmdline = "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full";

uint32_t align_up(uint32_t v, uint32_t a)
{
    return (v + a - 1) / a * a;
}

uint32_t payload_length(const PackImage& image)
{
    uint64_t n = 0;
    for (const auto& v : image.variants)
        n += v.size();
    return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

}  // namespace

std::string_view partition_name(int id)
{
    return id >= 0 && id < kNamedPartitions ? kNames[id] : "?";
}

std::optional<int> partition_id(std::string_view name)
{
    for (int i = 0; i < kNamedPartitions; ++i)
        if (kNames[i] == name)
            return i;
    return std::nullopt;
}

uint32_t get_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

std::vector<uint8_t> make_image(const PackImage& image)
{
    std::vector<uint8_t> out(kImageHeaderSize);
    for (const auto& v : image.variants)
        out.insert(out.end(), v.begin(), v.end());
    const uint32_t len = static_cast<uint32_t>(out.size() - kImageHeaderSize);
    uint8_t* h = out.data();
    put_le32(h + kHdrCrc, crc32_ieee(h + kImageHeaderSize, len));
    put_le32(h + kHdrVerNum, image.fields.ver_num);
    put_le32(h + kHdrVerDate, image.fields.ver_date);
    put_le32(h + kHdrImgLen, len);
    put_le32(h + kHdrMemAddr, image.fields.mem_addr);
    put_le32(h + kHdrFlag, image.fields.flag);
    put_le32(h + kHdrMagic, kImageMagic);
    if (image.id == kBstId && !image.variants.empty()) {
        // The programmer reduces a boot-strap longer than its partition to
        // variant 0, which these words describe.
        const auto& v0 = image.variants.front();
        put_le32(h + kHdrBstVariants, static_cast<uint32_t>(image.variants.size()));
        put_le32(h + kHdrBstCrc0, crc32_ieee(v0.data(), v0.size()));
        put_le32(h + kHdrBstLen0, static_cast<uint32_t>(v0.size()));
    }
    return out;
}

std::vector<size_t> find_image_tables(const uint8_t* program, size_t len)
{
    std::vector<size_t> found;
    const size_t need = kTableCmdlineOffset + kDefaultCmdline.size() + 1;
    // The magic word is looked for a block of words at a time with a loop
    // the compiler can vectorise (a packed file is tens of MB); a block
    // that holds it is then looked at word by word.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the magic word is compared in host order");
    constexpr size_t kBlockWords = 64;
    const auto word_at = [&](size_t t) {
        uint32_t w;
        std::memcpy(&w, program + t + kTableMagicOffset, sizeof w);
        return w;
    };
    for (size_t t = 0; len >= need && t <= len - need; t += 4) {
        if (t % (4 * kBlockWords) == 0 && len - need - t >= 4 * kBlockWords) {
            bool any = false;
            for (size_t k = 0; k < kBlockWords; ++k)
                any |= word_at(t + 4 * k) == kTableMagic;
            if (!any) {
                t += 4 * kBlockWords - 4;
                continue;
            }
        }
        if (word_at(t) != kTableMagic)
            continue;
        bool sizes = true;
        for (size_t i = 0; i < std::size(kSignatureSizes); ++i)
            sizes = sizes && get_le32(program + t + kTableSizesOffset + 4 * i) == kSignatureSizes[i];
        const uint8_t* cmdline = program + t + kTableCmdlineOffset;
        if (sizes && std::memcmp(cmdline, kDefaultCmdline.data(), kDefaultCmdline.size()) == 0 &&
            cmdline[kDefaultCmdline.size()] == 0)
            found.push_back(t);
    }
    return found;
}

ImageTable read_image_table(const uint8_t* bytes, size_t offset)
{
    ImageTable t{};
    for (int i = 0; i < 32; ++i) {
        t.begin[i] = get_le32(bytes + offset + 4 * i);
        t.end[i] = get_le32(bytes + offset + 0x80 + 4 * i);
        t.size[i] = get_le32(bytes + offset + kTableSizesOffset + 4 * i);
    }
    return t;
}

std::optional<Packed> pack_program(const std::vector<uint8_t>& program, const std::vector<PackImage>& images,
                                   std::string& error)
{
    const std::vector<size_t> tables = find_image_tables(program.data(), program.size());
    if (tables.size() != 1) {
        error = tables.empty() ? "the program has no image table (is it the programmer's ARM image?)"
                               : "the program has " + std::to_string(tables.size()) +
                                     " places that look like the image table; exactly one is needed";
        return std::nullopt;
    }
    if (program.size() > kImageAreaOffset) {
        error = "the program is " + std::to_string(program.size()) + " bytes long; the images start at offset " +
                hex(kImageAreaOffset) + ", so it must be shorter (is it packed already?)";
        return std::nullopt;
    }
    bool seen[kImagePartitions] = {};
    for (const PackImage& image : images) {
        if (image.id < 0 || image.id >= kImagePartitions || image.id == kPtbId) {
            error = "partition " + std::string(partition_name(image.id)) + " takes no image";
            return std::nullopt;
        }
        if (seen[image.id]) {
            error = "two images for partition " + std::string(partition_name(image.id));
            return std::nullopt;
        }
        if (image.variants.empty() || (image.variants.size() > 1 && image.id != kBstId)) {
            error = "partition " + std::string(partition_name(image.id)) +
                    (image.variants.empty() ? " has no payload" : ": only the boot-strap takes several variants");
            return std::nullopt;
        }
        seen[image.id] = true;
    }

    Packed packed;
    packed.table_offset = tables.front();
    const ImageTable table = read_image_table(program.data(), packed.table_offset);
    packed.bytes = program;
    packed.bytes.resize(kImageAreaOffset, 0);

    std::vector<const PackImage*> order;
    for (const PackImage& image : images)
        order.push_back(&image);
    std::sort(order.begin(), order.end(), [](const PackImage* a, const PackImage* b) { return a->id < b->id; });

    uint64_t at = kImageAreaOffset;
    for (const PackImage* image : order) {
        const std::string name(partition_name(image->id));
        const uint64_t len = kImageHeaderSize + uint64_t(payload_length(*image));
        if (at + len > kImageAreaEnd) {
            error = "the images do not fit the program's DRAM: " + name + " would end at offset " + hex(at + len) +
                    ", past the result record at offset " + hex(kImageAreaEnd) + " (" +
                    std::to_string((kImageAreaEnd - kImageAreaOffset) >> 20) + " MB for all images)";
            return std::nullopt;
        }
        const uint32_t limit = image->id == kBstId ? kBstMaxLength : table.size[image->id];
        const uint32_t checked =
            image->id == kBstId ? static_cast<uint32_t>(image->variants.front().size()) : payload_length(*image);
        if (checked > limit)
            packed.warnings.push_back(name + ": the image (" + std::to_string(checked) +
                                      " bytes) is larger than its partition (" + std::to_string(limit) +
                                      " bytes); the programmer will refuse it");
        const std::vector<uint8_t> bytes = make_image(*image);
        packed.bytes.insert(packed.bytes.end(), bytes.begin(), bytes.end());
        uint8_t* slot = packed.bytes.data() + packed.table_offset;
        put_le32(slot + 4 * image->id, static_cast<uint32_t>(at));
        put_le32(slot + 0x80 + 4 * image->id, static_cast<uint32_t>(at + len));
        at = align_up(static_cast<uint32_t>(at + len), kImageAlign);
        if (image != order.back())
            packed.bytes.resize(at, 0);
    }
    return packed;
}

}  // namespace host
