// The fault matrix of the SD-boot flow, on the SD card build: each row a
// card fault (a write that fails, a data CRC error on write or read-back, a
// card stuck busy at power-up or after a write, a command the card ignores,
// no card at all), the result
// codes it must give, the console lines it must print, and the promises:
// a partition reported as success holds exactly its payload at its first
// sector, and no sector changes outside the programmed partitions' ranges.
//
// The boot-strap is not written on an SD boot: it reports success, and its
// sectors must keep what they held.
//
// The card (64 MB SDHC in slot 3) starts with a pattern in every sector, so
// that a stray write or zero-fill anywhere shows. It is read back from the
// card model's storage with this file's own reader of the meta record.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "flow_fixture.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kCapacity = 64ull << 20;
constexpr uint32_t kTotal = uint32_t(kCapacity / kSector);
constexpr uint32_t kMetaMagic = 0x33219fbdu;
constexpr uint32_t kPtbMagic = 0x8732dfe6u;
constexpr uint32_t kResultMagic = 0xb0329ac3u;

// Where the compiled-in sizes put the images on this card (in sectors):
// bst 0-3, ptb 4-515, bld 516-1027, hal 1028-1539, pri from 1540 on.
constexpr uint32_t kBst = 0, kPtb = 4, kBld = 516, kHal = 1028, kPri = 1540;

enum Code : uint32_t { ok = 0, prog_img = 6, ptb_get = 7, ptb_set = 8, meta_set = 19 };

struct SdRow {
    const char* name;
    bool card = true;
    std::vector<sim::SdFault> faults;
    Code codes[4];  // bst, bld, hal, pri
    std::vector<const char*> lines;
    bool host_reset_hangs = false;  // the first controller's reset bits never clear
};

void PrintTo(const SdRow& r, std::ostream* os)
{
    *os << r.name;
}

constexpr uint32_t kIds[4] = {0, 2, 3, 5};

uint8_t pattern(uint64_t byte)
{
    return uint8_t((byte >> 9) * 131 + (byte & 511) * 7 + 0x5a);
}

uint32_t word(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint32_t crc32_of(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return ~crc;
}

class SdFaultMatrix : public FlowTest, public ::testing::WithParamInterface<SdRow> {
protected:
    std::vector<uint8_t> card_bytes(uint32_t sector, uint32_t count)
    {
        const sim::SdStorage& s = board->sdmmc.card(3)->storage();
        std::vector<uint8_t> out(size_t(count) * kSector);
        for (uint32_t i = 0; i < count; i++)
            s.read(sector + i, out.data() + size_t(i) * kSector);
        return out;
    }
};

TEST_P(SdFaultMatrix, KeepsThePromises)
{
    const SdRow& row = GetParam();
    sim::BoardConfig config;
    config.system_config = kStrapSd;
    config.sd.hosts[0].reset_hangs = row.host_reset_hangs;
    std::string start;
    if (row.card) {
        // Named per process, so that builds running side by side do not
        // share it; the card model has read it once the board stands.
        start = ::testing::TempDir() + "sd_matrix_" + row.name + "." + std::to_string(getpid()) + ".img";
        {
            std::vector<uint8_t> bytes(kCapacity);
            for (uint64_t i = 0; i < kCapacity; ++i)
                bytes[i] = pattern(i);
            std::ofstream(start, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(kCapacity));
        }
        sim::SdCardConfig card;
        card.slot = 3;
        card.kind = sim::SdCardKind::sdhc;
        card.capacity = kCapacity;
        card.faults = row.faults;
        card.initial_image = start;
        config.sd.cards.push_back(card);
    }
    make_board(config);
    if (!start.empty())
        std::filesystem::remove(start);

    std::vector<TestImage> images;
    const uint32_t lens[4] = {1500, 200000, 5000, 700000};
    for (int k = 0; k < 4; ++k) {
        TestImage t;
        t.id = kIds[k];
        t.payload = test_payload(lens[k], 40 + k);
        images.push_back(t);
    }
    run(images);

    const ResultRecord r = result();
    EXPECT_EQ(r.magic, kResultMagic);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(r.part[kIds[k]] >> 24, uint32_t(row.codes[k])) << "partition " << kIds[k];
    std::string text;
    for (char c : console())
        if (c != '\r')
            text += c;
    for (const char* line : row.lines)
        EXPECT_THAT(text, ::testing::HasSubstr(line));
    if (!row.card)
        return;

    // Where the partitions lie: the meta record behind the table, when the
    // run left one; else the compiled-in places.
    struct Range {
        uint32_t first, count;
    };
    std::vector<Range> ranges(20, Range{0, 0});
    ranges[0] = {kBst, 4};
    ranges[1] = {kPtb, 512};
    ranges[2] = {kBld, 512};
    ranges[3] = {kHal, 512};
    ranges[5] = {kPri, 40960};
    const std::vector<uint8_t> meta = card_bytes(kPtb + 4096 / kSector, 2048 / kSector);
    const bool meta_ok = word(meta, 0x140) == kMetaMagic && word(meta, 0x224) == crc32_of(meta.data(), 0x224);
    if (meta_ok) {
        for (int id = 0; id < 20; ++id)
            ranges[id] = {word(meta, 16 * id), word(meta, 16 * id + 4)};
    }
    const std::vector<uint8_t> table = card_bytes(ranges[1].first, 4096 / kSector);

    for (int k = 0; k < 4; ++k) {
        const TestImage& t = images[k];
        SCOPED_TRACE("partition " + std::to_string(t.id));
        // An SD boot does not write the boot-strap (and reports it so).
        if ((r.part[t.id] >> 24) != 0 || t.id == 0)
            continue;
        // Success: the payload from the first sector, 0xff up to whole
        // words, zeros to the end of its last sector; and its table entry.
        ASSERT_TRUE(meta_ok) << "reported as success, but the card holds no meta record";
        const uint32_t len = uint32_t(t.payload.size());
        std::vector<uint8_t> want = t.payload;
        want.resize((len + 7) / 8 * 8, 0xff);
        want.resize((len + kSector - 1) / kSector * kSector, 0);
        EXPECT_TRUE(card_bytes(ranges[t.id].first, uint32_t(want.size() / kSector)) == want)
            << "reported as success, but the card does not hold its payload";
        EXPECT_EQ(word(table, 28 * t.id + 24), kPtbMagic);
        EXPECT_EQ(word(table, 28 * t.id), crc32_of(t.payload.data(), len));
    }

    // Ranges on the card and apart; nothing outside the programmed ones and
    // ptb changed.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (int id = 0; id < 15; ++id)
        if (ranges[id].count) {
            EXPECT_LE(uint64_t(ranges[id].first) + ranges[id].count, kTotal) << id;
            spans.push_back({ranges[id].first, ranges[id].first + ranges[id].count});
        }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans[i - 1].second, spans[i].first);
    std::vector<bool> allowed(kTotal);
    for (int id : {1, 2, 3, 5})
        for (uint32_t s = ranges[id].first; s < ranges[id].first + ranges[id].count && s < kTotal; ++s)
            allowed[s] = true;
    const sim::SdStorage& storage = board->sdmmc.card(3)->storage();
    std::vector<uint8_t> sector(kSector);
    uint32_t changed = 0, first_changed = 0;
    for (uint32_t s = 0; s < kTotal; ++s) {
        if (allowed[s])
            continue;
        storage.read(s, sector.data());
        for (uint32_t i = 0; i < kSector; ++i)
            if (sector[i] != pattern(uint64_t(s) * kSector + i)) {
                if (changed++ == 0)
                    first_changed = s;
                break;
            }
    }
    EXPECT_EQ(changed, 0u) << "sectors changed outside the ranges, the first " << first_changed;
}

