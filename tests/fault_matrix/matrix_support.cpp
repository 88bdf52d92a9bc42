#include "matrix_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "host/board_file.h"
#include "host/crc32.h"
#include "host/emulator.h"
#include "hostflow_support.h"
#include "host/native_runner.h"
#include "host/pack.h"
#include "host/run_outputs.h"

namespace fault_matrix {

namespace {

uint32_t le(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Fills the set's expectations from its packed bytes.
void describe(ImageSet& set)
{
    const auto tables = host::find_image_tables(set.packed.data(), set.packed.size());
    ASSERT_EQ(tables.size(), 1u);
    for (int id = 0; id < host::kImagePartitions; ++id) {
        const uint32_t begin = le(set.packed, tables[0] + 4 * id), end = le(set.packed, tables[0] + 0x80 + 4 * id);
        if (id == host::kPtbId || end <= begin)
            continue;
        uint32_t len = le(set.packed, begin + host::kHdrImgLen);
        uint32_t at = begin + host::kImageHeaderSize;
        if (id == host::kBstId && len > host::kBstMaxLength)
            len = le(set.packed, begin + host::kHdrBstLen0);
        set.payloads[id].assign(set.packed.begin() + at, set.packed.begin() + at + len);
        set.embedded[id] = end - begin;
        set.flags[id] = le(set.packed, begin + host::kHdrFlag);
    }
}

ImageSet pack_set(std::vector<host::PackImage> images)
{
    ImageSet set;
    const std::string programmer = FLASHKILN_PROGRAMMER_IMAGE;
    if (!std::filesystem::exists(programmer))
        return set;
    for (auto& image : images)
        image.fields.ver_date = host::header_date(2026, 12, 18);
    std::string error;
    const auto packed = host::pack_program(hostflow::read_file(programmer), images, error);
    EXPECT_TRUE(packed) << error;
    if (!packed)
        return set;
    set.packed = packed->bytes;
    describe(set);
    set.available = true;
    return set;
}

host::PackImage image(int id, std::vector<uint8_t> payload, uint32_t flag = 0)
{
    host::PackImage i;
    i.id = id;
    i.variants = {std::move(payload)};
    i.fields.flag = flag;
    return i;
}

// The compiled-in partition sizes of ids 0..14, laid out from block 0 on.
constexpr uint32_t kCompiledSizes[15] = {0x800, 0x40000,   0x40000,  0x40000, 0, 0x1400000, 0, 0,
                                         0,     0x1a00000, 0x480000, 0,       0, 0,         0};

struct Range {
    uint32_t first = 0, blocks = 0;
};

std::map<int, Range> compiled_layout(const host::NandGeometry& g)
{
    std::map<int, Range> out;
    const uint64_t block = uint64_t(g.main_size) * g.pages_per_block;
    uint32_t next = 0;
    for (int id = 0; id < 15; ++id) {
        const uint32_t n = uint32_t((kCompiledSizes[id] + block - 1) / block);
        out[id] = {n ? next : 0, n};
        next += n;
    }
    return out;
}

// Blocks a reader of this flash passes over. On the first chip the flash's
// own bad block table (main copy, else mirror) decides when there is one: it
// records a block that could not be read at the scan as bad while its markers
// still read good, and it stays the authority after a block is programmed
// (a flipped bit in a programmed block's marker byte does not retire it).
// Elsewhere, and without a table, the markers decide.
std::vector<bool> bad_blocks(host::FlashReader& reader)
{
    const host::NandGeometry& g = reader.geometry();
    std::vector<bool> bad(g.blocks());
    auto table = reader.bad_block_table(false);
    if (!table)
        table = reader.bad_block_table(true);
    for (uint32_t b = 0; b < g.blocks(); ++b) {
        if (table && b < table->states.size())
            bad[b] = table->states[b] != host::BlockState::good;
        else
            bad[b] = reader.block_state(b) != host::BlockState::good;
    }
    return bad;
}

// The pages of a range in reading order, bad blocks and the blocks holding
// the tables skipped (a range that reaches the end of the first chip covers
// them; they belong to no partition).
std::vector<std::pair<uint32_t, uint32_t>> partition_pages(host::FlashReader& reader, const Range& r,
                                                           const std::vector<bool>& bad,
                                                           const std::set<uint32_t>& table_blocks)
{
    std::vector<std::pair<uint32_t, uint32_t>> pages;
    for (uint32_t b = r.first; b < r.first + r.blocks && b < bad.size(); ++b)
        if (!bad[b] && !table_blocks.count(b))
            for (uint32_t p = 0; p < reader.geometry().pages_per_block; ++p)
                pages.push_back({b, p});
    return pages;
}

// The spare's free ranges (offset, length) that carry a spare-data image's
// user bytes.
std::vector<std::pair<uint32_t, uint32_t>> free_ranges(uint32_t main_size)
{
    if (main_size == 512)
        return {{0, 5}, {11, 5}};
    return {{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}};
}

BoardRun prepare(const sim::BoardConfig& config)
{
    BoardRun run;
    run.board = std::make_unique<sim::Board>(config);
    const host::NandGeometry g = host::geometry_of(run.board->flash_io);
    host::BoardSource source(run.board->flash_io);
    host::FlashReader reader(g, source);
    run.pre.resize(g.blocks());
    for (uint32_t b = 0; b < g.blocks(); ++b)
        run.pre[b] = block_fingerprint(reader, b);
    return run;
}

void finish(BoardRun& run)
{
    run.record = host::read_result_record(*run.board);
    run.console = run.board->uart.output();
}

}  // namespace

const ImageSet& small_set(bool spare_data, uint32_t pri_bytes)
{
    // Built once per process (each ctest case runs in a process of its own).
    static std::map<std::pair<bool, uint32_t>, ImageSet> sets;
    const auto key = std::make_pair(spare_data, pri_bytes);
    auto it = sets.find(key);
    if (it != sets.end())
        return it->second;
    const uint32_t bld_flag = spare_data ? host::kFlagSpareData : 0;
    const size_t bld_len = spare_data ? 100 * (2048 + 64) : 200000;
    return sets[key] = pack_set({image(0, hostflow::noise(1500, 1)), image(2, hostflow::noise(bld_len, 2), bld_flag),
                                 image(3, hostflow::noise(5000, 3)), image(5, hostflow::noise(pri_bytes, 5))});
}

ImageSet pack_payloads(const std::map<int, std::vector<uint8_t>>& payloads)
{
    std::vector<host::PackImage> images;
    for (const auto& [id, payload] : payloads)
        images.push_back(image(id, payload));
    return pack_set(images);
}

const ImageSet& sample_set()
{
    static const ImageSet set = [] {
        ImageSet s;
        const std::string path = FLASHKILN_SAMPLE_PACKED;
        if (!std::filesystem::exists(path))
            return s;
        s.packed = hostflow::read_file(path);
        describe(s);
        s.available = true;
        return s;
    }();
    return set;
}

sim::BoardConfig board_config(const std::string& board_json)
{
    std::string error;
    const auto config = host::parse_board(board_json, ::testing::TempDir(), error);
    EXPECT_TRUE(config) << error;
    return config ? *config : sim::BoardConfig{};
}

BoardRun run_native(const sim::BoardConfig& config, const ImageSet& set)
{
    BoardRun run = prepare(config);
    std::string error;
    EXPECT_TRUE(host::load_native_program(*run.board, set.packed, error)) << error;
    const host::NativeResult result = host::run_native(*run.board);
    run.stop = result.stopped_on_breakpoint ? "breakpoint" : "time_limit";
    finish(run);
    return run;
}

BoardRun run_emulated(const sim::BoardConfig& config, const ImageSet& set)
{
    BoardRun run = prepare(config);
    host::Emulator emu(*run.board);
    const host::EmulationResult result = emu.run(set.packed);
    run.stop = host::stop_kind_name(result.stop.kind);
    finish(run);
    return run;
}

Outcome outcome_of(BoardRun& run)
{
    Outcome o;
    o.console = run.console;
    o.record.assign(run.record.bytes, run.record.bytes + host::kResultRecordBytes);
    const host::NandGeometry g = host::geometry_of(run.board->flash_io);
    host::BoardSource source(run.board->flash_io);
    host::FlashReader reader(g, source);
    for (uint32_t b = 0; b < g.blocks(); ++b)
        o.blocks.push_back(block_fingerprint(reader, b));
    return o;
}

void expect_alike(const Outcome& native, const Outcome& emulated)
{
    EXPECT_TRUE(native.console == emulated.console) << "consoles differ";
    EXPECT_EQ(native.record, emulated.record);
    EXPECT_TRUE(native.blocks == emulated.blocks) << "flash contents differ";
}

uint32_t result_code(const BoardRun& run, int id)
{
    return run.record.part_result(id) >> 24;
}

uint32_t result_length(const BoardRun& run, int id)
{
    return run.record.part_result(id) & 0xffffff;
}

uint64_t block_fingerprint(host::FlashReader& reader, uint32_t block)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t p = 0; p < reader.geometry().pages_per_block; ++p)
        for (uint8_t byte : reader.raw(block, p))
            h = (h ^ byte) * 0x100000001b3ull;
    return h;
}

