// The sector write loop's chunks and progress. The sector-media layer in
// this tree has no card, so every chunk fails all three steps, and the
// failure lines show each chunk's sector and length.
#include <cstring>
#include <string>
#include <vector>

#include "programmer/sector_loop.h"
#include "tables_fixture.h"

namespace {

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

class SectorLoop : public TablesTest, public ::testing::WithParamInterface<ChunkCase> {};

std::string failure_lines(const Chunk& c)
{
    const std::string prefix = "writing sector " + std::to_string(c.sector) + " len " + std::to_string(c.len);
    return prefix + " ... failed in program\r\n" + prefix + " ... failed in read back\r\n" + prefix +
           " ... failed in verify\r\n";
}

TEST_P(SectorLoop, ChunksOfUpTo32SectorsPaddedToWholeWords)
{
    const ChunkCase& c = GetParam();
    boot();
    g_progress.clear();
    // Exactly the image's bytes: the rounded-up last chunk must not read
    // past them (the sanitizer build would see it).
    std::vector<uint8_t> data(c.length, 0xa5);
    const int r = sm_prog_sector_loop(data.data(), c.length, 100, c.count, c.callback ? record_progress : nullptr);

    std::string expected;
    for (const Chunk& chunk : c.chunks)
        expected += failure_lines(chunk);
    EXPECT_EQ(new_console(), expected);
    EXPECT_EQ(r, c.chunks.empty() ? 0 : -1);
    EXPECT_EQ(g_progress, c.progress);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SectorLoop,
    ::testing::Values(ChunkCase{"Image20000", 20000, 1000, true, {{100, 16384}, {132, 3616}}, {81, 100}},
                      ChunkCase{"Image16389", 16389, 1000, true, {{100, 16384}, {132, 8}}, {100, 100}},
                      ChunkCase{"Table4096", 4096, 512, false, {{100, 4096}}, {}},
                      ChunkCase{"OddTail", 13, 512, true, {{100, 16}}, {100}},
                      // the range ends before the data: the loop stops with it
                      ChunkCase{"RangeShorterThanData", 40000, 40, false, {{100, 16384}, {132, 16384}}, {}},
                      ChunkCase{"NoSectors", 20000, 0, true, {}, {}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

}  // namespace
