/*
 * Lays partition images out behind a program and builds the packed bytes in stages. plan_pack
 * works from sizes alone and fixes every offset. packed_frame then allocates the output and
 * patches the table, the caller copies the payloads in, and write_headers comes last because each
 * header holds a CRC of the payload behind it. pack_program runs this chain for payloads held in
 * memory. The stages share nothing but the plan and the buffer, and a refusal comes back as an
 * empty optional with a message in error.
 */
#include "host/pack.h"

#include <algorithm>
#include <cstring>

#include "host/crc32.h"
#include "host/hex.h"
#include "host/word_scan.h"

namespace host {

namespace {

// The position is the partition id, so bst is 0, ptb is 1 and all is 20; reordering the names
// would change the ids.
constexpr std::string_view kNames[kNamedPartitions] = {"bst", "ptb", "bld",  "hal", "pba", "pri", "sec",
                                                       "bak", "rmd", "rom",  "dsp", "lnx", "swp", "add",
                                                       "adc", "raw", "stg2", "stg", "prf", "cal", "all"};

// What identifies the table: its first four compiled-in sizes and the
// default command line.
constexpr uint32_t kSignatureSizes[] = {0x800, 0x40000, 0x40000, 0x40000};
constexpr std::string_view kDefaultCmdline = "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full";

// Rounds by integer division, so a need not be a power of two but must not be zero. For example,
// 0x100101 with a = 32 becomes 0x100120, and a multiple of a stays as it is.
uint32_t align_up(uint32_t v, uint32_t a)
{
    return (v + a - 1) / a * a;
}

}  // namespace

// An id out of range gives "?", which lets plan_pack name a bad id in its message without indexing
// past the table.
std::string_view partition_name(int id)
{
    return id >= 0 && id < kNamedPartitions ? kNames[id] : "?";
}

// The match is exact and case-sensitive. Names that take no image, such as ptb or raw, are found
// too, so callers must check the id themselves.
std::optional<int> partition_id(std::string_view name)
{
    for (int i = 0; i < kNamedPartitions; ++i)
        if (kNames[i] == name)
            return i;
    return std::nullopt;
}

uint32_t get_le32(const uint8_t* p)
{
    // Reading byte by byte works at any alignment and on any host byte order; the casts keep the
    // top byte from being shifted into the sign bit of an int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void write_header(uint8_t* h, int id, uint32_t len, size_t variants, uint32_t variant0_len, const HeaderFields& fields)
{
    // Clearing first leaves every word not set below at zero, including the three boot-strap words
    // of other partitions.
    std::memset(h, 0, kImageHeaderSize);
    const uint8_t* payload = h + kImageHeaderSize;
    // The CRC covers the payload only, read from memory right behind the header, so the payload
    // must be in place before this call.
    put_le32(h + kHdrCrc, crc32_ieee(payload, len));
    put_le32(h + kHdrVerNum, fields.ver_num);
    put_le32(h + kHdrVerDate, fields.ver_date);
    put_le32(h + kHdrImgLen, len);
    put_le32(h + kHdrMemAddr, fields.mem_addr);
    put_le32(h + kHdrFlag, fields.flag);
    put_le32(h + kHdrMagic, kImageMagic);
    if (id == kBstId && variants > 0) {
        // The programmer reduces a boot-strap longer than its partition to
        // variant 0, which these words describe.
        put_le32(h + kHdrBstVariants, static_cast<uint32_t>(variants));
        // Variants lie back to back, so variant 0 starts where the payload starts and its own CRC
        // needs only its length.
        put_le32(h + kHdrBstCrc0, crc32_ieee(payload, variant0_len));
        put_le32(h + kHdrBstLen0, variant0_len);
    }
}

std::vector<uint8_t> make_image(const PackImage& image)
{
    // Space for the header is reserved first and filled in last, once the payload whose CRC it
    // stores has been appended.
    std::vector<uint8_t> out(kImageHeaderSize);
    for (const auto& v : image.variants)
        out.insert(out.end(), v.begin(), v.end());
    const uint32_t v0 = image.variants.empty() ? 0 : static_cast<uint32_t>(image.variants.front().size());
    write_header(out.data(), image.id, static_cast<uint32_t>(out.size() - kImageHeaderSize), image.variants.size(), v0,
                 image.fields);
    return out;
}

std::vector<size_t> find_image_tables(const uint8_t* program, size_t len)
{
    std::vector<size_t> found;
    // The bytes from the table's start through the command line's terminating zero. The length
    // test below also keeps len - need from wrapping.
    const size_t need = kTableCmdlineOffset + kDefaultCmdline.size() + 1;
    if (len < need)
        return found;
    const auto is_table = [&](size_t t) {
        for (size_t i = 0; i < std::size(kSignatureSizes); ++i) {
            if (get_le32(program + t + kTableSizesOffset + 4 * i) != kSignatureSizes[i])
                return false;
        }
        const uint8_t* cmdline = program + t + kTableCmdlineOffset;
        // The zero byte must follow directly, so a longer command line that merely begins with the
        // default one does not match.
        return std::memcmp(cmdline, kDefaultCmdline.data(), kDefaultCmdline.size()) == 0 &&
               cmdline[kDefaultCmdline.size()] == 0;
    };
    // Scanning from the magic's position inside a table makes each reported offset the start of
    // the table. len - need is the last offset at which the checked fields still fit.
    scan_words(
        program + kTableMagicOffset, len - need, [](uint32_t w) { return w == kTableMagic; },
        [&](size_t t) {
            if (is_table(t))
                found.push_back(t);
        });
    return found;
}

ImageTable read_image_table(const uint8_t* bytes, size_t offset)
{
    // Nothing is bounds-checked here: 0x184 bytes from offset must be readable. An offset from
    // find_image_tables meets this, since its match reaches beyond 0x224.
    ImageTable t{};
    for (int i = 0; i < 32; ++i) {
        t.begin[i] = get_le32(bytes + offset + 4 * i);
        t.end[i] = get_le32(bytes + offset + 0x80 + 4 * i);
        t.size[i] = get_le32(bytes + offset + kTableSizesOffset + 4 * i);
    }
    return t;
}

uint32_t ImagePlan::variant_offset(size_t v) const
{
    // With begin at 0x100000 and sizes 700 and 500, variant 1 starts 956 bytes after begin and
    // variant 2 would start at 1456, the end of the payload. The result has meaning only once
    // plan_pack has set begin.
    uint64_t at = begin + kImageHeaderSize;
    for (size_t k = 0; k < v && k < variant_sizes.size(); ++k)
        at += variant_sizes[k];
    return static_cast<uint32_t>(at);
}

std::string program_length_problem(uint64_t size)
{
    // Equality passes: a program of exactly 0x100000 bytes ends where the first image begins.
    if (size <= kImageAreaOffset)
        return "";
    return "the program is " + std::to_string(size) + " bytes long; the images start at offset " +
           hex(kImageAreaOffset) + ", so it must be shorter (is it packed already?)";
}

std::optional<PackPlan> plan_pack(const std::vector<uint8_t>& program, std::vector<ImagePlan> images,
                                  std::string& error)
{
    const std::vector<size_t> tables = find_image_tables(program.data(), program.size());
    if (tables.size() != 1) {
        error = tables.empty() ? "the program has no image table (is it the programmer's ARM image?)"
                               : "the program has " + std::to_string(tables.size()) +
                                     " places that look like the image table; exactly one is needed";
        return std::nullopt;
    }
    if (std::string problem = program_length_problem(program.size()); !problem.empty()) {
        error = std::move(problem);
        return std::nullopt;
    }
    bool seen[kImagePartitions] = {};
    for (const ImagePlan& image : images) {
        // This range check must come before seen[] and table.size[] are indexed with the id.
        if (image.id < 0 || image.id >= kImagePartitions || image.id == kPtbId) {
            error = "partition " + std::string(partition_name(image.id)) + " takes no image";
            return std::nullopt;
        }
        if (seen[image.id]) {
            error = "two images for partition " + std::string(partition_name(image.id));
            return std::nullopt;
        }
        // Refusing an empty list here is what allows variant_sizes.front() to be used below and in
        // write_headers.
        if (image.variant_sizes.empty() || (image.variant_sizes.size() > 1 && image.id != kBstId)) {
            error = "partition " + std::string(partition_name(image.id)) +
                    (image.variant_sizes.empty() ? " has no payload" : ": only the boot-strap takes several variants");
            return std::nullopt;
        }
        seen[image.id] = true;
    }
    // Offsets are handed out in this order, so the caller's order has no effect on the layout.
    std::sort(images.begin(), images.end(), [](const ImagePlan& a, const ImagePlan& b) { return a.id < b.id; });

    PackPlan plan;
    plan.table_offset = tables.front();
    const ImageTable table = read_image_table(program.data(), plan.table_offset);
    uint64_t at = kImageAreaOffset;
    for (ImagePlan& image : images) {
        const std::string name(partition_name(image.id));
        uint64_t payload = 0;
        // A size cut down to kImageAreaEnd is still too large for the area, so the cap cannot make
        // an oversized image fit.
        for (uint64_t v : image.variant_sizes)
            payload += std::min<uint64_t>(v, kImageAreaEnd);  // no sum of file sizes can wrap
        const uint64_t len = kImageHeaderSize + payload;
        // An image may end exactly at kImageAreaEnd. Passing this test also means that the casts
        // to 32 bits below lose nothing.
        if (at + len > kImageAreaEnd) {
            error = "the images do not fit the program's DRAM: " + name + " would end at offset " + hex(at + len) +
                    ", past the result record at offset " + hex(kImageAreaEnd) + " (" +
                    std::to_string((kImageAreaEnd - kImageAreaOffset) >> 20) + " MB for all images)";
            return std::nullopt;
        }
        const uint32_t limit = image.id == kBstId ? kBstMaxLength : table.size[image.id];
        // A boot-strap is judged by variant 0 alone: variants of 1800 and 1800 bytes give no
        // warning, although together they exceed 2048. Other partitions are held to the size in
        // the program's own table.
        const uint64_t checked = image.id == kBstId ? image.variant_sizes.front() : payload;
        if (checked > limit)
            plan.warnings.push_back(name + ": the image (" + std::to_string(checked) +
                                    " bytes) is larger than its partition (" + std::to_string(limit) +
                                    " bytes); the programmer will refuse it");
        image.begin = static_cast<uint32_t>(at);
        image.end = static_cast<uint32_t>(at + len);
        plan.size = image.end;
        // Only the next start is aligned; plan.size stays at the unpadded end. A 10-byte payload
        // at 0x100000 ends at 0x10010a, and the next header goes to 0x100120.
        at = align_up(image.end, kImageAlign);
    }
    // Without images the packed file is the program padded with zeros to the image area.
    if (images.empty())
        plan.size = kImageAreaOffset;
    plan.images = std::move(images);
    return plan;
}

std::vector<uint8_t> packed_frame(const std::vector<uint8_t>& program, const PackPlan& plan)
{
    // plan must come from plan_pack for this same program: its size is then at least 0x100000 and
    // the program no longer than that, so the copy fits.
    std::vector<uint8_t> bytes(plan.size, 0);
    std::copy(program.begin(), program.end(), bytes.begin());
    uint8_t* slot = bytes.data() + plan.table_offset;
    // Only partitions with an image are patched; the other begin and end words keep what the
    // program brought.
    for (const ImagePlan& image : plan.images) {
        put_le32(slot + 4 * image.id, image.begin);
        put_le32(slot + 0x80 + 4 * image.id, image.end);
    }
    return bytes;
}

void write_headers(std::vector<uint8_t>& packed, const PackPlan& plan)
{
    for (const ImagePlan& image : plan.images)
        write_header(packed.data() + image.begin, image.id, image.end - image.begin - kImageHeaderSize,
                     image.variant_sizes.size(), static_cast<uint32_t>(image.variant_sizes.front()), image.fields);
}

std::optional<Packed> pack_program(const std::vector<uint8_t>& program, const std::vector<PackImage>& images,
                                   std::string& error)
{
    std::vector<ImagePlan> plans;
    for (const PackImage& image : images) {
        ImagePlan p;
        p.id = image.id;
        p.fields = image.fields;
        for (const auto& v : image.variants)
            p.variant_sizes.push_back(v.size());
        plans.push_back(std::move(p));
    }
    auto plan = plan_pack(program, std::move(plans), error);
    if (!plan)
        return std::nullopt;
    Packed packed;
    packed.bytes = packed_frame(program, *plan);
    for (const ImagePlan& p : plan->images) {
        // The plan is sorted by id while images keeps the caller's order, so the two are matched
        // by id and not by index. A match exists because each plan entry was made from one of
        // these images.
        const auto same = std::find_if(images.begin(), images.end(), [&](const PackImage& i) { return i.id == p.id; });
        for (size_t v = 0; v < same->variants.size(); ++v)
            std::copy(same->variants[v].begin(), same->variants[v].end(), packed.bytes.begin() + p.variant_offset(v));
    }
    write_headers(packed.bytes, *plan);
    packed.table_offset = plan->table_offset;
    packed.warnings = std::move(plan->warnings);
    return packed;
}

}  // namespace host
