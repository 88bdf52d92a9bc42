// The packer: image headers, the layout of the packed file, the patched
// image table, the multi-variant boot-strap and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/cli.h"
#include "host/crc32.h"
#include "hostflow_support.h"
#include "host/pack.h"

namespace {

using ::testing::HasSubstr;
using namespace hostflow;

// Reads a little-endian word, the counterpart of le32. Each byte is widened before its shift so
// that a high byte moved up by 24 cannot overflow int, and at() throws on an offset past the end,
// so a packed file that is too short fails the test instead of being read out of bounds.
uint32_t word(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// Bit by bit, the definition itself.
uint32_t reference_crc(const uint8_t* p, size_t n)
{
    // Starting from all ones and inverting at the end makes the CRC of no bytes 0, the value the
    // empty payload's header is checked against.
    uint32_t c = 0xffffffff;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // Subtracting the low bit from 0 gives a mask: all ones when the bit is 1, so the
        // polynomial is applied, and zero when it is 0, so c is only shifted.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

host::PackImage image(int id, std::vector<std::vector<uint8_t>> variants, uint32_t flag = 0)
{
    host::PackImage i;
    // The id is both the partition and the index of its words in the table's begin and end arrays.
    // The tests use 0 for bst, 2 for bld, 3 for hal, 5 for pri and 9 for rom.
    i.id = id;
    i.variants = std::move(variants);
    // These fixed fields give the words the header test expects: version 1.3 becomes 0x00010003,
    // and 2017-01-11 becomes 0x07e1010b, with the year 0x07e1 in the upper half, then month 0x01
    // and day 0x0b.
    i.fields.ver_num = host::header_version(1, 3);
    i.fields.ver_date = host::header_date(2017, 1, 11);
    i.fields.mem_addr = 0xc0008000;
    i.fields.flag = flag;
    return i;
}

TEST(PackTest, Crc32MatchesTheStandardCheckValueAndTheDefinition)
{
    const std::string check = "123456789";
    EXPECT_EQ(host::crc32_ieee(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xcbf43926u);
    // A null pointer is allowed with length 0, and the result is 0.
    EXPECT_EQ(host::crc32_ieee(nullptr, 0), 0u);
    // Lengths just below, at and above four bytes, plus an odd one and a round larger one, catch
    // an implementation that treats whole words and leftover bytes differently. The reference
    // works one bit at a time and so shares no table or word step with it.
    for (size_t len : {1u, 3u, 4u, 5u, 1023u, 4096u}) {
        const auto data = noise(len, uint32_t(len));
        EXPECT_EQ(host::crc32_ieee(data.data(), len), reference_crc(data.data(), len)) << len;
    }
}

TEST(PackTest, HeaderCarriesEveryFieldAndThePayloadCrc)
{
    const struct {
        size_t len;
        uint32_t flag;
    } cases[] = {{0, 0}, {1, 0x8}, {2048, 0x10}, {100003, 0x18}};
    // Length 0 still gives a full 256-byte header, with a CRC of 0 and nothing behind it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        const auto payload = noise(c.len, 5);
        const auto bytes = host::make_image(image(5, {payload}, c.flag));
        ASSERT_EQ(bytes.size(), 256 + c.len);
        EXPECT_EQ(word(bytes, 0x00), reference_crc(payload.data(), payload.size()));
        EXPECT_EQ(word(bytes, 0x04), 0x00010003u);
        EXPECT_EQ(word(bytes, 0x08), 0x07e1010bu);
        EXPECT_EQ(word(bytes, 0x0c), c.len);
        EXPECT_EQ(word(bytes, 0x10), 0xc0008000u);
        EXPECT_EQ(word(bytes, 0x14), c.flag);
        EXPECT_EQ(word(bytes, 0x18), 0xa324eb90u);
        // With a single variant everything from 0x1c on is zero, including the words at 0x1c, 0x20
        // and 0x24 that a multi-variant boot-strap fills in.
        for (size_t at = 0x1c; at < 256; ++at)
            ASSERT_EQ(bytes[at], 0) << "reserved byte " << at;
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), bytes.begin() + 256));
    }
}

