// The run summary's view of a programming run: which partitions had an
// image and how each ended, and the bad block tables read back from the
// flash, on records written here and on emulated runs of the programmer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

#include "host/pack.h"
#include "host/summary.h"
#include "hostflow_support.h"

namespace {

using namespace hostflow;
using ::testing::HasSubstr;

TEST(SummaryTest, PresenceComesFromTheImageTableAndTheCodeFromTheRecord)
{
    const size_t table = 0x800;
    auto program = fake_program(0x2000, table);
    const auto image = [&](int id, uint32_t begin, uint32_t end) {
        le32(program, table + 4 * id, begin);
        le32(program, table + 0x80 + 4 * id, end);
    };
    image(0, 0x100000, 0x100900);
    image(2, 0x100a00, 0x1100a00);  // 16 MiB embedded: the record's length bits read 0
    image(3, 0x1100a00, 0x1100b20);
    image(5, 0x1200000, 0x1100000);  // ends before it begins
    image(9, 0x100000, 0x80100000);  // a negative length as the programmer reads it
    image(10, 0x1100b20, 0x1200000);
    image(1, 0x100000, 0x100100);  // ptb is never programmed from an image
    const auto loaded = host::loaded_images(program.data(), program.size());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->embedded_length[2], 0x1000000u);

    host::ResultRecord record;
    std::vector<uint8_t> words(host::kResultRecordBytes, 0);
    le32(words, 0, host::kResultMagic);
    le32(words, 8 + 4 * 0, 0x01000900);   // bst: wrong magic
    le32(words, 8 + 4 * 2, 0x02000000);   // bld: invalid length
    le32(words, 8 + 4 * 3, 0x00000120);   // hal: programmed
    le32(words, 8 + 4 * 19, 0x0b080000);  // cal: no room for the media partition
    // dsp's word stays 0: programmed, or never reached when the run
    // stopped before the programmer got to it.
    std::copy(words.begin(), words.end(), record.bytes);

    const struct {
        int id;
        const char* with_table;
        const char* stopped_early;   // with the table, a run that missed its breakpoint
        const char* by_length_bits;  // the firmware's report rule, for programs without a table
    } cases[] = {
        {0, "failed", "failed", "failed"},      {1, "none", "none", "none"},        {2, "failed", "failed", "none"},
        {3, "success", "success", "success"},   {5, "none", "none", "none"},        {9, "none", "none", "none"},
        {10, "success", "not reached", "none"}, {19, "failed", "failed", "failed"},
    };
    const auto with_table = host::result_json(record, loaded, true);
    const auto stopped_early = host::result_json(record, loaded, false);
    const auto without = host::result_json(record, std::nullopt, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(host::outcome(record, c.id, loaded, true), c.with_table);
        EXPECT_STREQ(host::outcome(record, c.id, loaded, false), c.stopped_early);
        EXPECT_STREQ(host::outcome(record, c.id, std::nullopt, true), c.by_length_bits);
        EXPECT_STREQ(host::outcome(record, c.id, std::nullopt, false), c.by_length_bits);
        EXPECT_EQ(with_table["partitions"][c.id]["outcome"], c.with_table);
        EXPECT_EQ(stopped_early["partitions"][c.id]["outcome"], c.stopped_early);
        EXPECT_EQ(without["partitions"][c.id]["outcome"], c.by_length_bits);
    }
    EXPECT_EQ(with_table["partitions"][2]["code"], 2);
    EXPECT_EQ(with_table["partitions"][2]["text"], "invalid length");
    EXPECT_EQ(with_table["partitions"][2]["embedded_length"], 0x1000000);

    // A run that ended on a breakpoint without leaving the record got to
    // no image either.
    host::ResultRecord no_record;
    EXPECT_STREQ(host::outcome(no_record, 10, loaded, true), "not reached");

    // No table, or two: nothing is known about the images.
    EXPECT_FALSE(host::loaded_images(noise(0x2000, 1).data(), 0x2000));
    put_table(program, 0x1000);
    EXPECT_FALSE(host::loaded_images(program.data(), program.size()));
}

