// The sector write loop's chunks and progress, on an SDHC card set up as the
// main flow does: what each chunk leaves in the card model's storage, and
// the failure lines of a chunk that the card refuses.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/programmer/sector_loop.h"
#include "tables_fixture.h"

namespace {

// Where the image lies in DRAM; the bytes behind it are kBehind.
constexpr uint32_t kImageAt = 0xc2000000u;
constexpr uint8_t kBehind = 0x5a;
// What the card held before the loop.
constexpr uint8_t kOld = 0x77;
constexpr uint32_t kStart = 100;
// The sectors the tests look at: a few before the start, and beyond the
// farthest chunk of any case.
constexpr uint32_t kWindowFirst = 96;
constexpr uint32_t kWindowCount = 144;

std::vector<int> g_progress;

int record_progress(int percent, int second)
{
    EXPECT_EQ(second, 0);
    g_progress.push_back(percent);
    return 0;
}

struct Chunk {
    uint32_t sector;
    uint32_t len;
};

struct ChunkCase {
    const char* name;
    uint32_t length;
    uint32_t count;
    bool callback;
    std::vector<Chunk> chunks;
    std::vector<int> progress;
};

void PrintTo(const ChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<uint8_t> image_bytes(uint32_t length)
{
    std::vector<uint8_t> v(length);
    for (uint32_t i = 0; i < length; i++)
        v[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
    return v;
}

// The window as the card must hold it: every chunk's bytes at its sector,
// 0xff past the image up to the chunk's end, zeros to the end of its last
// sector; the old contents everywhere else.
std::vector<uint8_t> expected_window(const std::vector<uint8_t>& image, const std::vector<Chunk>& chunks)
{
    std::vector<uint8_t> w(kWindowCount * 512u, kOld);
    uint32_t position = 0;
    for (const Chunk& c : chunks) {
        const size_t at = (c.sector - kWindowFirst) * 512u;
        const uint32_t sectors = (c.len + 511) / 512;
        std::fill(w.begin() + at, w.begin() + at + sectors * 512u, 0);
        for (uint32_t i = 0; i < c.len; i++)
            w[at + i] = position + i < image.size() ? image[position + i] : 0xff;
        position += c.len;
    }
    return w;
}

class SectorLoopTest : public TablesTest {
protected:
    // The image in DRAM with other bytes right behind it, and the card's
    // window filled with the old contents.
    const uint8_t* place(const std::vector<uint8_t>& image)
    {
        uint8_t* p = dram(kImageAt);
        std::copy(image.begin(), image.end(), p);
        std::memset(p + image.size(), kBehind, 64);
        fill_card(kWindowFirst, kWindowCount, kOld);
        return p;
    }
};

class SectorLoop : public SectorLoopTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(SectorLoop, ChunksOfUpTo32SectorsPaddedToWholeWords)
{
    const ChunkCase& c = GetParam();
    boot_sd();
    g_progress.clear();
    const std::vector<uint8_t> image = image_bytes(c.length);
    const uint8_t* data = place(image);

    const int r = sm_prog_sector_loop(data, c.length, kStart, c.count, c.callback ? record_progress : nullptr);

    EXPECT_EQ(r, 0);
    EXPECT_EQ(new_console(), "");
    EXPECT_EQ(g_progress, c.progress);
    // The padding never carries the bytes behind the image.
    EXPECT_EQ(card_bytes(kWindowFirst, kWindowCount), expected_window(image, c.chunks));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SectorLoop,
    ::testing::Values(ChunkCase{"Image20000", 20000, 1000, true, {{100, 16384}, {132, 3616}}, {81, 100}},
                      ChunkCase{"Image16389", 16389, 1000, true, {{100, 16384}, {132, 8}}, {100, 100}},
                      ChunkCase{"Table4096", 4096, 512, false, {{100, 4096}}, {}},
                      ChunkCase{"OddTail", 13, 512, true, {{100, 16}}, {100}},
                      ChunkCase{
                          "WholeSectorsExactly", 16384 + 1024, 1000, true, {{100, 16384}, {132, 1024}}, {94, 100}},
                      // the range ends before the data: the loop stops with it
                      ChunkCase{"RangeShorterThanData", 40000, 40, false, {{100, 16384}, {132, 16384}}, {}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// A range of no sectors takes nothing, an empty image not even that: the
// loop fails without a word, no progress and the card untouched.
TEST_F(SectorLoopTest, NoSectorsFails)
{
    boot_sd();
    for (const uint32_t length : {20000u, 0u}) {
        g_progress.clear();
        const std::vector<uint8_t> image = image_bytes(length);
        const uint8_t* data = place(image);
        EXPECT_EQ(sm_prog_sector_loop(data, length, kStart, 0, record_progress), -1) << length;
        EXPECT_EQ(new_console(), "");
        EXPECT_TRUE(g_progress.empty());
        EXPECT_EQ(card_bytes(kWindowFirst, kWindowCount), expected_window(image, {}));
    }
}

// Console lines of the loop itself, without the driver's own reports.
std::string loop_lines(const std::string& console)
{
    std::istringstream in(console);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("writing sector ", 0) == 0)
            out += line + "\n";
    }
    return out;
}

struct FaultCase {
    const char* name;
    sim::SdFault fault;
    std::vector<const char*> steps;  // the failed steps of the middle chunk
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class SectorLoopFault : public SectorLoopTest, public ::testing::WithParamInterface<FaultCase> {};

// A card fault on a sector of the middle chunk: that chunk fails, the loop
// goes on with the last one, and the result is -1.
TEST_P(SectorLoopFault, MiddleChunkFailsTheLoopGoesOn)
{
    const FaultCase& c = GetParam();
    boot_sd(sd_tables_board(true, {c.fault}));
    g_progress.clear();
    const std::vector<uint8_t> image = image_bytes(40000);
    const uint8_t* data = place(image);

    EXPECT_EQ(sm_prog_sector_loop(data, 40000, kStart, 1000, record_progress), -1);

    std::string expected;
    for (const char* step : c.steps)
        expected += std::string("writing sector 132 len 16384 ... failed in ") + step + "\r\n";
    EXPECT_EQ(loop_lines(new_console()), expected);
    EXPECT_EQ(g_progress, (std::vector<int>{40, 81, 100}));
    // The chunks before and after are on the card.
    const std::vector<uint8_t> want = expected_window(image, {{100, 16384}, {132, 16384}, {164, 7232}});
    const std::vector<uint8_t> got = card_bytes(kWindowFirst, kWindowCount);
    const size_t first_end = (132 - kWindowFirst) * 512u, last_start = (164 - kWindowFirst) * 512u;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + first_end, want.begin()));
    EXPECT_TRUE(std::equal(got.begin() + last_start, got.end(), want.begin() + last_start));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SectorLoopFault,
    ::testing::Values(FaultCase{"WriteError", sim::SdFault::write_fail(140), {"program", "verify"}},
                      FaultCase{"WriteCrc", sim::SdFault::write_crc(140), {"program", "verify"}},
                      FaultCase{"ReadCrc", sim::SdFault::read_crc(140), {"read back", "verify"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
