// One image through flprog_prog, and the blob-driven variant prog_firmware,
// on the default board brought up as main brings it up.
#include <algorithm>
#include <cstring>

#include "flow_fixture.h"
#include "firmware/arch/host/host_binding.h"
#include "firmware/nand/nand.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/nand_prog.h"
#include "firmware/programmer/part_table.h"
#include "firmware/programmer/partition.h"

namespace {

constexpr uint32_t kImageAt = 0xc0300000u;
constexpr uint32_t kPtbMagic = 0x8732dfe6u;
constexpr uint32_t kBldFirst = 3;

// Header and payload back to back, as an image lies in memory when flprog_prog gets a pointer to
// it.
std::vector<uint8_t> image_bytes(const TestImage& t)
{
    std::vector<uint8_t> v = test_header(t);
    v.insert(v.end(), t.payload.begin(), t.payload.end());
    return v;
}

// 5000 bytes take three pages, so the image fits in a single block and the second bld block is
// left as a spare.
TestImage bld_image(uint32_t flag = 0)
{
    TestImage t;
    t.id = PART_ID_BLD;
    t.payload = test_payload(5000, 7);
    t.flag = flag;
    return t;
}

class ProgTest : public FlowTest {};

TEST_F(ProgTest, IdsWithoutAnImageSlotAreRefusedSilently)
{
    bring_up_and([&] {
        const uint8_t* img = put_in_dram(kImageAt, image_bytes(bld_image()));
        // Bring-up may already have printed something, so silence is measured from here on.
        const size_t seen = console().size();
        // The values cover both sides of the valid range and the gap inside it: id 1 has no image
        // slot although 0 and 2 do, and 15 is the first id past the last slot.
        for (int id : {-1, 1, 15, 19, 20, 1000})
            EXPECT_EQ(flprog_prog(id, img), -1) << id;
        EXPECT_EQ(console().size(), seen);
        // A refused id must not touch the log either, so the entry for id 1 keeps its zero.
        EXPECT_EQ(fw_prog_log.entry[1].last_prog, 0u);
    });
}

TEST_F(ProgTest, FailedCountGrowsOnFailureAndClearsOnSuccess)
{
    // The faults have to be in the configuration before make_board, because bring_up_and would
    // otherwise make a default board.
    sim::BoardConfig config;
    // Both blocks of bld fail once: the first pass runs out of blocks, the
    // second reuses the worn blocks.
    config.nand.faults = {sim::NandFault::program_fail(kBldFirst, 0, true),
                          sim::NandFault::program_fail(kBldFirst + 1, 0, true)};
    make_board(config);
    bring_up_and([&] {
        const uint8_t* img = put_in_dram(kImageAt, image_bytes(bld_image()));
        // The return value is the negative of the code that the main flow stores in the top byte
        // of a result word, here 6 for running out of blocks.
        EXPECT_EQ(flprog_prog(PART_ID_BLD, img), -6);
        EXPECT_EQ(fw_prog_log.entry[PART_ID_BLD].last_prog, 1u);
        EXPECT_EQ(fw_prog_log.entry[PART_ID_BLD].failed_count, 1u);
        EXPECT_EQ(fw_prog_log.entry[PART_ID_BLD].status, 0);

        // The same image again, in the same bring-up, so the log still holds the failure that this
        // success has to clear.
        EXPECT_EQ(flprog_prog(PART_ID_BLD, img), 0);
        EXPECT_EQ(fw_prog_log.entry[PART_ID_BLD].failed_count, 0u);
    });
    const std::vector<uint8_t> payload = bld_image().payload;
    // read_block_bytes ignores bad-block markers, unlike read_partition, so the data is found in
    // block 3 even if the failed first pass left a marker there.
    std::vector<uint8_t> got = read_block_bytes(kBldFirst, payload.size());
    EXPECT_EQ(got, payload);
}

TEST_F(ProgTest, EraseFlagErasesAddAndAdc)
{
    bring_up_and([&] {
        // Flag bit 4 in the image header asks for the two extra partitions to be erased; bld
        // itself is programmed as usual.
        const uint8_t* img = put_in_dram(kImageAt, image_bytes(bld_image(0x10)));
        EXPECT_EQ(flprog_prog(PART_ID_BLD, img), 0);
    });
    const std::string out = console();
    const size_t add = out.find("erase add ... \r\n");
    EXPECT_NE(add, std::string::npos) << out;
    // The search starts at the add line, so adc must come after it.
    EXPECT_NE(out.find("erase adc ... \r\n", add), std::string::npos) << out;
    EXPECT_EQ(out.find("Erase Android partitions failed"), std::string::npos);
}

// Header flag bit 3: the payload carries each page's spare bytes.
TEST_F(ProgTest, SpareFlagSelectsStrides)
{
    TestImage t = bld_image(0x8);
    // Two strides of 2048 data bytes and 64 spare bytes, 4224 bytes in all.
    t.payload = test_payload(2 * 2112, 8);
    bring_up_and([&] {
        const uint8_t* img = put_in_dram(kImageAt, image_bytes(t));
        EXPECT_EQ(flprog_prog(PART_ID_BLD, img), 0);
        EXPECT_EQ(flnand.image_has_oob, 1u);
    });
    for (uint32_t page = 0; page < 2; page++) {
        // Page 1 takes its data from payload offset 2112 and not 2048, which is what tells strides
        // from plain data.
        const std::vector<uint8_t> main(t.payload.begin() + 2112 * page, t.payload.begin() + 2112 * page + 2048);
        EXPECT_EQ(board->flash_io.chip(0).main(kBldFirst * 64 + page), main) << page;
        // The first free range (spare bytes 1..7) takes the stride's first spare bytes.
        const std::vector<uint8_t> spare = board->flash_io.chip(0).spare(kBldFirst * 64 + page);
        // Payload bytes 2048 to 2054 of the stride land in spare bytes 1 to 7. Spare byte 0 is
        // left out because it is the bad-block marker.
        EXPECT_TRUE(std::equal(spare.begin() + 1, spare.begin() + 8, t.payload.begin() + 2112 * page + 2048)) << page;
    }
    // Taken as plain data, 4224 bytes would need a third page, so an erased page 2 shows that the
    // spare bytes were not written as data.
    EXPECT_TRUE(board->flash_io.chip(0).is_erased(kBldFirst * 64 + 2));
}

// A table in flash with one damaged entry: the entries are rebuilt, the
// device area stays when its own magic is intact.
struct SanitizeCase {
    const char* name;
    // Whether the device area's own magic is present before the run, and so whether its contents
    // should survive.
    bool device_magic;
};

void PrintTo(const SanitizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Sanitize : public ProgTest, public ::testing::WithParamInterface<SanitizeCase> {};

TEST_P(Sanitize, RebuildsEntries)
{
    const bool keep = GetParam().device_magic;
    std::vector<uint8_t> table(4096, 0);
    for (uint32_t id = 0; id < 15; id++) {
        // Each entry gets its own nonzero filling, so one that was kept instead of rebuilt cannot
        // pass for a cleared one.
        std::memset(&table[28 * id], 0x11 + id, 24);
        std::memcpy(&table[28 * id + 24], &kPtbMagic, 4);
    }
    // One flipped bit in a single magic is enough to have every entry rebuilt.
    table[28 * 5 + 24] ^= 1;  // pri's entry damaged
    // Samples from several places in the device area, so that keeping or clearing only a part of
    // it would be noticed.
    std::memcpy(&table[0x380], "SN-0042", 7);
    // Seven bytes, so the terminating zero goes along. This text and the auto_boot byte below
    // differ from the defaults, which makes their reset visible.
    std::memcpy(&table[0x3a2], "custom", 7);
    table[0x3a1] = 0;
    table[0x7b0] = 0x77;  // network settings
    table[0xf00] = 0x66;
    // Offset 0x88a is not word-aligned, so the magic is copied as bytes and later read with le32.
    if (keep)
        std::memcpy(&table[0x88a], &kPtbMagic, 4);

    bring_up_and([&] {
        // Written as a raw record with the table's own loop (no repair).
        const uint8_t* raw = put_in_dram(kImageAt + 0x10000, table);
        // A failed ASSERT leaves only the lambda; the checks after bring_up_and still run and
        // would then fail as well.
        ASSERT_EQ(nand_prog_block_loop(raw, 4096, flnand.sblk[1], flnand.nblk[1], nullptr), 0);
        const uint8_t* img = put_in_dram(kImageAt, image_bytes(bld_image()));
        EXPECT_EQ(flprog_prog(PART_ID_BLD, img), 0);
    });
    const std::string out = console();
    EXPECT_NE(out.find(keep ? "PTB on flash is outdated, sanitizing ...\r\nkeep net device info ...\r\n"
                            : "PTB on flash is outdated, sanitizing ...\r\n"),
              std::string::npos);
    // The search above would also match in the cleared case if the "keep" line followed, so its
    // absence is checked separately.
    EXPECT_EQ(out.find("keep net device info") != std::string::npos, keep);

    const std::vector<uint8_t> got = read_block_bytes(1, 4096);
    for (uint32_t id = 0; id < 15; id++) {
        // bld was programmed after the rebuild, so its entry alone is filled again.
        if (id == PART_ID_BLD)
            continue;
        EXPECT_EQ(std::vector<uint8_t>(&got[28 * id], &got[28 * id + 24]), std::vector<uint8_t>(24, 0)) << id;
        EXPECT_EQ(le32(&got[28 * id + 24]), kPtbMagic) << id;
    }
    // Word 3 of the entry is the image length, as in the header.
    EXPECT_EQ(le32(&got[28 * PART_ID_BLD + 12]), 5000u);
    // The explicit length of 7 matters: a cleared area reads as seven zero bytes, and a string
    // built without it would be empty.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[0x380]), 7), keep ? "SN-0042" : std::string(7, '\0'));
    EXPECT_EQ(got[0x7b0], keep ? 0x77 : 0);
    EXPECT_EQ(got[0xf00], keep ? 0x66 : 0);
    // auto_boot and the boot arguments go back to their defaults in both cases, even when the
    // device area around them is kept.
    EXPECT_EQ(got[0x3a1], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[0x3a2])),
              "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full");
    // The magic is there in both cases, so an area that was cleared counts as intact from now on.
    EXPECT_EQ(le32(&got[0x88a]), kPtbMagic);
}

