// The whole main pass natively: the default board (NAND boot, 2048-byte
// pages, 64 pages a block, 1024 blocks) or re-strapped ones, small image
// sets loaded through host_load_program; console, result record and the
// flash as the test's own reader sees it.
#include <cstdio>
#include <cstring>

#include "flow_fixture.h"
#include "firmware/programmer/partition.h"

namespace {

// These match the default board; tests that change the chip must not use padded() or the ranges
// below without checking them.
constexpr uint32_t kMain = 2048;
constexpr uint32_t kPtbMagic = 0x8732dfe6u;
constexpr uint32_t kResultMagic = 0xb0329ac3u;
constexpr uint32_t kNoDeviceMagic = 0xb0329a00u;

// Partition blocks of the default board (the NAND layer's layout).
struct Range {
    uint32_t first, count;
};
// Each pair is first block and block count, so pri covers blocks 7 to 166.
constexpr Range kBst{0, 1}, kPtb{1, 2}, kBld{3, 2}, kPri{7, 160};

const std::string kBanner = "\x1b[4l\r\n\r\n------------------------------------------------------\r\n"
                            "In-memory Firmware Flash Programming Utility\r\n"
                            "------------------------------------------------------\r\n";
const std::string kScan = "Scanning device for bad blocks\r\n";
const std::string kEnd = "\r\n\t- Program Terminated -\r\n";

std::vector<uint8_t> padded(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> v = payload;
    // Rounds up to whole pages and fills with 0xff, the erased state: 2000 bytes become 2048 and
    // 10000 become 10240. An exact multiple gets no extra page.
    v.resize((payload.size() + kMain - 1) / kMain * kMain, 0xff);
    return v;
}

class MainFlow : public FlowTest {
protected:
    // The table lies at the start of the first ptb block, and 4096 bytes are its first two pages.
    // No marker is looked at here, so this holds only while that block is good.
    std::vector<uint8_t> partition_table() { return read_block_bytes(kPtb.first, 4096); }

