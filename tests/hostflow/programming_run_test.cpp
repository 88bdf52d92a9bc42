// The whole programming job through the flashkiln command line: the sample
// set packed behind the programmer's ARM image, programmed natively and
// emulated on a board. Both runs must leave byte-identical consoles, dumps
// and result records; the console must match its golden log and the dump
// its golden hash; and the flash, read back from the dump by the host's
// own reader, must hold every successful image exactly where the meta
// record says, with the right table entries and meta record.
//
// FLASHKILN_UPDATE_GOLDEN=1 rewrites the golden files from the native run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "host/board_file.h"
#include "host/crc32.h"
#include "host/flash_reader.h"
#include "hostflow_support.h"
#include "sim/nand/chip_catalog.h"
#include "host/emulator.h"
#include "host/native_runner.h"
#include "host/pack.h"
#include "host/run_outputs.h"
#include "host/summary.h"
#include "sim/board.h"

namespace {

using namespace hostflow;
using ::testing::HasSubstr;

struct Scenario {
    const char* name;
    const char* board;  // board file text
};

// FNV-1a, 64 bits, over a file: a fingerprint of the dump for the golden file.
std::string file_hash(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    uint64_t h = 0xcbf29ce484222325ull;
    while (in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            h = (h ^ uint8_t(buf[size_t(i)])) * 0x100000001b3ull;
    }
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

bool same_files(const std::string& a, const std::string& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), std::streamsize(p.size()));
        y.read(q.data(), std::streamsize(q.size()));
        if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), size_t(x.gcount())) != 0)
            return false;
    }
    return !x && !y;
}