TEST(PackTest, MultiVariantBootStrapDescribesVariantZero)
{
    // Three different lengths and seeds, so that a swapped order or a length taken from the wrong
    // variant shows up.
    const auto v0 = noise(1900, 1), v1 = noise(2000, 2), v2 = noise(700, 3);
    const auto bytes = host::make_image(image(0, {v0, v1, v2}));
    std::vector<uint8_t> all = v0;
    all.insert(all.end(), v1.begin(), v1.end());
    all.insert(all.end(), v2.begin(), v2.end());
    // The length and CRC at the start of the header cover all variants joined in order, here 1900
    // + 2000 + 700 = 4600 bytes. The words from 0x1c on give the number of variants, then the CRC
    // and length of variant 0 alone.
    EXPECT_EQ(word(bytes, 0x0c), all.size());
    EXPECT_EQ(word(bytes, 0x00), reference_crc(all.data(), all.size()));
    EXPECT_EQ(word(bytes, 0x1c), 3u);
    EXPECT_EQ(word(bytes, 0x20), reference_crc(v0.data(), v0.size()));
    EXPECT_EQ(word(bytes, 0x24), 1900u);
    // Variant 0 is the first part of the payload.
    EXPECT_TRUE(std::equal(v0.begin(), v0.end(), bytes.begin() + 256));
}

TEST(PackTest, ImagesLieBehindTheProgramInIdOrderAndTheTableSaysWhere)
{
    const size_t table = 0x5f40;
    // The program's length is not a multiple of four, so the zero fill has to start at an odd
    // place within a word.
    const auto program = fake_program(0x9a02, table);
    const auto bld = noise(70001, 1), pri = noise(3, 2), bst = noise(512, 3);
    std::string error;
    // Given out of order: packed by id.
    const auto packed = host::pack_program(program, {image(5, {pri}), image(2, {bld}), image(0, {bst})}, error);
    ASSERT_TRUE(packed) << error;
    EXPECT_THAT(packed->warnings, ::testing::IsEmpty());
    EXPECT_EQ(packed->table_offset, table);
    const auto& out = packed->bytes;

    // The program unchanged but for begin[] and end[], zeros up to the image area.
    for (size_t i = 0; i < program.size(); ++i) {
        // Only the 0x100 bytes of begin and end words may change. The rest of the table, its sizes
        // and command line included, must come through as it was.
        if (i < table || i >= table + 0x100) {
            ASSERT_EQ(out[i], program[i]) << i;
        }
    }
    for (size_t i = program.size(); i < 0x100000; ++i)
        ASSERT_EQ(out[i], 0) << i;

    // The offsets follow from header plus payload, rounded up to 32. The bst image takes 256 + 512
    // = 768 bytes, already a multiple, so bld starts 768 behind 0x100000. The bld image takes 256
    // + 70001 = 70257, rounded up to 70272, and pri starts that much further on.
    const struct {
        int id;
        uint32_t begin;
        size_t len;
    } expect[] = {{0, 0x100000, 512}, {2, 0x100000 + 768, 70001}, {5, 0x100000 + 768 + 70272, 3}};
    for (const auto& e : expect) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(word(out, table + 4 * e.id), e.begin);
        // The end word marks the last payload byte plus one, without the gap: for bld it is begin
        // + 70257, not begin + 70272.
        EXPECT_EQ(word(out, table + 0x80 + 4 * e.id), e.begin + 256 + e.len);
        EXPECT_EQ(e.begin % 32, 0u);
        EXPECT_EQ(word(out, e.begin + 0x0c), e.len);
        EXPECT_EQ(word(out, e.begin + 0x18), 0xa324eb90u);
    }
    // Partitions without an image keep zero in both words. Id 31 is the last slot: its begin word
    // is at 0x7c, and its end word at 0xfc closes the patched area.
    for (int id : {1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 31}) {
        EXPECT_EQ(word(out, table + 4 * id), 0u) << id;
        EXPECT_EQ(word(out, table + 0x80 + 4 * id), 0u) << id;
    }
    // No padding follows the last image, so the file ends with pri's three bytes.
    EXPECT_EQ(out.size(), 0x100000 + 768 + 70272 + 256 + 3);
}