    // A partition-table entry: the header's first six words and the magic.
    void expect_entry(const std::vector<uint8_t>& table, const TestImage& img, uint32_t crc, uint32_t len)
    {
        const std::vector<uint8_t> h = test_header(img);
        // An entry is seven words, 28 bytes, indexed by partition id: id 2 starts at byte 56, with
        // its magic at byte 80.
        const uint8_t* e = &table[28 * img.id];
        EXPECT_EQ(le32(e + 0), crc) << img.id;
        // Words 1 to 5 must equal the image's own header, except word 3, the length, which the
        // caller passes as it passes the CRC in word 0.
        for (uint32_t w = 1; w < 6; w++)
            EXPECT_EQ(le32(e + 4 * w), w == 3 ? len : le32(&h[4 * w])) << img.id << " word " << w;
        EXPECT_EQ(le32(e + 24), kPtbMagic) << img.id;
    }
};

TEST_F(MainFlow, DefaultBoardSmallSet)
{
    const std::vector<TestImage> set = {image(PART_ID_BST, 2000, 1), image(PART_ID_BLD, 10000, 2),
                                        image(PART_ID_PRI, 300000, 3, 0x1)};
    make_board();
    // Stale pages of an earlier image, behind where the new data ends.
    std::vector<uint8_t> stale(kMain + 64, 0x3c);
    // Offset kMain is spare byte 0, the marker position. It must be 0xff, or the stale page would
    // make its block look bad and the block would be passed over instead of erased.
    stale[kMain] = 0xff;
    // Page 3 of block 4, the second bld block. The 10000-byte image needs 5 pages and ends in
    // block 3, so this page goes away only if the rest of the partition is erased too.
    board->flash_io.chip(0).store_page((kBld.first + 1) * 64 + 3, stale.data());
    // Block 100 lies well behind the end of the pri image but inside that partition's range, so it
    // must come out erased as well.
    board->flash_io.chip(0).store_page(100 * 64, stale.data());
    run(set);

    // The console is compared whole, so an extra, missing or reordered line fails. The pri
    // percentages follow from its size: 300000 bytes are 147 pages, of which 64 are 43% and 128
    // are 87%.
    EXPECT_EQ(console(), kBanner + kScan + "bst code found in firmware!\r\n" + header_lines(set[0]) +
                             "program bst to NAND flash ...\r\nverifying image crc ... done\r\nprogress: 100%\r"
                             "PTB on flash is outdated, sanitizing ...\r\n\r\nprogram ok\r\n"
                             "\r\nbld code found in firmware!\r\n" +
                             header_lines(set[1]) +
                             "program bld to NAND flash ...\r\nverifying image crc ... done\r\nprogress: 100%\r"
                             "\r\nprogram ok\r\n"
                             "\r\npri code found in firmware!\r\n" +
                             header_lines(set[2]) +
                             "program pri to NAND flash ...\r\nverifying image crc ... done\r\n"
                             "progress: 43%\rprogress: 87%\rprogress: 100%\r\r\nprogram ok\r\n"
                             "\r\n------ Report ------\r\nbst:\tsuccess\r\nbld:\tsuccess\r\npri:\tsuccess\r\n" +
                             kEnd);

    const ResultRecord r = result();
    EXPECT_EQ(r.magic, kResultMagic);
    EXPECT_EQ(r.fail_mask, 0u);
    // A partition's word holds a code in the top byte and the embedded length, header included, in
    // the rest. Success is code 0, so 2000 payload bytes leave plain 2256, and slots without an
    // image stay 0.
    std::vector<uint32_t> want(20, 0);
    want[PART_ID_BST] = 256 + 2000;
    want[PART_ID_BLD] = 256 + 10000;
    want[PART_ID_PRI] = 256 + 300000;
    EXPECT_EQ(r.part, want);

    const Range ranges[] = {kBst, kBld, kPri};
    for (size_t i = 0; i < set.size(); i++) {
        const std::vector<uint8_t> want_bytes = padded(set[i].payload);
        EXPECT_EQ(read_partition(ranges[i].first, ranges[i].count, set[i].payload.size()), want_bytes) << set[i].id;
    }
    EXPECT_TRUE(block_erased(kBld.first + 1));
    // The 147 pages of pri fill blocks 7 and 8 and 19 pages of block 9, so everything from block
    // 10 on must be erased. ASSERT stops at the first block that is not, instead of reporting up
    // to 157 of them.
    for (uint32_t b = kPri.first + 3; b < kPri.first + kPri.count; b++)
        ASSERT_TRUE(block_erased(b)) << b;

    const std::vector<uint8_t> table = partition_table();
    for (const TestImage& img : set)
        expect_entry(table, img, le32(test_header(img).data()), static_cast<uint32_t>(img.payload.size()));
    // A sample of ids that had no image in this run: their entries are zero but still carry a
    // valid magic.
    for (uint32_t id : {1u, 3u, 4u, 6u, 14u}) {
        for (uint32_t w = 0; w < 6; w++)
            EXPECT_EQ(le32(&table[28 * id + 4 * w]), 0u) << id;
        EXPECT_EQ(le32(&table[28 * id + 24]), kPtbMagic) << id;
    }
    EXPECT_EQ(table[0x3a1], 1);  // auto_boot
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&table[0x3a2])),
              "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full");
}

TEST_F(MainFlow, EmptyTable)
{
    // With no images the run still scans the device, prints an empty report and writes a result
    // record that counts as success.
    run({});
    EXPECT_EQ(console(), kBanner + kScan + "\r\n------ Report ------\r\n" + kEnd);
    const ResultRecord r = result();
    EXPECT_EQ(r.magic, kResultMagic);
    EXPECT_EQ(r.fail_mask, 0u);
    EXPECT_EQ(r.part, std::vector<uint32_t>(20, 0));
}