std::string text_of(const std::string& path)
{
    const auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void golden(const std::string& file, const std::string& actual)
{
    const std::string path = std::string(FLASHKILN_GOLDEN_DIR) + "/" + file;
    if (std::getenv("FLASHKILN_UPDATE_GOLDEN")) {
        write_text(path, actual);
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing; FLASHKILN_UPDATE_GOLDEN=1 writes it";
    EXPECT_TRUE(text_of(path) == actual) << "differs from " << path;
}

uint32_t le(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// An embedded image as the packed file carries it, reduced to variant 0
// for a multi-variant boot-strap (what the programmer writes).
struct Expected {
    uint32_t embedded = 0;  // header + payload
    uint32_t crc = 0, ver = 0, date = 0, len = 0, addr = 0, flag = 0;
    std::vector<uint8_t> payload;
};

std::map<int, Expected> embedded_images(const std::vector<uint8_t>& packed)
{
    const auto tables = host::find_image_tables(packed.data(), packed.size());
    EXPECT_EQ(tables.size(), 1u);
    std::map<int, Expected> out;
    for (int id = 0; id < 15; ++id) {
        const uint32_t begin = le(packed, tables[0] + 4 * id), end = le(packed, tables[0] + 0x80 + 4 * id);
        if (id == 1 || end <= begin)
            continue;
        Expected e;
        e.embedded = end - begin;
        e.crc = le(packed, begin);
        e.ver = le(packed, begin + 4);
        e.date = le(packed, begin + 8);
        e.len = le(packed, begin + 12);
        e.addr = le(packed, begin + 16);
        e.flag = le(packed, begin + 20);
        if (id == 0 && e.len > 2048) {
            e.crc = le(packed, begin + 0x20);
            e.len = le(packed, begin + 0x24);
        }
        e.payload.assign(packed.begin() + begin + 256, packed.begin() + begin + 256 + e.len);
        EXPECT_EQ(host::crc32_ieee(e.payload.data(), e.payload.size()), e.crc) << id;
        out[id] = std::move(e);
    }
    return out;
}

// The flash after the run, from the dump, against the packed file and the
// run's result record.
void check_flash(const std::string& dump, const host::NandGeometry& g, const std::vector<uint8_t>& packed,
                 const nlohmann::json& result, const std::set<uint32_t>& factory_bad)
{
    std::string error;
    auto source = host::DumpFileSource::open(dump, g, error);
    ASSERT_TRUE(source) << error;
    host::FlashReader reader(g, *source);

    const auto meta = reader.meta();
    ASSERT_TRUE(meta) << "no meta record with a good CRC in its ptb block";
    EXPECT_EQ(meta->magic, host::kMetaMagic);
    const auto table = reader.part_table(meta->block);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->dev_magic, host::kPtbMagic);
    EXPECT_EQ(table->auto_boot, 1);
    EXPECT_EQ(table->cmdline, "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(meta->parts[i].name, std::string(host::partition_name(i)));
        EXPECT_EQ(meta->parts[i].device, 1u) << i;
    }

    const auto images = embedded_images(packed);
    ASSERT_FALSE(images.empty());
    for (const auto& [id, e] : images) {
        SCOPED_TRACE(std::string(host::partition_name(id)));
        const auto& word = result["partitions"][id];
        EXPECT_EQ(word["length"], e.embedded & 0xffffff);
        if (word["outcome"] != "success")
            continue;
        const host::MetaEntry& range = meta->parts[id];
        // Whole pages are written; the tail of the last one is erased bytes.
        const uint32_t padded = (e.len + g.main_size - 1) / g.main_size * g.main_size;
        const auto data = reader.partition_data(range.first_block, range.blocks, padded);
        ASSERT_EQ(data.size(), padded);
        EXPECT_TRUE(std::equal(e.payload.begin(), e.payload.end(), data.begin())) << "payload differs";
        EXPECT_TRUE(std::all_of(data.begin() + e.len, data.end(), [](uint8_t b) { return b == 0xff; }))
            << "the last page is not padded with 0xff";
        const host::TableEntry& t = table->entries[id];
        EXPECT_TRUE(t.valid());
        EXPECT_EQ(t.crc32, e.crc);
        EXPECT_EQ(t.ver_num, e.ver);
        EXPECT_EQ(t.ver_date, e.date);
        EXPECT_EQ(t.img_len, e.len);
        EXPECT_EQ(t.mem_addr, e.addr);
        EXPECT_EQ(t.flag, e.flag);
    }
    // Image partitions do not overlap, and the table block lies in ptb.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (int i = 0; i < 15; ++i)
        if (meta->parts[i].blocks)
            ranges.push_back({meta->parts[i].first_block, meta->parts[i].blocks});
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        EXPECT_LE(ranges[i - 1].first + ranges[i - 1].second, ranges[i].first);
    EXPECT_GE(meta->block, meta->parts[1].first_block);
    EXPECT_LT(meta->block, meta->parts[1].first_block + meta->parts[1].blocks);

    // Both bad block tables, alike, with every factory-bad block of the first chip.
    const auto main_bbt = reader.bad_block_table(false), mirror = reader.bad_block_table(true);
    ASSERT_TRUE(main_bbt && mirror);
    EXPECT_NE(main_bbt->block, mirror->block);
    EXPECT_EQ(main_bbt->version, mirror->version);
    EXPECT_EQ(main_bbt->states, mirror->states);
    for (uint32_t b = 0; b < main_bbt->states.size(); ++b)
        EXPECT_EQ(main_bbt->states[b] == host::BlockState::factory_bad, factory_bad.count(b) != 0) << "block " << b;
}

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

class ProgrammingRunTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ProgrammingRunTest, NativeAndEmulatedRunsAgreeMatchTheGoldenFilesAndProgramEveryImage)
{
    const std::string packed_path = FLASHKILN_SAMPLE_PACKED;
    if (!std::filesystem::exists(packed_path))
        GTEST_SKIP() << "no packed sample set (the ARM cross build is off)";
    const Scenario& s = GetParam();
    const std::string board = temp_path("board.json");
    write_text(board, s.board);
    std::string error;
    const auto config = host::read_board_file(board, error);
    ASSERT_TRUE(config) << error;

    struct Run {
        Cli cli;
        std::string json, dump, console;
    } runs[2];
    const char* modes[2] = {"run", "emulate"};
    for (int k = 0; k < 2; ++k) {
        Run& r = runs[k];
        r.json = temp_path(std::string(modes[k]) + ".json");
        r.dump = temp_path(std::string(modes[k]) + ".nand");
        r.console = temp_path(std::string(modes[k]) + ".console");
        r.cli = flashkiln({modes[k], packed_path, "--board", board, "-q", "--json", r.json, "--dump", r.dump,
                           "--console", r.console});
        ASSERT_EQ(r.cli.status, 0) << modes[k] << ": " << r.cli.err;
    }
    EXPECT_TRUE(same_files(runs[0].console, runs[1].console)) << "consoles differ";
    EXPECT_TRUE(same_files(runs[0].dump, runs[1].dump)) << "dumps differ";
    const auto native = nlohmann::json::parse(text_of(runs[0].json));
    const auto emulated = nlohmann::json::parse(text_of(runs[1].json));
    EXPECT_EQ(native["result_record"], emulated["result_record"]);
    EXPECT_TRUE(native["result_record"]["magic_ok"]);

    golden(std::string(s.name) + ".console", text_of(runs[0].console));
    golden(std::string(s.name) + ".dump-hash", file_hash(runs[0].dump) + "\n");

    const sim::ChipModelSpec* part =
        config->nand.chip.empty() ? &sim::default_chip() : sim::find_chip(config->nand.chip);
    const uint32_t chips = config->nand.chip_count ? config->nand.chip_count : part->chips;
    const host::NandGeometry g{part->main_size, part->spare_size, part->pages_per_block, part->blocks_per_chip, chips};
    std::set<uint32_t> factory_bad;
    for (const auto& b : config->nand.factory_bad)
        if (b.block < g.blocks_per_chip)
            factory_bad.insert(b.block);
    check_flash(runs[0].dump, g, read_file(packed_path), native["result_record"], factory_bad);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ProgrammingRunTest,
    ::testing::Values(
        // NAND boot, one 128 MB chip with 2 KB pages: every image fits.
        Scenario{"default_board", "{}"},
        // 512-byte pages (64 MB): factory-bad blocks inside bld and pri, and
        // a page of pri that fails once to program, so the loop marks that
        // block worn and writes its data again into the next one.
        Scenario{"small_pages", R"({"nand": {"chip": "k9f1208", "factory_bad": [20, {"block": 300, "page": 1}],
                 "faults": [{"kind": "program_fail", "block": 400, "page": 5, "once": true}]}})"},
        // Two 512 MB chips on two chip enables, a factory-bad block on each.
        Scenario{"two_chips", R"({"nand": {"chip": "k9w8g08", "chips": 2, "factory_bad": [200, 4200]}})"}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(ProgrammingRunTest, AnImageLargerThanItsPartitionIsRefusedAndTheRestProgrammed)
{
    const std::string packed_path = FLASHKILN_OVERSIZE_PACKED;
    if (!std::filesystem::exists(packed_path))
        GTEST_SKIP() << "no packed sample set (the ARM cross build is off)";
    const std::string json = temp_path("run.json"), dump = temp_path("run.nand");
    const Cli r =
        flashkiln({"run", packed_path, "-q", "--json", json, "--dump", dump, "--console", temp_path("run.console")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("result record: programmed: hal; failed: bld"));
    const auto summary = nlohmann::json::parse(text_of(json));
    const auto& bld = summary["result_record"]["partitions"][2];
    EXPECT_EQ(bld["code"], 2);
    EXPECT_EQ(bld["text"], "invalid length");
    EXPECT_EQ(bld["length"], 256 + 0x40001);
    // Nothing of bld reached the table; hal did.
    EXPECT_FALSE(summary["flash"]["partition_table"]["entries"][2].contains("crc32"));
    EXPECT_TRUE(summary["flash"]["partition_table"]["entries"][3].contains("crc32"));
    check_flash(dump, host::NandGeometry{}, read_file(packed_path), summary["result_record"], {});
}

TEST(ProgrammingRunTest, RunRefusesAFileThatIsNoPackedProgram)
{
    const std::string plain = temp_path("plain.bin");
    write_file(plain, noise(4096, 3));
    const Cli r = flashkiln({"run", plain, "-q"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("not a packed programmer file: it has no image table"));
}

}  // namespace

namespace {

TEST(ProgrammingRunTest, EveryBootMediumEndsWithAResultRecordTheSummaryDecodes)
{
    const std::string packed_path = FLASHKILN_SAMPLE_PACKED;
    if (!std::filesystem::exists(packed_path))
        GTEST_SKIP() << "no packed sample set (the ARM cross build is off)";
    const struct {
        const char* boot;
        bool no_device;
        const char* line;
    } cases[] = {
        {"none", true, "programmed: none; failed: bst bld hal pri rom dsp"},
        {"spi-prom", true, "programmed: none; failed: bst bld hal pri rom dsp"},
        // No sector-media type in this build: the boot-strap is not written on
        // an SD boot (success), the other images find no sectors to hold them.
        {"sdmmc", false, "programmed: bst; failed: bld hal pri rom dsp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boot);
        const std::string board = temp_path(std::string(c.boot) + ".json"), json = temp_path("run.json");
        write_text(board, std::string(R"({"boot": ")") + c.boot + "\"}");
        // Emulated: the native firmware starts from its load-time state
        // once per test, and this test runs three boards.
        const Cli r = flashkiln({"emulate", packed_path, "--board", board, "-q", "--json", json});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.line));
        EXPECT_EQ(r.err.find("names no flash device") != std::string::npos, c.no_device);
        const auto summary = nlohmann::json::parse(text_of(json));
        EXPECT_EQ(summary["result_record"]["no_device"], c.no_device);
        EXPECT_EQ(summary["result_record"]["magic_ok"], !c.no_device);
        // Nothing of the table or meta record on a NAND that was not programmed.
        if (c.no_device) {
            EXPECT_TRUE(summary["flash"]["meta"].is_null());
        }
    }
}

}  // namespace

namespace {

// An image in spare-data mode (header flag bit 3): each 2112-byte stride
// carries a page's 2048 main bytes and 64 spare bytes, of which the first
// 40 land in the spare's free ranges.
TEST(ProgrammingRunTest, ASpareDataImageLandsWithItsSpareBytes)
{
    const std::string programmer = FLASHKILN_PROGRAMMER_IMAGE;
    if (!std::filesystem::exists(programmer))
        GTEST_SKIP() << "no programmer image (the ARM cross build is off)";
    const uint32_t pages = 100, stride = 2048 + 64;
    host::PackImage bld;
    bld.id = 2;
    bld.variants = {noise(pages * stride, 21)};
    bld.fields.ver_date = host::header_date(2026, 12, 18);
    bld.fields.flag = host::kFlagSpareData;
    host::PackImage hal;
    hal.id = 3;
    hal.variants = {noise(5000, 22)};
    hal.fields.ver_date = host::header_date(2026, 12, 18);
    std::string error;
    const auto packed = host::pack_program(read_file(programmer), {bld, hal}, error);
    ASSERT_TRUE(packed) << error;
    const std::string packed_path = temp_path("spare.bin"), json = temp_path("run.json"), dump = temp_path("run.nand");
    write_file(packed_path, packed->bytes);

    const Cli r = flashkiln({"run", packed_path, "-q", "--json", json, "--dump", dump});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("programmed: bld hal; failed: none"));

    const host::NandGeometry g;
    auto source = host::DumpFileSource::open(dump, g, error);
    ASSERT_TRUE(source) << error;
    host::FlashReader reader(g, *source);
    const auto meta = reader.meta();
    ASSERT_TRUE(meta);
    const auto got = reader.partition_pages_with_spare(meta->parts[2].first_block, meta->parts[2].blocks, pages);
    ASSERT_EQ(got.size(), pages * (2048 + 40));
    const auto& payload = bld.variants[0];
    for (uint32_t p = 0; p < pages; ++p) {
        const uint8_t* want = payload.data() + p * stride;
        const uint8_t* have = got.data() + p * (2048 + 40);
        ASSERT_EQ(std::memcmp(want, have, 2048 + 40), 0) << "page " << p;
    }
    // The stride's 24 bytes behind the free ranges are written nowhere: page
    // 100 of the range is erased.
    EXPECT_EQ(reader.raw(meta->parts[2].first_block + 1, 100 - 64), std::vector<uint8_t>(2112, 0xff));
    const auto table = reader.part_table(meta->block);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->entries[2].flag, host::kFlagSpareData);
    EXPECT_EQ(table->entries[2].img_len, pages * stride);
    // The plain image behind it is plain again.
    const auto hal_data = reader.partition_data(meta->parts[3].first_block, meta->parts[3].blocks, 5000);
    EXPECT_EQ(hal_data, hal.variants[0]);
}

}  // namespace