INSTANTIATE_TEST_SUITE_P(DeviceArea, Sanitize,
                         ::testing::Values(SanitizeCase{"Kept", true}, SanitizeCase{"Cleared", false}),
                         [](const ::testing::TestParamInfo<SanitizeCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- prog_firmware ----

constexpr uint32_t kBlobAt = 0xc0400000u;

// The images are kept beside the bytes so that a test can compare the flash with each payload.
struct Blob {
    std::vector<uint8_t> bytes;
    std::vector<TestImage> images;
};

// A blob with an image of 300 payload bytes in every slot 0 and 2..14
// (minus the empty ones), the last one ending exactly at the blob's end.
Blob make_blob(const std::vector<uint32_t>& empty, uint32_t wrapped = 0)
{
    Blob blob;
    // The first 0x100 bytes are the table: begin offsets from 0 and end offsets from 0x80, four
    // bytes for each id. Slot 0 therefore begins at 256 and ends at 812, where slot 2 begins.
    blob.bytes.assign(0x100, 0);
    for (uint32_t id = 0; id < 15; id++) {
        // A slot passed over here keeps begin and end 0, which is what an empty slot looks like in
        // the blob.
        if (id == 1 || std::find(empty.begin(), empty.end(), id) != empty.end())
            continue;
        TestImage t;
        t.id = id;
        t.payload = test_payload(300, 100 + id);
        const std::vector<uint8_t> bytes = image_bytes(t);
        const uint32_t begin = static_cast<uint32_t>(blob.bytes.size());
        blob.bytes.insert(blob.bytes.end(), bytes.begin(), bytes.end());
        const uint32_t end = static_cast<uint32_t>(blob.bytes.size());
        std::memcpy(&blob.bytes[4 * id], &begin, 4);
        std::memcpy(&blob.bytes[0x80 + 4 * id], &end, 4);
        blob.images.push_back(t);
    }
    // 0 means no wrapped slot, so slot 0 cannot be chosen for this.
    if (wrapped != 0) {
        // A begin far beyond its end: end - begin wraps to a large length.
        const uint32_t begin = 0x90000000u, end = 0x100u + 300u;
        std::memcpy(&blob.bytes[4 * wrapped], &begin, 4);
        std::memcpy(&blob.bytes[0x80 + 4 * wrapped], &end, 4);
    }
    return blob;
}

// The lines the table check prints, in slot order: one for each slot and a second one for a slot
// that is refused.
std::string found_lines(const std::vector<std::pair<uint32_t, bool>>& slots)
{
    std::string s;
    for (const auto& [id, bad] : slots) {
        s += std::string(g_part_str[id]) + " code found in firmware!\r\n";
        if (bad)
            s += std::string(g_part_str[id]) + " code is not correct!\r\n";
    }
    return s;
}

struct BlobRefusal {
    const char* name;
    std::vector<uint32_t> empty;
    uint32_t wrapped;     // slot whose begin lies beyond its end; 0: none
    int32_t size_adjust;  // the size handed over, against the blob's length
    // Minus the number of refused slots.
    int result;
    std::vector<uint32_t> refused;
};

void PrintTo(const BlobRefusal& c, std::ostream* os)
{
    *os << c.name;
}

class BlobRefused : public ProgTest, public ::testing::WithParamInterface<BlobRefusal> {};

TEST_P(BlobRefused, NothingWritten)
{
    const BlobRefusal& c = GetParam();
    const Blob blob = make_blob(c.empty, c.wrapped);
    // Counted after bring-up, so pages stored before prog_firmware starts do not matter.
    size_t pages_before = 0;
    bring_up_and([&] {
        pages_before = board->flash_io.chip(0).stored_pages();
        const uint8_t* fw = put_in_dram(kBlobAt, blob.bytes);
        const size_t seen = console().size();
        // An adjustment of -1 tells the firmware that the blob is one byte shorter than the data
        // really there.
        EXPECT_EQ(prog_firmware(fw, static_cast<uint32_t>(blob.bytes.size() + c.size_adjust)), c.result);
        std::vector<std::pair<uint32_t, bool>> slots;
        for (uint32_t id = 0; id < 15; id++) {
            if (id != 1)
                slots.push_back({id, std::find(c.refused.begin(), c.refused.end(), id) != c.refused.end()});
        }
        // The rest of the output must be exactly these lines. All 14 slots are looked at even
        // after a bad one, and no programming output or report follows.
        EXPECT_EQ(console().substr(seen), "\x1b[4l" + found_lines(slots));
    });
    EXPECT_EQ(board->flash_io.chip(0).stored_pages(), pages_before);
}

// Handing over one byte less puts just the end of slot 14 outside, because the last image ends
// exactly at the blob's end.
INSTANTIATE_TEST_SUITE_P(Tables, BlobRefused,
                         ::testing::Values(BlobRefusal{"PbaEmpty", {4}, 0, 0, -1, {4}},
                                           BlobRefusal{"TwoEmpty", {4, 11}, 0, 0, -2, {4, 11}},
                                           BlobRefusal{"LastEndsOneBeyond", {}, 0, -1, -1, {14}},
                                           BlobRefusal{"BeginBeyondEnd", {}, 3, 0, -1, {3}}),
                         [](const ::testing::TestParamInfo<BlobRefusal>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ProgTest, BlobProgrammedWhole)
{
    const Blob blob = make_blob({});
    // Starts at a value that is not success, so a function that never ran cannot pass.
    int r = 1;
    bring_up_and([&] {
        const uint8_t* fw = put_in_dram(kBlobAt, blob.bytes);
        r = prog_firmware(fw, static_cast<uint32_t>(blob.bytes.size()));  // the last image ends exactly here
    });
    // The result covers the table check only: it is 0 although pba, sec and adc fail in the report
    // below.
    EXPECT_EQ(r, 0);
    const std::string out = console();
    // Partitions of size 0 are refused before any header output.
    EXPECT_NE(out.find("pba code found in firmware!\r\n"), std::string::npos);
    // Slot 4 follows hal directly, so its refusal comes right behind hal's "program ok", with no
    // header lines between.
    EXPECT_NE(out.find("\r\nprogram ok\r\n\r\nfailed: (invalid length)!\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("program pba"), std::string::npos);
    EXPECT_NE(out.find("\r\n------ Report ------\r\nbst:\tsuccess\r\nbld:\tsuccess\r\nhal:\tsuccess\r\n"
                       "pba:\t*** FAILED! ***\r\npri:\tsuccess\r\nsec:\t*** FAILED! ***\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("adc:\t*** FAILED! ***\r\n\r\n\t- Program Terminated -\r\n"), std::string::npos);
    // The host's record is not the blob pass's.
    EXPECT_EQ(le32(board->dram.at(FLPROG_RESULT_ADDR)), 0u);

    for (const TestImage& t : blob.images) {
        if (t.id == PART_ID_BLD || t.id == PART_ID_HAL || t.id == PART_ID_BST) {
            std::vector<uint8_t> want = t.payload;
            // 300 payload bytes fill part of one page; the rest must read as 0xff and not as the
            // next image in the blob.
            want.resize(2048, 0xff);
            // First blocks of the default layout: bst 0, bld 3 and hal 5.
            const uint32_t first = t.id == PART_ID_BST ? 0 : t.id == PART_ID_BLD ? 3 : 5;
            EXPECT_EQ(read_block_bytes(first, 2048), want) << t.id;
        }
    }
}

}  // namespace

namespace {

// Loading a program file: the bytes land at the load address, the table in
// the native firmware's own object; files that cannot fit are refused.
TEST_F(ProgTest, ProgramLoading)
{
    make_board();
    const std::vector<TestImage> set = {bld_image()};
    TestProgram prog = pack_test_program(set);
    ASSERT_TRUE(host_load_program(prog.bytes.data(), prog.bytes.size(), prog.table_offset));
    // The file goes to DRAM unchanged, so an offset in the table plus 0xc0100000 is an image's
    // address.
    EXPECT_EQ(std::memcmp(board->dram.at(0xc0100000u), prog.bytes.data(), prog.bytes.size()), 0);
    EXPECT_EQ(__END_FIRMWARE_IMAGE__.begin[PART_ID_BLD], prog.begin[PART_ID_BLD]);
    EXPECT_EQ(__END_FIRMWARE_IMAGE__.end[PART_ID_BLD], prog.end[PART_ID_BLD]);
    EXPECT_EQ(__END_FIRMWARE_IMAGE__.magic, 0x33219fbdu);

    struct Case {
        const char* name;
        size_t len;
        uint32_t table_offset;
    };
    // The load address plus this size is 0xc1a00000, where FlowTest::result() reads the result
    // record, so a longer file would run into it.
    const size_t area = 0x1900000;
    // The third case leaves the table one byte short of room. In the last one, adding the table
    // size to the offset in 32 bits would wrap to a small number, so the check must not be done
    // that way.
    const Case refused[] = {
        {"longer than the image area", area + 1, 0},
        {"table past the end", prog.bytes.size(), static_cast<uint32_t>(prog.bytes.size())},
        {"table cut short", prog.bytes.size(), static_cast<uint32_t>(prog.bytes.size() - sizeof(fw_image_table) + 1)},
        {"offset beyond 4 GB of bytes", prog.bytes.size(), 0xffffffffu},
    };
    std::vector<uint8_t> big(area + 1);
    for (const Case& c : refused) {
        // Only the over-long case needs the big buffer; the others keep to the real file, so the
        // given length never exceeds the data behind the pointer.
        const uint8_t* bytes = c.len > prog.bytes.size() ? big.data() : prog.bytes.data();
        EXPECT_FALSE(host_load_program(bytes, c.len, c.table_offset)) << c.name;
    }
    EXPECT_TRUE(host_load_program(big.data(), area, 0));  // exactly up to the result record
}

}  // namespace