// Serial PROM or no medium: nothing brought up, nothing written, and a
// result record that is not a success.
class NoDevice : public MainFlow, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(NoDevice, NothingBroughtUpOrWritten)
{
    sim::BoardConfig config;
    // The parameter is the strap word itself, and it has to be in the configuration before the
    // board is made.
    config.system_config = GetParam();
    make_board(config);
    run({image(PART_ID_BST, 100, 1), image(PART_ID_BLD, 5000, 2)});
    EXPECT_EQ(console(), kBanner +
                             "\r\nThe boot medium names no flash device: nothing is programmed!\r\n"
                             "\r\n------ Report ------\r\nbst:\t*** FAILED! ***\r\nbld:\t*** FAILED! ***\r\n" +
                             kEnd);
    const ResultRecord r = result();
    EXPECT_EQ(r.magic, kNoDeviceMagic);
    // Code 1 in the top byte, with the embedded length below it: 256 + 100 is 356, and 256 + 5000
    // is 5256 for bld.
    EXPECT_EQ(r.part[PART_ID_BST], 0x01000000u | 356u);
    EXPECT_EQ(r.part[PART_ID_BLD], 0x01000000u | 5256u);
    // Not a single page was stored, which rules out a partition table written on its own as well
    // as image data.
    EXPECT_EQ(board->flash_io.chip(0).stored_pages(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Straps, NoDevice, ::testing::Values(kStrapSpiProm, kStrapNoMedium),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::string(info.param == kStrapSpiProm ? "SerialProm" : "NoMedium");
                         });

// An SD/MMC boot keeps the card's boot-strap (reported as success); in a
// build without sector media the other images find no sectors and fail.
TEST_F(MainFlow, SdBootKeepsTheBootStrap)
{
    sim::BoardConfig config;
    config.system_config = kStrapSd;
    make_board(config);
    const std::vector<TestImage> set = {image(PART_ID_BST, 1000, 1), image(PART_ID_BLD, 1000, 2)};
    run(set);
    // No header lines and no "program bst" line appear for the boot-strap: it is found and
    // reported ok without being programmed. The bld image passes its CRC check before the missing
    // space is noticed.
    EXPECT_EQ(console(), kBanner + kScan + "bst code found in firmware!\r\n\r\nprogram ok\r\n" +
                             "\r\nbld code found in firmware!\r\n" + header_lines(set[1]) +
                             "program bld to SDMMC ...\r\nverifying image crc ... done\r\n"
                             "Not enough space for programming this partition!\r\nGet ptb failed\r\n"
                             "\r\nfailed: (get ptb failed)!\r\n"
                             "\r\n------ Report ------\r\nbst:\tsuccess\r\nbld:\t*** FAILED! ***\r\n" +
                             kEnd);
    EXPECT_EQ(result().part[PART_ID_BST], 1256u);
    // Code 7 goes with the "get ptb failed" line, while the boot-strap's word above is its bare
    // length.
    EXPECT_EQ(result().part[PART_ID_BLD], 0x07000000u | 1256u);
    EXPECT_TRUE(block_erased(kBst.first));
    EXPECT_TRUE(block_erased(kBld.first));
}

// Boot-strap variants: above 2048 bytes the header names variant 0.
struct VariantCase {
    const char* name;
    uint32_t len;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // 0x1c count, 0x20 crc, 0x24 len
    uint32_t programmed;                               // bytes that reach the flash; 0: refused
    bool chooses;                                      // prints the variant lines
};

// All cases take a prefix of these 3000 bytes, so variant 0 of the two-variant image is simply its
// first 1500 bytes, and no case may ask for a longer image.
const std::vector<uint8_t> kVariants = test_payload(3000, 9);

// Borrows the CRC from the first word of a header built for these bytes, so the expectation comes
// from the reference routine and not from the firmware's.
uint32_t crc_of(const std::vector<uint8_t>& bytes)
{
    TestImage t;
    t.payload = bytes;
    return le32(test_header(t).data());
}

// Computed at start-up from kVariants, so it has to stay below it: objects in one file are
// initialised in the order they are defined.
const uint32_t kCrc1500 = crc_of(std::vector<uint8_t>(kVariants.begin(), kVariants.begin() + 1500));

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the structure's bytes.
void PrintTo(const VariantCase& c, std::ostream* os)
{
    *os << c.name;
}

class BootStrapVariants : public MainFlow, public ::testing::WithParamInterface<VariantCase> {};

// 2048 bytes is the largest image taken as it is. One byte more makes the firmware look for a
// variant, which fails with no variant words and succeeds when they name 1500 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootStrapVariants,
    ::testing::Values(VariantCase{"Exactly2048", 2048, {}, 2048, false},
                      VariantCase{"Len2049NoVariantWords", 2049, {}, 0, true},
                      VariantCase{"TwoVariants", 3000, {{0x1c, 2}, {0x20, kCrc1500}, {0x24, 1500}}, 1500, true},
                      // Refused before the variant's CRC-32 would read past the image.
                      VariantCase{
                          "VariantLongerThanImage", 3000, {{0x1c, 2}, {0x20, kCrc1500}, {0x24, 5000}}, 0, false}),
    [](const ::testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

TEST_P(BootStrapVariants, ReduceToVariantZero)
{
    const VariantCase& c = GetParam();
    make_board();
    TestImage bst;
    bst.id = PART_ID_BST;
    bst.payload.assign(kVariants.begin(), kVariants.begin() + c.len);
    bst.header_words = c.words;
    run({bst});
    const std::string out = console();
    // An image of 2048 bytes and one whose variant length is refused early both print no variant
    // lines, though only the first is programmed.
    EXPECT_EQ(out.find("choose target bst image ") != std::string::npos, c.chooses);
    // Only the two-variant case programs 1500 bytes, so this value picks it out.
    if (c.programmed == 1500) {
        EXPECT_NE(out.find("choose target bst image 0 in 2\r\n\tcrc32:\t\t0x" + hex8(kCrc1500) +
                           "\r\n\timg_len:\t1500\r\nprogram bst to NAND flash ...\r\n"),
                  std::string::npos);
    }
    // With the variant words left at zero the firmware prints "0 in 0" and goes on with the CRC
    // and length of the whole image. That passes the CRC check and is then refused for being
    // longer than 2048.
    if (c.len == 2049) {
        TestImage whole;
        whole.payload = bst.payload;
        EXPECT_NE(out.find("choose target bst image 0 in 0\r\n\tcrc32:\t\t0x" + hex8(le32(test_header(whole).data())) +
                           "\r\n\timg_len:\t2049\r\nprogram bst to NAND flash ...\r\nverifying image crc ... "
                           "done\r\nbst length is bigger than 2048\r\nIt may be caused by nand and nor drivers "
                           "compiled into bst at the same time\r\n\r\nfailed: (invalid length)!\r\n"),
                  std::string::npos);
    }
    // The result word counts the embedded image, not the variant that was flashed: the two-variant
    // case records 3256 although only 1500 bytes reach the flash.
    const uint32_t embedded = 256 + c.len;
    if (c.programmed != 0) {
        EXPECT_EQ(result().part[PART_ID_BST], embedded);
        const std::vector<uint8_t> want(kVariants.begin(), kVariants.begin() + c.programmed);
        EXPECT_EQ(read_partition(kBst.first, kBst.count, want.size()), padded(want));
        const std::vector<uint8_t> table = partition_table();
        // The table must describe what was flashed, so for a chosen variant its CRC and length
        // replace those of the whole image.
        EXPECT_EQ(le32(&table[0]), c.programmed == 1500 ? kCrc1500 : le32(test_header(bst).data()));
        EXPECT_EQ(le32(&table[12]), c.programmed);
    } else {
        // Code 2 marks a length refusal, whether it happens before or after the variant lines are
        // printed.
        EXPECT_EQ(result().part[PART_ID_BST], 0x02000000u | embedded);
        EXPECT_TRUE(block_erased(kBst.first));
    }
}

// Images the length checks refuse: nothing is read past the embedded image
// and nothing is written.
struct RefusalCase {
    const char* name;
    TestImage img;
    // A part of the console output, searched for and not compared whole.
    std::string says;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<RefusalCase> refusal_cases()
{
    TestImage beyond = image(PART_ID_BLD, 10000, 2);
    // One more than the 10000 bytes that are embedded, the smallest img_len that reaches beyond
    // the image.
    beyond.header_words = {{0x0c, 10001}};
    TestImage outside = image(PART_ID_BLD, 10000, 2);
    // Only the end offset in the table moves; the bytes in the program file stay as they are.
    outside.end_adjust = 0x1900000;
    TestImage short_header = image(PART_ID_BLD, 10000, 2);
    // The embedded length is 256 + 10000, and taking 10001 away leaves one byte less than a
    // header.
    short_header.end_adjust = -10001;  // 255 bytes
    TestImage wrapped = image(PART_ID_BLD, 10000, 2);
    // The real end is 0x102810, so the unsigned difference wraps to 0x10102810. A check of the
    // difference alone would take that for a length, so begin and end have to be compared too.
    wrapped.begin_override = 0xf0000000u;  // end - begin is positive
    TestImage inside_program = image(PART_ID_BLD, 10000, 2);
    // Begin lies below end here and both are inside the file, but 0x40 is in front of the first
    // image offset, 0x100000.
    inside_program.begin_override = 0x40;  // over the program's own words
    // Two blocks of 64 pages of 2048 bytes hold 0x40000 bytes, so this image is one byte too big
    // for bld.
    TestImage too_big = image(PART_ID_BLD, 0x40001, 2);
    // pba has no blocks in the default layout, so even 10 bytes are too many.
    TestImage no_space = image(PART_ID_PBA, 10, 2);
    return {
        {"ImgLenBeyondTheImage", beyond, "img_len reaches beyond the embedded image\r\n\r\nfailed: (invalid length)!"},
        {"EndOutsideTheImageArea", outside, "image lies outside the image area or is shorter than its header\r\n"},
        {"BeginBeyondEnd", wrapped, "image lies outside the image area or is shorter than its header\r\n"},
        {"BeginInsideTheProgram", inside_program,
         "image lies outside the image area or is shorter than its header\r\n"},
        {"ShorterThanAHeader", short_header, "image lies outside the image area or is shorter than its header\r\n"},
        {"BiggerThanThePartition", too_big, "bld length is bigger than partition\r\n\r\nfailed: (invalid length)!"},
        {"PartitionOfSize0", no_space,
         "program pba to NAND flash ...\r\nverifying image crc ... done\r\npba length is bigger than "
         "partition\r\n"},
    };
}

class LengthRefusal : public MainFlow, public ::testing::WithParamInterface<RefusalCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, LengthRefusal, ::testing::ValuesIn(refusal_cases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(LengthRefusal, NothingReadOrWritten)
{
    const RefusalCase& c = GetParam();
    make_board();
    run({c.img});
    EXPECT_NE(console().find(c.says), std::string::npos) << console();
    // Only the two images refused for their partition's size get as far as the CRC check: the
    // oversized bld, the one payload above 10000 bytes, and pba, which has id 4. The others are
    // refused before their payload is read.
    EXPECT_EQ(console().find("verifying") != std::string::npos, c.img.payload.size() > 10000 || c.img.id == 4);
    const ResultRecord r = result();
    EXPECT_EQ(r.part[c.img.id] >> 24, 2u);
    // A length refusal shows only in the partition's word. The mask stays 0, unlike after a failed
    // write, which sets the partition's bit.
    EXPECT_EQ(r.fail_mask, 0u);
    for (uint32_t b = kBld.first; b < kBld.first + kBld.count; b++)
        EXPECT_TRUE(block_erased(b));
}

// A write loop out of blocks: code 6, the fail-mask bit, the report.
TEST_F(MainFlow, PartitionWithoutGoodBlocks)
{
    sim::BoardConfig config;
    // Both bld blocks are bad from the start, so the write loop has nowhere to go. hal has blocks
    // of its own and must still be programmed after the failure.
    config.nand.factory_bad = {{kBld.first, 0}, {kBld.first + 1, 1}};
    make_board(config);
    run({image(PART_ID_BLD, 10000, 2), image(PART_ID_HAL, 3000, 3)});
    const std::string out = console();
    EXPECT_NE(out.find("program bld to NAND flash ...\r\nverifying image crc ... done\r\n"
                       "initial bad block. <block 3>\r\nTry next block...\r\n"
                       "initial bad block. <block 4>\r\nTry next block...\r\n"
                       "Not enough space for programming this partition!\r\n"
                       "\r\nfailed: (program image failed)!\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("------ Report ------\r\nbld:\t*** FAILED! ***\r\nhal:\tsuccess\r\n"), std::string::npos);
    const ResultRecord r = result();
    EXPECT_EQ(r.fail_mask, 1u << PART_ID_BLD);
    // Code 6 above the embedded length, 256 + 10000.
    EXPECT_EQ(r.part[PART_ID_BLD], 0x06000000u | 10256u);
    EXPECT_EQ(r.part[PART_ID_HAL], 3256u);
}

// A device too small for the media partitions: cal's result word and the
// line of the first media partition that failed.
TEST_F(MainFlow, MediaPartitionThatDoesNotFit)
{
    sim::BoardConfig config;
    config.nand.chip = "k9f5608";  // 32 MB
    make_board(config);
    run({image(PART_ID_BLD, 10000, 2)});
    // Only the end of the output is compared, because this test is about the report and the line
    // that follows it.
    const std::string tail = "\r\n------ Report ------\r\nbld:\tsuccess\r\ncal:\t*** FAILED! ***\r\n"
                             "\r\ncal:\tfailed!!\n" +
                             kEnd;
    // Without this check a shorter output would make the subtraction below wrap, and substr would
    // throw instead of giving a readable failure.
    ASSERT_GE(console().size(), tail.size());
    EXPECT_EQ(console().substr(console().size() - tail.size()), tail);
    // No cal image was loaded, yet its word is set and it appears in the report, while bld keeps
    // its own success.
    EXPECT_EQ(result().part[PART_ID_CAL], 0x0b080000u);
    EXPECT_EQ(result().part[PART_ID_BLD], 10256u);
}

// adc (id 14), the last image slot, takes the road of every image. Its
// compiled size is 0, so it gets no blocks: an empty payload reaches the
// write loop, which runs out of space (code 6 and its fail-mask bit).
TEST_F(MainFlow, TheAdcSlotIsProgrammedLikeEveryImage)
{
    make_board();
    // The length is 0, so the embedded image is a header and nothing else, and its CRC word is 0.
    run({image(PART_ID_ADC, 0, 14)});
    EXPECT_NE(console().find("\r\nadc code found in firmware!\r\n"), std::string::npos) << console();
    EXPECT_NE(console().find("program adc to NAND flash ...\r\nverifying image crc ... done\r\n"
                             "Not enough space for programming this partition!\r\n"
                             "\r\nfailed: (program image failed)!\r\n"),
              std::string::npos)
        << console();
    EXPECT_NE(console().find("------ Report ------\r\nadc:\t*** FAILED! ***\r\n"), std::string::npos);
    const ResultRecord r = result();
    // 256 is the header alone; code 6 shows that the image got past the length checks to the write
    // loop.
    EXPECT_EQ(r.part[PART_ID_ADC], 0x06000000u | 256u);
    EXPECT_EQ(r.fail_mask, 1u << PART_ID_ADC);
}

}  // namespace