namespace {

// The image area ends at the result record, offset 0x1900000 of the packed
// file: an image that ends exactly there is packed, loaded and programmed.
// bld in front of it (refused for its length) fills the area up to it.
TEST(ProgrammingRunTest, AnImageEndingAtTheEndOfTheImageAreaIsProgrammed)
{
    const uint32_t dsp_len = 4000;
    const uint32_t dsp_at = host::kImageAreaEnd - host::kImageHeaderSize - dsp_len;
    ASSERT_EQ(dsp_at % host::kImageAlign, 0u);
    host::PackImage bld, dsp;
    bld.id = 2;
    bld.variants = {std::vector<uint8_t>(dsp_at - host::kImageAreaOffset - host::kImageHeaderSize, 0)};
    dsp.id = 10;
    dsp.variants = {noise(dsp_len, 31)};
    for (host::PackImage* i : {&bld, &dsp})
        i->fields.ver_date = host::header_date(2026, 12, 18);
    std::string error;
    const auto packed = host::pack_program(fake_program(0x3000, 0x800), {bld, dsp}, error);
    ASSERT_TRUE(packed) << error;
    ASSERT_EQ(packed->bytes.size(), host::kImageAreaEnd);
    ASSERT_EQ(le(packed->bytes, 0x800 + 4 * 10), dsp_at);

    const std::string packed_path = temp_path("area.bin"), json = temp_path("run.json"), dump = temp_path("run.nand");
    write_file(packed_path, packed->bytes);
    const Cli r = flashkiln({"run", packed_path, "-q", "--json", json, "--dump", dump});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("programmed: dsp; failed: bld"));
    const auto summary = nlohmann::json::parse(text_of(json));
    EXPECT_EQ(summary["result_record"]["partitions"][10]["outcome"], "success");
    check_flash(dump, host::NandGeometry{}, packed->bytes, summary["result_record"], {});
}

}  // namespace