const SdRow kRows[] = {
    {"no_fault", true, {}, {ok, ok, ok, ok}, {"------ Report ------"}},
    // ---- a write the card refuses: the image that owns the sector fails
    {"write_error_bst_sectors", true, {sim::SdFault::write_fail(kBst)}, {ok, ok, ok, ok}, {}},
    {"write_error_ptb_table",
     true,
     {sim::SdFault::write_fail(kPtb)},
     {ok, ptb_set, ptb_set, ptb_set},
     {"Set ptb failed"}},
    {"write_error_ptb_meta",
     true,
     {sim::SdFault::write_fail(kPtb + 8)},
     {ok, meta_set, meta_set, meta_set},
     {"set meta failed", "failed: (error code 19)!"}},
    {"write_error_pri_first",
     true,
     {sim::SdFault::write_fail(kPri)},
     {ok, ok, ok, prog_img},
     {"writing sector 1540 len 16384"}},
    {"write_error_pri_middle",
     true,
     {sim::SdFault::write_fail(kPri + 700)},
     {ok, ok, ok, prog_img},
     {"writing sector 2212 len 16384"}},
    {"write_error_pri_last",
     true,
     {sim::SdFault::write_fail(kPri + 1367)},
     {ok, ok, ok, prog_img},
     {"writing sector 2884 len 11872"}},
    {"write_error_once_bld",
     true,
     {sim::SdFault::write_fail(kBld + 10, true)},
     {ok, prog_img, ok, ok},
     {"writing sector 516 len 16384"}},
    // ---- data CRC errors
    {"write_crc_error_hal",
     true,
     {sim::SdFault::write_crc(kHal + 3)},
     {ok, ok, prog_img, ok},
     {"writing sector 1028 len 5000"}},
    {"read_crc_error_pri_readback",
     true,
     {sim::SdFault::read_crc(kPri + 5)},
     {ok, ok, ok, prog_img},
     {"writing sector 1540 len 16384"}},
    {"read_crc_error_ptb_table",
     true,
     {sim::SdFault::read_crc(kPtb)},
     {ok, ptb_set, ptb_set, ptb_set},
     {"Set ptb failed"}},
    // ---- a card that keeps its data line busy after writing a sector of
    // bld's second chunk: given up, every image fails, the rest at once
    {"write_stuck_busy_bld",
     true,
     {sim::SdFault::write_stuck(kBld + 40)},
     {ok, ptb_get, ptb_get, ptb_get},
     {"sdmmc: the card keeps its data line busy, no further transfers", "failed: (get ptb failed)!"}},
    // ---- a card that never finishes powering up, a card that ignores a command
    {"card_stuck_busy", true, {sim::SdFault::stuck_busy()}, {ok, ptb_get, ptb_get, ptb_get}, {"get ptb failed"}},
    {"card_ignores_select", true, {sim::SdFault::no_response(7)}, {ok, ptb_get, ptb_get, ptb_get}, {"get ptb failed"}},
    // ---- no card in the slot
    {"missing_card", false, {}, {ok, ptb_get, ptb_get, ptb_get}, {"get ptb failed"}},
    // ---- a controller whose reset never completes
    {"host_reset_hangs", true, {}, {ok, ptb_get, ptb_get, ptb_get}, {"get ptb failed"}, true},
    // ---- a write error that happens once in the table: the image that
    // wrote it fails, the next table write stores the table again
    {"write_error_once_ptb_table",
     true,
     {sim::SdFault::write_fail(kPtb, true)},
     {ok, ptb_set, ok, ok},
     {"Set ptb failed"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, SdFaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SdRow>& info) { return std::string(info.param.name); });

}  // namespace