std::string dump_of(const sim::Board& board)
{
    std::ostringstream out;
    board.flash_io.write_dump(out);
    return out.str();
}

std::string plain(const std::string& console)
{
    std::string out;
    for (char c : console)
        if (c != '\r')
            out += c;
    return out;
}

void check_promises(BoardRun& run, const ImageSet& set)
{
    const host::NandGeometry g = host::geometry_of(run.board->flash_io);
    host::BoardSource board_source(run.board->flash_io);
    host::FlashReader reader(g, board_source);

    // Where the partitions lie: as the meta record says, or, when the run
    // left none, as the compiled-in sizes place them.
    const auto meta = reader.meta();
    std::map<int, Range> ranges = compiled_layout(g);
    if (meta) {
        for (int id = 0; id < 20; ++id)
            ranges[id] = {meta->parts[id].first_block, meta->parts[id].blocks};
    }
    const auto table = meta ? reader.part_table(meta->block) : std::nullopt;
    const std::vector<bool> bad = bad_blocks(reader);

    // The bad block tables: after a run that programmed anything, both
    // copies, alike, on the first chip; unless the run said that it could
    // not write them (a table block that fails is not replaced; the next
    // run scans the markers again).
    std::set<uint32_t> table_blocks;
    const auto main_bbt = reader.bad_block_table(false), mirror_bbt = reader.bad_block_table(true);
    for (const auto& copy : {main_bbt, mirror_bbt})
        if (copy)
            table_blocks.insert(copy->block);
    bool any_success = false;
    for (const auto& [id, payload] : set.payloads)
        any_success |= result_code(run, id) == 0 && (id != host::kBstId || !payload.empty());
    if (any_success && run.console.find("Error while writing bad block table") == std::string::npos) {
        EXPECT_TRUE(main_bbt && mirror_bbt) << "a bad block table is missing";
        if (main_bbt && mirror_bbt) {
            EXPECT_NE(main_bbt->block, mirror_bbt->block);
            EXPECT_EQ(main_bbt->states, mirror_bbt->states) << "the table copies differ";
            EXPECT_LT(main_bbt->block, g.blocks_per_chip);
            EXPECT_LT(mirror_bbt->block, g.blocks_per_chip);
        }
    }

    for (const auto& [id, payload] : set.payloads) {
        SCOPED_TRACE(std::string("partition ") + std::string(host::partition_name(id)));
        EXPECT_EQ(result_length(run, id), set.embedded.at(id) & 0xffffff);
        if (result_code(run, id) != 0)
            continue;
        // Success: the whole payload where the record places it.
        const Range r = ranges[id];
        const auto pages = partition_pages(reader, r, bad, table_blocks);
        if (set.flags.at(id) & host::kFlagSpareData) {
            // Each stride: the page's main bytes, then the bytes of the
            // spare's free ranges (the rest of the stride is written nowhere).
            const uint32_t stride = g.raw_page();
            const uint32_t count = uint32_t((payload.size() + stride - 1) / stride);
            ASSERT_GE(pages.size(), count) << "the range holds less than the image";
            for (uint32_t p = 0; p < count; ++p) {
                const std::vector<uint8_t> raw = reader.raw(pages[p].first, pages[p].second);
                std::vector<uint8_t> have(raw.begin(), raw.begin() + g.main_size);
                for (const auto& [off, n] : free_ranges(g.main_size))
                    have.insert(have.end(), raw.begin() + g.main_size + off, raw.begin() + g.main_size + off + n);
                const size_t at = size_t(p) * stride, n = std::min<size_t>(have.size(), payload.size() - at);
                EXPECT_TRUE(std::equal(payload.begin() + long(at), payload.begin() + long(at + n), have.begin()))
                    << "page " << p << " of a spare-data image differs";
            }
        } else {
            const uint32_t count = uint32_t((payload.size() + g.main_size - 1) / g.main_size);
            ASSERT_GE(pages.size(), count) << "the range holds less than the image";
            std::vector<uint8_t> data;
            for (uint32_t p = 0; p < count; ++p) {
                const std::vector<uint8_t> m = reader.main(pages[p].first, pages[p].second);
                data.insert(data.end(), m.begin(), m.end());
            }
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), data.begin()))
                << "reported as success, but the flash does not hold its payload";
            EXPECT_TRUE(std::all_of(data.begin() + long(payload.size()), data.end(), [](uint8_t b) {
                return b == 0xff;
            })) << "the last page is not padded with 0xff";
        }
        ASSERT_TRUE(table) << "reported as success, but no partition table describes it";
        const host::TableEntry& e = table->entries[id];
        EXPECT_TRUE(e.valid());
        EXPECT_EQ(e.crc32, host::crc32_ieee(payload.data(), payload.size()));
        EXPECT_EQ(e.img_len, payload.size());
    }

    // Ranges inside the device and apart from each other.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const auto& [id, r] : ranges) {
        if (r.blocks == 0)
            continue;
        EXPECT_LE(uint64_t(r.first) + r.blocks, g.blocks()) << "partition " << id << " leaves the device";
        if (id < host::kImagePartitions)
            spans.push_back({r.first, r.first + r.blocks});
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans[i - 1].second, spans[i].first) << "image partitions overlap";

    // Nothing changed outside what the run may write: the ranges of the
    // partitions it programmed, the ptb range and the table blocks. A table
    // write that failed may have left its page in the block it took: the
    // highest two of the first chip that are not factory bad.
    std::set<uint32_t> allowed = table_blocks;
    if (run.console.find("Error while writing bad block table") != std::string::npos) {
        for (uint32_t b = g.blocks_per_chip, taken = 0; b-- > 0 && taken < 2;) {
            if (reader.block_state(b) != host::BlockState::factory_bad) {
                allowed.insert(b);
                ++taken;
            }
        }
    }
    std::vector<int> written = {host::kPtbId};
    for (const auto& [id, payload] : set.payloads)
        written.push_back(id);
    for (int id : written)
        for (uint32_t b = ranges[id].first; b < ranges[id].first + ranges[id].blocks && b < g.blocks(); ++b)
            allowed.insert(b);
    for (uint32_t b = 0; b < g.blocks(); ++b) {
        if (!allowed.count(b)) {
            EXPECT_EQ(block_fingerprint(reader, b), run.pre[b]) << "block " << b << " changed outside the ranges";
        }
    }
}

}  // namespace fault_matrix