// "program image failed" is the record's fail-mask bit, which the firmware
// sets apart from the code it keeps in the partition's word.
TEST(SummaryTest, ProgramImageFailedComesFromTheFailMask)
{
    std::vector<uint8_t> words(host::kResultRecordBytes, 0);
    le32(words, 0, host::kResultMagic);
    le32(words, 4, 1u << 2 | 1u << 5);
    le32(words, 8 + 4 * 2, 0x06001000);  // bld: code 6, its bit set
    le32(words, 8 + 4 * 3, 0x06001000);  // hal: code 6 without its bit
    le32(words, 8 + 4 * 5, 0x02001000);  // pri: its bit with another code
    le32(words, 8 + 4 * 9, 0x00001000);  // rom: programmed
    host::ResultRecord record;
    std::copy(words.begin(), words.end(), record.bytes);
    const auto j = host::result_json(record, std::nullopt, true);
    EXPECT_EQ(j["prog_fail_mask"], "0x00000024");
    const struct {
        int id;
        bool failed;
    } cases[] = {{2, true}, {3, false}, {5, true}, {9, false}, {0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(j["partitions"][c.id]["program_image_failed"], c.failed) << c.id;
}

// Emulated runs of the programmer: stateless, so as many as a test needs.
class EmulatedRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(FLASHKILN_PROGRAMMER_IMAGE))
            GTEST_SKIP() << "no programmer image (the ARM cross build is off)";
    }
    std::string packed_file(std::vector<host::PackImage> images)
    {
        std::string error;
        const auto packed = host::pack_program(read_file(FLASHKILN_PROGRAMMER_IMAGE), images, error);
        EXPECT_TRUE(packed) << error;
        const std::string path = temp_path("fw.bin");
        write_file(path, packed ? packed->bytes : std::vector<uint8_t>{});
        return path;
    }
    static host::PackImage image(int id, std::vector<uint8_t> payload)
    {
        host::PackImage i;
        i.id = id;
        i.variants = {std::move(payload)};
        i.fields.ver_date = host::header_date(2026, 12, 18);
        return i;
    }
};

TEST_F(EmulatedRunTest, AFailedImageOfSixteenMebibytesStaysInTheSummary)
{
    // bld's limit is 256 KB: refused for its length, code 2, in a result
    // word whose length bits are 0.
    const std::string fw = packed_file({image(2, noise(0x1000000 - 256, 16))});
    const std::string json = temp_path("run.json");
    const Cli r = flashkiln({"emulate", fw, "-q", "--json", json});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("result record: programmed: none; failed: bld\n"));
    const auto bld = nlohmann::json::parse(read_file(json))["result_record"]["partitions"][2];
    EXPECT_EQ(bld["word"], "0x02000000");
    EXPECT_EQ(bld["outcome"], "failed");
    EXPECT_EQ(bld["text"], "invalid length");
    EXPECT_EQ(bld["embedded_length"], 0x1000000);
}

TEST_F(EmulatedRunTest, BadBlockListsCoverEveryBlockOfTheChip)
{
    // Factory-bad blocks in the last page of the tables the programmer
    // writes: 512-byte pages hold 2048 blocks a page (k9f1208: two pages,
    // hy27ua081g1m: four), 2048-byte pages 8192 (k9k8g08: one page).
    const struct {
        const char* chip;
        std::set<uint32_t> bad;
        bool dump;  // read back from the dump file rather than the board
    } cases[] = {
        {"k9f1208", {3, 17, 100, 511, 1000, 1500, 2000, 2047, 2048, 2049, 3500, 4095}, true},
        {"hy27ua081g1m", {9, 2048, 4096, 6143, 6144, 8191}, false},
        {"k9k8g08", {30, 8188, 8191}, false},
    };
    const std::string fw = packed_file({image(3, noise(3000, 3))});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        std::string bad_list;
        for (uint32_t b : c.bad)
            bad_list += (bad_list.empty() ? "" : ", ") + std::to_string(b);
        const std::string board = temp_path("board.json"), json = temp_path("run.json");
        write_text(board, std::string(R"({"nand": {"chip": ")") + c.chip + R"(", "factory_bad": [)" + bad_list + "]}}");
        std::vector<std::string> args = {"emulate", fw, "--board", board, "-q", "--json", json};
        if (c.dump)
            args.insert(args.end(), {"--dump", temp_path("run.nand")});
        const Cli r = flashkiln(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto tables = nlohmann::json::parse(read_file(json))["flash"]["bad_block_tables"];
        for (const char* copy : {"main", "mirror"}) {
            std::set<uint32_t> listed;
            for (const auto& b : tables[copy]["bad_blocks"]) {
                listed.insert(b["block"].get<uint32_t>());
                EXPECT_EQ(b["state"], "factory bad");
            }
            EXPECT_EQ(listed, c.bad) << copy;
        }
        EXPECT_TRUE(tables["copies_agree"]);
    }
}

}  // namespace