TEST(PackTest, AnImageLargerThanItsPartitionIsPackedWithAWarning)
{
    const auto program = fake_program(0x4000, 0x1000);
    // The limits are the size words put_table writes: 0x40000 for id 2, 0 for id 4 and 0x800 for
    // id 0. Each payload is one byte over its limit, and the message counts the payload without
    // its 256-byte header.
    const struct {
        host::PackImage image;
        const char* warning;
    } cases[] = {
        {image(2, {noise(0x40001, 1)}), "bld: the image (262145 bytes) is larger than its partition (262144 bytes)"},
        {image(4, {noise(1, 1)}), "pba: the image (1 bytes) is larger than its partition (0 bytes)"},
        {image(0, {noise(2049, 1)}), "bst: the image (2049 bytes) is larger than its partition (2048 bytes)"},
        // Variants behind a short variant 0 are what the programmer reduces away.
        {image(0, {noise(2049, 1), noise(10, 2)}), "bst: the image (2049 bytes)"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto packed = host::pack_program(program, {c.image}, error);
        ASSERT_TRUE(packed) << error;
        ASSERT_EQ(packed->warnings.size(), 1u);
        EXPECT_THAT(packed->warnings[0], HasSubstr(c.warning));
    }
    std::string error;
    // Payloads exactly as large as their partitions pass without a warning. For bst only variant 0
    // counts: 2048 + 4000 bytes together exceed the 2048-byte partition, yet nothing is reported.
    const auto fits =
        host::pack_program(program, {image(0, {noise(2048, 1), noise(4000, 2)}), image(2, {noise(0x40000, 1)})}, error);
    ASSERT_TRUE(fits) << error;
    EXPECT_THAT(fits->warnings, ::testing::IsEmpty());
}

TEST(PackTest, RefusesWhatCannotBePacked)
{
    // The first table ends at 0x1624, so the second one at 0x4000 does not touch it and both are
    // complete.
    auto two_tables = fake_program(0x8000, 0x1000);
    put_table(two_tables, 0x4000);
    // The table is built at offset 0, and the two bytes inserted in front shift every word of it
    // off its four-byte boundary. An intact table in such a place counts as none.
    auto misaligned = fake_program(0x8000, 0);
    misaligned.insert(misaligned.begin(), 2, 0);  // the table at offset 2
    const auto program = fake_program(0x8000, 0x1000);
    // The cases without images show that the program itself is checked even when there is nothing
    // to pack. In the last one pri starts at 0x100000 and ends at 0x01500100, already a multiple
    // of 32; rom's header and 0x400000 bytes then end at 0x01900200.
    const struct {
        const char* name;
        std::vector<uint8_t> program;
        std::vector<host::PackImage> images;
        const char* error;
    } cases[] = {
        {"no table", std::vector<uint8_t>(0x8000, 0), {}, "has no image table"},
        {"unaligned table", misaligned, {}, "has no image table"},
        {"two tables", two_tables, {}, "has 2 places that look like the image table"},
        {"program into the image area", fake_program(0x100001, 0x1000), {}, "must be shorter"},
        {"ptb", program, {image(1, {noise(10, 1)})}, "partition ptb takes no image"},
        {"media partition", program, {image(15, {noise(10, 1)})}, "partition raw takes no image"},
        {"twice", program, {image(2, {noise(10, 1)}), image(2, {noise(10, 1)})}, "two images for partition bld"},
        {"variants off bst", program, {image(2, {noise(10, 1), noise(10, 2)})}, "only the boot-strap"},
        {"beyond the result record",
         program,
         {image(5, {noise(0x1400000, 1)}), image(9, {noise(0x400000, 1)})},
         "do not fit the program's DRAM: rom would end at offset 0x01900200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(host::pack_program(c.program, c.images, error));
        EXPECT_THAT(error, HasSubstr(c.error));
    }
    // Exactly up to the result record still fits.
    std::string error;
    // Image area 0x100000, header 0x100 and payload 0x17fff00 add up to 0x1900000, so an end
    // exactly on the limit is accepted.
    EXPECT_TRUE(host::pack_program(program, {image(9, {noise(0x1800000 - 256, 1)})}, error)) << error;
}

TEST(PackTest, CommandLineWritesThePackedFileAndRefusesBadInputWithStatus2)
{
    const std::string program = temp_path("program.bin");
    write_file(program, fake_program(0x3000, 0x800));
    const std::string bld = temp_path("bld.img"), v0 = temp_path("v0.img"), v1 = temp_path("v1.img");
    write_file(bld, noise(5000, 1));
    write_file(v0, noise(1500, 2));
    write_file(v1, noise(2500, 3));
    const std::string out = temp_path("fw.bin");

    // bld is named before bst, but the order on the command line does not matter: bst has the
    // lower id and lands at 0x100000. The version and date apply to the pack as a whole, while the
    // address and flag are given per partition.
    const Cli ok =
        flashkiln({"pack", program, "-o", out, "--image", "bld=" + bld, "--image", "bst=" + v0 + "," + v1, "--version",
                   "2.7", "--date", "2026-12-18", "--mem-addr", "bld=0xc0010000", "--flag", "bld=0x10"});
    ASSERT_EQ(ok.status, host::kExitOk) << ok.err;
    const auto packed = read_file(out);
    // The place of bld is read from the table rather than assumed. The two bst variants take 256 +
    // 1500 + 2500 = 4256 bytes, a multiple of 32, so it is 0x1010a0.
    const uint32_t bld_at = word(packed, 0x800 + 4 * 2);
    EXPECT_EQ(word(packed, 0x800), 0x100000u);
    EXPECT_EQ(word(packed, 0x100000 + 0x1c), 2u);
    // Version 2.7 becomes 0x00020007, and 2026-12-18 becomes 0x07ea0c12: year 0x07ea, month 0x0c,
    // day 0x12.
    EXPECT_EQ(word(packed, bld_at + 0x04), 0x00020007u);
    EXPECT_EQ(word(packed, bld_at + 0x08), 0x07ea0c12u);
    EXPECT_EQ(word(packed, bld_at + 0x10), 0xc0010000u);
    EXPECT_EQ(word(packed, bld_at + 0x14), 0x10u);

    // A repeated option is refused even when both values are the same, as with --mem-addr here,
    // and an option for a partition without an image is an error rather than ignored. Passing bld
    // as the program works as a case because its 5000 bytes of noise hold no image table.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"pack", "/nonexistent/p.bin", "-o", out}, "cannot open"},
        {{"pack", program, "-o", out, "--image", "bld=/nonexistent/bld.img"}, "cannot open"},
        {{"pack", program, "-o", out, "--image", "kernel=" + bld}, "unknown partition name 'kernel'"},
        {{"pack", program, "-o", out, "--image", "ptb=" + bld}, "partition ptb takes no image"},
        {{"pack", program, "-o", out, "--image", "bld"}, "expected NAME=VALUE"},
        {{"pack", program, "-o", out, "--image", "bld=" + bld + "," + bld}, "only the boot-strap"},
        {{"pack", program, "-o", out, "--version", "0.0"}, "--version 0.0"},
        {{"pack", program, "-o", out, "--date", "2026-13-01"}, "expected YYYY-MM-DD"},
        {{"pack", program, "-o", out, "--image", "bld=" + bld, "--flag", "bld=0x10", "--flag", "bld=0x8"},
         "--flag bld=0x8: --flag for bld is given twice"},
        {{"pack", program, "-o", out, "--image", "bld=" + bld, "--mem-addr", "bld=0xc0010000", "--mem-addr",
          "bld=0xc0010000"},
         "--mem-addr for bld is given twice"},
        {{"pack", program, "-o", out, "--flag", "hal=0x10"}, "no --image for hal"},
        {{"pack", program, "-o", out, "--image", "bld=" + bld, "--mem-addr", "bld=0x1z"}, "not a 32-bit number"},
        {{"pack", bld, "-o", out}, "has no image table"},
        {{"pack", program, "-o", "/nonexistent/dir/fw.bin"}, "cannot write the packed file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Cli r = flashkiln(c.args);
        EXPECT_EQ(r.status, host::kExitBadInput);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

TEST(PackTest, HeaderDatesAreDatesOfTheCalendar)
{
    const std::string program = temp_path("program.bin"), out = temp_path("fw.bin");
    write_file(program, fake_program(0x3000, 0x800));
    // 1900 and 2000 separate the two century rules: a year divisible by 100 is a leap year only if
    // 400 divides it too, so 29 February exists in 2000 and 2024 but not in 1900 or 2025.
    const struct {
        const char* date;
        const char* error;  // nullptr: packed
    } cases[] = {
        {"2026-02-30", "--date 2026-02-30: 2026-02 has only 28 days"},
        {"2025-02-29", "2025-02 has only 28 days"},
        {"1900-02-29", "1900-02 has only 28 days"},
        {"2026-04-31", "2026-04 has only 30 days"},
        {"2026-12-32", "2026-12 has only 31 days"},
        {"2024-02-29", nullptr},
        {"2000-02-29", nullptr},
        {"2026-12-31", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        // Every case shares one output path, so the file of an earlier success has to go before
        // the check that a refused date writes nothing.
        std::filesystem::remove(out);
        const Cli r = flashkiln({"pack", program, "-o", out, "--date", c.date});
        if (c.error) {
            EXPECT_EQ(r.status, host::kExitBadInput);
            EXPECT_THAT(r.err, HasSubstr(c.error));
            EXPECT_FALSE(std::filesystem::exists(out));
        } else {
            EXPECT_EQ(r.status, host::kExitOk) << r.err;
        }
    }
}

TEST(PackTest, ManyVariantsPackIntoPlaceAndSizesThatCannotFitAreRefusedFirst)
{
    const std::string program = temp_path("program.bin"), out = temp_path("fw.bin");
    write_file(program, fake_program(0x3000, 0x800));
    // A thousand boot-strap variants of 1000 bytes: a 2 MB packed file.
    std::string list;
    std::vector<uint8_t> all;
    for (int v = 0; v < 1000; ++v) {
        const std::string path = temp_path("v" + std::to_string(v));
        // Each variant gets its own seed, so one that is misplaced or packed twice changes the
        // bytes and the CRC compared below.
        const auto bytes = noise(1000, uint32_t(v + 1));
        write_file(path, bytes);
        all.insert(all.end(), bytes.begin(), bytes.end());
        list += (v ? "," : "") + path;
    }
    const Cli ok = flashkiln({"pack", program, "-o", out, "--image", "bst=" + list, "--date", "2026-12-18"});
    ASSERT_EQ(ok.status, host::kExitOk) << ok.err;
    const auto packed = read_file(out);
    // The variants follow each other without gaps: 0x100000 + 256 + 1000000 = 2048832 bytes.
    // Rounding to 32 applies between images, not between the variants of one image.
    ASSERT_EQ(packed.size(), 0x100000u + 256 + all.size());
    EXPECT_EQ(word(packed, 0x100000 + 0x0c), all.size());
    // The number of variants and the length of variant 0 both happen to be 1000 here; the smaller
    // multi-variant test above tells the two words apart.
    EXPECT_EQ(word(packed, 0x100000 + 0x1c), 1000u);
    EXPECT_EQ(word(packed, 0x100000 + 0x24), 1000u);
    EXPECT_EQ(word(packed, 0x100000), reference_crc(all.data(), all.size()));
    EXPECT_TRUE(std::equal(all.begin(), all.end(), packed.begin() + 0x100000 + 256));

    // Two 20 MB payloads (sparse) together pass the result record: refused
    // by their sizes, and nothing written.
    std::filesystem::remove(out);
    std::vector<std::string> args = {"pack", program, "-o", out};
    for (const char* name : {"pri", "rom"}) {
        const std::string path = temp_path(std::string(name) + ".img");
        // resize_file needs an existing file, so an empty one is created and then extended to its
        // full size.
        write_file(path, {});
        std::filesystem::resize_file(path, 20u << 20);
        args.insert(args.end(), {"--image", std::string(name) + "=" + path});
    }
    // Either payload would fit alone. Together, pri ends at 0x100000 + 0x100 + 0x1400000 =
    // 0x01500100, and rom's header and payload carry on from there to 0x02900200.
    const Cli big = flashkiln(args);
    EXPECT_EQ(big.status, host::kExitBadInput);
    EXPECT_THAT(big.err, HasSubstr("the images do not fit the program's DRAM: rom would end at offset 0x02900200"));
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Each image starts on a 32-byte boundary: the gap behind an image is what
// takes its end up to the next multiple of 32, whatever its length.
TEST(PackTest, EveryImageStartsOnAThirtyTwoByteBoundary)
{
    const auto program = fake_program(0x4000, 0x1000);
    // One byte gives 257 bytes with the header, rounded up to 288 = 0x120. Every length up to 32
    // ends at the same boundary, 32 itself with no gap at all, and 33 gives 289, which moves hal
    // on to 0x140. An empty payload leaves only the header, so hal follows at 0x100.
    const struct {
        size_t bld_len;   // bld's payload, behind its 256-byte header at 0x100000
        uint32_t hal_at;  // where hal's header follows it
    } cases[] = {
        {0, 0x100100},  {1, 0x100120},  {15, 0x100120}, {16, 0x100120},
        {17, 0x100120}, {31, 0x100120}, {32, 0x100120}, {33, 0x100140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bld_len);
        std::string error;
        const auto packed =
            host::pack_program(program, {image(2, {noise(c.bld_len, 1)}), image(3, {noise(10, 2)})}, error);
        ASSERT_TRUE(packed) << error;
        EXPECT_EQ(word(packed->bytes, 0x1000 + 4 * 3), c.hal_at);
        // Finding the header's fixed word at that address shows that the image really lies where
        // the table says, not only that the table holds the expected number.
        EXPECT_EQ(word(packed->bytes, c.hal_at + 0x18), 0xa324eb90u);
    }
}

}  // namespace