namespace {

// The images of the sample set after a run that stopped while pri was
// being written: the first three are programmed, and the record's words of
// the rest are still the 0 the programmer started from.
void expect_stopped_before_pri(const nlohmann::json& result, const host::PartTable& table)
{
    const struct {
        int id;
        const char* outcome;
    } cases[] = {{0, "success"},     {2, "success"},     {3, "success"},      {4, "none"},
                 {5, "not reached"}, {9, "not reached"}, {10, "not reached"}, {19, "none"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(host::partition_name(c.id));
        EXPECT_EQ(result["partitions"][c.id]["outcome"], c.outcome);
        // What the record calls programmed is what the table read back holds.
        if (c.id < 15) {
            EXPECT_EQ(table.entries[c.id].valid() && table.entries[c.id].img_len != 0,
                      std::string(c.outcome) == "success");
        }
    }
}

TEST(ProgrammingRunTest, AnEmulatedRunStoppedEarlyCallsTheImagesItDidNotReachSo)
{
    const std::string packed_path = FLASHKILN_SAMPLE_PACKED;
    if (!std::filesystem::exists(packed_path))
        GTEST_SKIP() << "no packed sample set (the ARM cross build is off)";
    const std::string json = temp_path("run.json"), dump = temp_path("run.nand");
    const Cli r =
        flashkiln({"emulate", packed_path, "-q", "--max-instructions", "8000000", "--json", json, "--dump", dump});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("result record: programmed: bst bld hal; failed: none; not reached: pri rom dsp\n"));
    const auto summary = nlohmann::json::parse(text_of(json));
    EXPECT_EQ(summary["stop"]["reason"], "budget_exhausted");

    std::string error;
    auto source = host::DumpFileSource::open(dump, host::NandGeometry{}, error);
    ASSERT_TRUE(source) << error;
    host::FlashReader reader(host::NandGeometry{}, *source);
    const auto meta = reader.meta();
    ASSERT_TRUE(meta);
    const auto table = reader.part_table(meta->block);
    ASSERT_TRUE(table);
    expect_stopped_before_pri(summary["result_record"], *table);
}

// The native runner's time limit is the board's: a run abandoned there is
// summarised as the run command does, by whether it reached the breakpoint.
TEST(ProgrammingRunTest, ANativeRunAbandonedAtTheTimeLimitCallsTheImagesItDidNotReachSo)
{
    const std::string packed_path = FLASHKILN_SAMPLE_PACKED;
    if (!std::filesystem::exists(packed_path))
        GTEST_SKIP() << "no packed sample set (the ARM cross build is off)";
    sim::Board board;
    board.time_limit = 1000 * sim::kMillisecond;  // within pri
    std::string error;
    const auto program = host::load_native_program_file(board, packed_path, error);
    ASSERT_TRUE(program) << error;
    const auto loaded = host::loaded_images_at(board.dram.at(host::kImageLoadAddress), program->image_table);
    const bool finished = host::run_native(board).stopped_on_breakpoint;
    EXPECT_FALSE(finished);

    nlohmann::json summary;
    std::ostringstream err;
    ASSERT_TRUE(host::write_run_outputs({}, board, board.uart.output(), loaded, finished, summary, err));
    EXPECT_THAT(err.str(),
                HasSubstr("result record: programmed: bst bld hal; failed: none; not reached: pri rom dsp\n"));
    host::BoardSource source(board.flash_io);
    host::FlashReader reader(host::NandGeometry{}, source);
    const auto meta = reader.meta();
    ASSERT_TRUE(meta);
    const auto table = reader.part_table(meta->block);
    ASSERT_TRUE(table);
    expect_stopped_before_pri(summary["result_record"], *table);
}

}  // namespace
