// The whole main pass of a sector-media build on an SD/MMC boot: the board
// is strapped for SD/MMC and carries the card the build was made for (an SD
// card on the first controller for type 3, an eMMC on the second for type
// 4). The card is read back by this file's own reader from the card model's
// storage: the layout in sectors, each image at its partition's first
// sector, the partition table and the meta record behind it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "flow_fixture.h"
#include "firmware/programmer/erase.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/partition.h"
#include "firmware/sdmmc/sm.h"

namespace {

constexpr uint32_t kSlot = FLASHKILN_SM_TYPE;
static_assert(kSlot == 3 || kSlot == 4, "a sector-media build");
constexpr uint32_t kSector = 512;
constexpr uint32_t kPtbMagic = 0x8732dfe6u;
constexpr uint32_t kMetaMagic = 0x33219fbdu;
constexpr uint32_t kResultMagic = 0xb0329ac3u;
constexpr uint64_t kCapacity = 1ull << 30;
constexpr uint32_t kTotal = static_cast<uint32_t>(kCapacity / kSector);

struct Range {
    uint32_t first, count;
    bool operator==(const Range& o) const { return first == o.first && count == o.count; }
};

std::ostream& operator<<(std::ostream& os, const Range& r)
{
    return os << "{" << r.first << ", " << r.count << "}";
}

// The layout every partition on the card gets with the compiled-in sizes:
// packed from sector 0 in id order, raw behind them, stg from the next 4 MB
// boundary to prf, prf and cal at the card's end.
std::vector<Range> expected_layout(uint32_t total = kTotal)
{
    std::vector<Range> r(PART_NUM, Range{0, 0});
    r[PART_ID_BST] = {0, 4};
    r[PART_ID_PTB] = {4, 512};
    r[PART_ID_BLD] = {516, 512};
    r[PART_ID_HAL] = {1028, 512};
    for (uint32_t id : {PART_ID_PBA, PART_ID_PRI})
        r[id] = {1540, id == PART_ID_PRI ? 40960u : 0u};
    for (uint32_t id : {PART_ID_SEC, PART_ID_BAK, PART_ID_RMD, PART_ID_ROM})
        r[id] = {42500, id == PART_ID_ROM ? 53248u : 0u};
    r[PART_ID_DSP] = {95748, 9216};
    for (uint32_t id : {PART_ID_LNX, PART_ID_SWP, PART_ID_ADD, PART_ID_ADC})
        r[id] = {104964, 0};
    r[PART_ID_RAW] = {104964, 12288};
    r[PART_ID_STG] = {122880, total - 1536 - 122880};
    r[PART_ID_PRF] = {total - 1536, 512};
    r[PART_ID_CAL] = {total - 1024, 1024};
    return r;
}

sim::BoardConfig sd_board(sim::SdCardKind kind, std::vector<sim::SdFault> faults = {}, uint64_t capacity = kCapacity)
{
    sim::BoardConfig config;
    config.system_config = kStrapSd;
    sim::SdCardConfig card;
    card.slot = kSlot;
    card.kind = kind;
    card.capacity = capacity;
    card.faults = std::move(faults);
    config.sd.cards.push_back(card);
    return config;
}

const std::string kBanner = "\x1b[4l\r\n\r\n------------------------------------------------------\r\n"
                            "In-memory Firmware Flash Programming Utility\r\n"
                            "------------------------------------------------------\r\n";

std::string no_answer(const char* cmd)
{
    return std::string("sdmmc_command( ") + cmd + " ) [ 0x00000001 , 0x00008000 ] failed\r\n";
}

struct CardCase {
    const char* name;
    sim::SdCardKind kind;
    uint64_t capacity;
    // What the card set-up prints: the commands of other card families
    // that this card does not answer.
    std::string init_lines;
};

void PrintTo(const CardCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cards each build is for: SD cards of every family on the first
// controller for type 3, eMMC on the second for type 4, below and above
// 2 GB (byte and sector addressing).
std::vector<CardCase> card_cases()
{
    // An eMMC answers neither the SD interface condition (CMD8) nor the
    // SD application command (CMD55) that the driver tries first.
    const std::string mmc = no_answer("0x0000081a") + no_answer("0x0000371a");
    if (kSlot == 4)
        return {{"Emmc1G", sim::SdCardKind::emmc, 1ull << 30, mmc}, {"Emmc8G", sim::SdCardKind::emmc, 8ull << 30, mmc}};
    return {{"Sdhc1G", sim::SdCardKind::sdhc, 1ull << 30, ""},
            {"Sdhc32G", sim::SdCardKind::sdhc, 32ull << 30, ""},
            {"SdV2", sim::SdCardKind::sd_v2, 1ull << 30, ""},
            {"SdV1", sim::SdCardKind::sd_v1, 1ull << 30, no_answer("0x0000081a")}};
}

// The progress lines of the sector loop for an image of len bytes.
std::string progress_lines(uint32_t len)
{
    std::string s;
    for (uint32_t position = 0; position < len;) {
        const uint32_t rest = len - position;
        position += rest > 16384 ? 16384 : (rest + 7) / 8 * 8;
        const uint32_t percent = position >= len ? 100 : position / (len / 100);
        s += "progress: " + std::to_string(percent) + "%\r";
    }
    return s;
}

class SdFlow : public FlowTest {
protected:
    // count sectors from sector on, as the card holds them.
    std::vector<uint8_t> card_bytes(uint32_t sector, uint32_t count)
    {
        const sim::SdStorage& s = board->sdmmc.card(kSlot)->storage();
        std::vector<uint8_t> out(static_cast<size_t>(count) * kSector);
        for (uint32_t i = 0; i < count; i++)
            s.read(sector + i, out.data() + static_cast<size_t>(i) * kSector);
        return out;
    }
    // An image's payload as it must lie from its partition's first sector:
    // the bytes, 0xff up to whole words, zeros to the end of the sector.
    void expect_on_card(const TestImage& t)
    {
        const Range r = expected_layout()[t.id];
        const uint32_t len = static_cast<uint32_t>(t.payload.size());
        std::vector<uint8_t> want = t.payload;
        want.resize((len + 7) / 8 * 8, 0xff);
        want.resize((len + kSector - 1) / kSector * kSector, 0);
        EXPECT_EQ(card_bytes(r.first, static_cast<uint32_t>(want.size() / kSector)), want) << t.id;
        // Nothing behind the image's last sector.
        const std::vector<uint8_t> after = card_bytes(r.first + static_cast<uint32_t>(want.size() / kSector), 1);
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t v) { return v == 0; })) << t.id;
    }
    // A partition-table entry: the header's first six words and the magic.
    void expect_entry(const std::vector<uint8_t>& table, const TestImage& img)
    {
        const std::vector<uint8_t> h = test_header(img);
        const uint8_t* e = &table[28 * img.id];
        for (uint32_t w = 0; w < 6; w++)
            EXPECT_EQ(le32(e + 4 * w), le32(&h[4 * w])) << img.id << " word " << w;
        EXPECT_EQ(le32(e + 24), kPtbMagic) << img.id;
    }
    // The meta record behind the table: every partition's sector range.
    void expect_meta(uint32_t total = kTotal)
    {
        const std::vector<Range> layout = expected_layout(total);
        const std::vector<uint8_t> meta = card_bytes(layout[PART_ID_PTB].first + 4096 / kSector, 2048 / kSector);
        EXPECT_EQ(le32(&meta[0x140]), kMetaMagic);
        uint32_t crc = 0xffffffffu;
        for (size_t i = 0; i < 0x224; i++) {
            crc ^= meta[i];
            for (int k = 0; k < 8; k++)
                crc = (crc & 1u) ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
        }
        EXPECT_EQ(le32(&meta[0x224]), ~crc);
        for (uint32_t id = 0; id < PART_NUM; id++) {
            EXPECT_EQ((Range{le32(&meta[16 * id]), le32(&meta[16 * id + 4])}), layout[id]) << id;
            EXPECT_EQ(le32(&meta[0x144 + 4 * id]), 3u) << id;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&meta[16 * id + 8])), g_part_str[id]) << id;
        }
    }
};

class SdFlowCards : public SdFlow, public ::testing::WithParamInterface<CardCase> {
protected:
    uint32_t total() const { return static_cast<uint32_t>(GetParam().capacity / kSector); }
};

// bst, bld, hal, pri, dsp: the bst stays the card's own (an SD/MMC boot
// keeps it), every other image lands at its partition's first sector and
// gets its table entry; the layer's layout is in the meta record.
TEST_P(SdFlowCards, ImagesTableAndMetaOnTheCard)
{
    make_board(sd_board(GetParam().kind, {}, GetParam().capacity));
    const std::vector<TestImage> set = {image(PART_ID_BST, 1000, 1), image(PART_ID_BLD, 70000, 2),
                                        image(PART_ID_HAL, 513, 3), image(PART_ID_PRI, 16389, 4),
                                        image(PART_ID_DSP, 20000, 5)};
    run(set);

    std::string want = "bst code found in firmware!\r\n\r\nprogram ok\r\n";
    for (size_t i = 1; i < set.size(); i++) {
        const TestImage& t = set[i];
        want += std::string("\r\n") + g_part_str[t.id] + " code found in firmware!\r\n" + header_lines(t) + "program " +
                g_part_str[t.id] + " to SDMMC ...\r\nverifying image crc ... done\r\n" +
                progress_lines(static_cast<uint32_t>(t.payload.size())) +
                // the fresh card's table has no valid entry
                (i == 1 ? "PTB on flash is outdated, sanitizing ...\r\n" : "") + "\r\nprogram ok\r\n";
    }
    want += "\r\n------ Report ------\r\nbst:\tsuccess\r\nbld:\tsuccess\r\nhal:\tsuccess\r\npri:\tsuccess\r\n"
            "dsp:\tsuccess\r\n\r\n\t- Program Terminated -\r\n";
    EXPECT_EQ(console(), kBanner + GetParam().init_lines + "Scanning device for bad blocks\r\n" + want);

    const ResultRecord rec = result();
    EXPECT_EQ(rec.magic, kResultMagic);
    EXPECT_EQ(rec.fail_mask, 0u);
    for (uint32_t id = 0; id < PART_NUM; id++) {
        const auto it = std::find_if(set.begin(), set.end(), [id](const TestImage& t) { return t.id == id; });
        const uint32_t want_word = it == set.end() ? 0u : static_cast<uint32_t>(it->payload.size()) + 256u;
        EXPECT_EQ(rec.part[id], want_word) << id;
    }

    // The boot-strap's sectors are not written.
    const std::vector<uint8_t> bst = card_bytes(0, 4);
    EXPECT_TRUE(std::all_of(bst.begin(), bst.end(), [](uint8_t v) { return v == 0; }));
    for (size_t i = 1; i < set.size(); i++)
        expect_on_card(set[i]);

    const std::vector<uint8_t> table = card_bytes(expected_layout()[PART_ID_PTB].first, 8);
    for (size_t i = 1; i < set.size(); i++)
        expect_entry(table, set[i]);
    for (uint32_t id : {PART_ID_BST, PART_ID_PBA, PART_ID_ROM, PART_ID_ADC}) {
        EXPECT_EQ(le32(&table[28 * id]), 0u) << id;
        EXPECT_EQ(le32(&table[28 * id + 24]), kPtbMagic) << id;
    }
    expect_meta(total());
    // Nothing lies in stg, prf or cal.
    for (uint32_t id : {PART_ID_STG, PART_ID_PRF, PART_ID_CAL}) {
        const std::vector<uint8_t> b = card_bytes(expected_layout(total())[id].first, 1);
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; })) << id;
    }
}

// After a programming run, the meta-based set-up of the same card (what a
// later program on the board does) finds the layout the run used.
TEST_P(SdFlowCards, LaterMetaBasedSetUpFindsTheLayout)
{
    make_board(sd_board(GetParam().kind, {}, GetParam().capacity));
    run({image(PART_ID_BLD, 3000, 11)});
    ASSERT_EQ(result().part[PART_ID_BLD], 3000u + 256u) << console();
    int r = 1;
    std::vector<Range> found;
    bring_up_and([&] {
        std::memset(&G_smdev, 0, sizeof G_smdev);
        r = sm_dev_init(static_cast<int>(kSlot));
        for (uint32_t id = 0; id < PART_NUM; id++)
            found.push_back({G_smdev.part[id].start_sector, G_smdev.part[id].sector_count});
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(G_smdev.is_init, 1u);
    EXPECT_EQ(found, expected_layout(total()));
}

INSTANTIATE_TEST_SUITE_P(Cards, SdFlowCards, ::testing::ValuesIn(card_cases()),
                         [](const ::testing::TestParamInfo<CardCase>& info) { return std::string(info.param.name); });

// hal filled to the last byte of its 512 sectors, with the header flag that
// erases add and adc after it: the image ends exactly at the partition's
// end (the next sector stays empty), and the erase of the two empty
// partitions on the card writes nothing.
TEST_F(SdFlow, FullPartitionAndTheAndroidErase)
{
    make_board(sd_board(card_cases()[0].kind));
    const TestImage hal = image(PART_ID_HAL, 0x40000, 7, 0x10);
    run({hal});
    EXPECT_NE(console().find("progress: 100%\rPTB on flash is outdated, sanitizing ...\r\n"
                             "erase add ... \r\nsector-media...\r\n\r\ndone\r\n"
                             "erase adc ... \r\nsector-media...\r\n\r\ndone\r\n\r\nprogram ok\r\n"),
              std::string::npos)
        << console();
    EXPECT_EQ(result().part[PART_ID_HAL], 0x40000u + 256u);
    expect_on_card(hal);  // and sector 1540 behind it empty
    expect_entry(card_bytes(expected_layout()[PART_ID_PTB].first, 8), hal);
    expect_meta();
}

// A card that refuses a sector inside pri's second chunk: pri is reported
// as a failed write, its other chunks are on the card, its table
// entry stays empty; the image after it is programmed as usual.
TEST_F(SdFlow, CardFaultInsideAnImage)
{
    make_board(sd_board(card_cases()[0].kind, {sim::SdFault::write_fail(1540 + 32 + 8)}));
    const TestImage pri = image(PART_ID_PRI, 40000, 8);
    const TestImage dsp = image(PART_ID_DSP, 5000, 9);
    run({pri, dsp});
    const std::string out = console();
    EXPECT_NE(out.find("writing sector 1572 len 16384 ... failed in program\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n------ Report ------\r\npri:\t*** FAILED! ***\r\ndsp:\tsuccess\r\n"), std::string::npos)
        << out;
    // The card's refusal is a failed write, not a wrong magic number.
    EXPECT_NE(out.find("\r\nfailed: (program image failed)!\r\n"), std::string::npos) << out;
    EXPECT_EQ(result().part[PART_ID_PRI], 0x06000000u | (40000u + 256u));
    EXPECT_EQ(result().part[PART_ID_DSP], 5000u + 256u);

    std::vector<uint8_t> want = pri.payload;
    want.resize(40000 + 448, 0);  // 79 sectors; the last chunk is 7232 bytes
    const std::vector<uint8_t> got = card_bytes(1540, 79);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16384, want.begin()));
    EXPECT_TRUE(std::equal(got.begin() + 32768, got.end(), want.begin() + 32768));
    expect_on_card(dsp);

    const std::vector<uint8_t> table = card_bytes(expected_layout()[PART_ID_PTB].first, 8);
    EXPECT_EQ(le32(&table[28 * PART_ID_PRI]), 0u);
    EXPECT_EQ(le32(&table[28 * PART_ID_PRI + 12]), 0u);
    expect_entry(table, dsp);
}

// A card that refuses a sector of the records behind the images: the
// image itself is on the card, but its pass fails with the record's code
// and its line, for every image of the run.
struct RecordFaultCase {
    const char* name;
    sim::SdFault fault;
    uint32_t code;
    const char* line;
};

void PrintTo(const RecordFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class SdFlowRecordFault : public SdFlow, public ::testing::WithParamInterface<RecordFaultCase> {};

TEST_P(SdFlowRecordFault, ImagesWrittenButReportedFailed)
{
    const RecordFaultCase& c = GetParam();
    make_board(sd_board(card_cases()[0].kind, {c.fault}));
    const TestImage bld = image(PART_ID_BLD, 1000, 12);
    const TestImage hal = image(PART_ID_HAL, 1000, 13);
    run({bld, hal});
    const std::string out = console();
    for (const TestImage& t : {bld, hal}) {
        EXPECT_EQ(result().part[t.id], c.code << 24 | 1256u) << t.id;
        expect_on_card(t);
    }
    size_t lines = 0;
    for (size_t at = out.find(c.line); at != std::string::npos; at = out.find(c.line, at + 1))
        lines++;
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_NE(out.find("------ Report ------\r\nbld:\t*** FAILED! ***\r\nhal:\t*** FAILED! ***\r\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SdFlowRecordFault,
    ::testing::Values(RecordFaultCase{"TableWrite", sim::SdFault::write_fail(5), 8, "Set ptb failed\r\n"},
                      RecordFaultCase{"TableRead", sim::SdFault::read_crc(5), 8, "Set ptb failed\r\n"},
                      RecordFaultCase{"MetaWrite", sim::SdFault::write_fail(4 + 8 + 1), 19, "set meta failed\r\n"},
                      RecordFaultCase{"MetaRead", sim::SdFault::read_crc(4 + 8 + 3), 19, "set meta failed\r\n"}),
    [](const ::testing::TestParamInfo<RecordFaultCase>& info) { return std::string(info.param.name); });

// Cards too small for the partitions of fixed size (below the 1536 sectors
// that prf and cal take alone): the set-up fails with its line and places
// nothing, so neither a whole pass nor an erase of cal writes anything on
// the card. Every sector starts with its own pattern, so a stray write shows.
class SdFlowSmallCard : public SdFlow {
protected:
    void make_small_board(uint32_t sectors)
    {
        make_board(sd_board(sim::SdCardKind::emmc, {}, static_cast<uint64_t>(sectors) * kSector));
        sim::SdStorage& s = board->sdmmc.card(kSlot)->storage();
        ASSERT_EQ(s.sectors(), sectors);
        for (uint32_t i = 0; i < sectors; i++)
            s.write(i, filled(i).data());
    }
    static std::vector<uint8_t> filled(uint32_t sector) { return pattern_bytes(kSector, sector + 1); }
    static std::vector<uint8_t> pattern_bytes(size_t len, uint32_t seed)
    {
        std::vector<uint8_t> out(len);
        for (size_t i = 0; i < len; i++)
            out[i] = static_cast<uint8_t>(seed * 37 + i * 11 + 1);
        return out;
    }
    // The sectors that no longer hold their pattern.
    std::vector<uint32_t> changed_sectors()
    {
        std::vector<uint32_t> changed;
        const uint32_t sectors = static_cast<uint32_t>(board->sdmmc.card(kSlot)->storage().sectors());
        for (uint32_t i = 0; i < sectors; i++) {
            if (card_bytes(i, 1) != filled(i))
                changed.push_back(i);
        }
        return changed;
    }
};

// Every image fails, the empty one (pri) too: none has sectors, and the
// table written back after each failure has none either ("Set ptb
// failed" replaces the image's own code).
TEST_F(SdFlowSmallCard, WholePassWritesNothing)
{
    make_small_board(1532);
    const TestImage bld = image(PART_ID_BLD, 3000, 21);
    const TestImage hal = image(PART_ID_HAL, 1000, 22);
    const TestImage pri = image(PART_ID_PRI, 0, 23);
    run({bld, hal, pri});
    const std::string out = console();
    EXPECT_NE(out.find("Secotr-Media initial failure: " + std::to_string(kSlot) + "\r\n"), std::string::npos) << out;
    for (const TestImage& t : {bld, hal, pri}) {
        EXPECT_NE(out.find(std::string("program ") + g_part_str[t.id] +
                           " to SDMMC ...\r\nverifying image crc ... done\r\n"
                           "Not enough space for programming this partition!\r\nSet ptb failed\r\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(result().part[t.id], 0x08000000u | (static_cast<uint32_t>(t.payload.size()) + 256u)) << t.id;
    }
    EXPECT_NE(out.find("------ Report ------\r\nbld:\t*** FAILED! ***\r\nhal:\t*** FAILED! ***\r\n"
                       "pri:\t*** FAILED! ***\r\n"),
              std::string::npos)
        << out;
    EXPECT_THAT(changed_sectors(), ::testing::IsEmpty());
}

TEST_F(SdFlowSmallCard, EraseOfCalWritesNothing)
{
    make_small_board(1024);
    int init = 0;
    size_t mark = 0;
    bring_up_and([&] {
        init = sm_dev_init_flprog(static_cast<int>(kSlot));
        mark = console().size();
        flprog_erase_partition(PART_ID_CAL);
    });
    EXPECT_LT(init, 0);
    EXPECT_EQ(console().find("done"), std::string::npos) << console().substr(mark);
    EXPECT_THAT(changed_sectors(), ::testing::IsEmpty());
}

// An SD/MMC boot whose slot is empty: the card set-up fails, every image
// (an empty one too) finds no sectors and is refused, the card's absence
// leaves nothing to read a table from, and the host sees the failure in the
// result record.
TEST_F(SdFlow, EmptySlot)
{
    sim::BoardConfig config;
    config.system_config = kStrapSd;
    make_board(config);
    run({image(PART_ID_BLD, 3000, 10), image(PART_ID_HAL, 0, 11)});
    const std::string out = console();
    EXPECT_NE(out.find("sdmmc init fail\r\nSecotr-Media initial failure: " + std::to_string(kSlot) + "\r\n"),
              std::string::npos)
        << out;
    for (const char* name : {"bld", "hal"}) {
        EXPECT_NE(out.find(std::string("program ") + name +
                           " to SDMMC ...\r\nverifying image crc ... done\r\n"
                           "Not enough space for programming this partition!\r\nGet ptb failed\r\n"
                           "\r\nfailed: (get ptb failed)!\r\n"),
                  std::string::npos)
            << out;
    }
    EXPECT_NE(out.find("------ Report ------\r\nbld:\t*** FAILED! ***\r\nhal:\t*** FAILED! ***\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(result().magic, kResultMagic);
    EXPECT_EQ(result().part[PART_ID_BLD], 0x07000000u | (3000u + 256u));
    EXPECT_EQ(result().part[PART_ID_HAL], 0x07000000u | 256u);
}

// An empty image for a partition of size 0 on a working card: it has no
// sectors to take even nothing, so it is refused and gets no table entry,
// while the image beside it is programmed.
TEST_F(SdFlow, EmptyImageForAPartitionWithoutSectors)
{
    make_board(sd_board(card_cases()[0].kind));
    const TestImage bld = image(PART_ID_BLD, 2000, 12);
    run({bld, image(PART_ID_PBA, 0, 13)});
    const std::string out = console();
    EXPECT_NE(out.find("program pba to SDMMC ...\r\nverifying image crc ... done\r\n"
                       "Not enough space for programming this partition!\r\n\r\nfailed: (program image failed)!\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("------ Report ------\r\nbld:\tsuccess\r\npba:\t*** FAILED! ***\r\n"), std::string::npos) << out;
    EXPECT_EQ(result().part[PART_ID_PBA], 0x06000000u | 256u);
    expect_on_card(bld);
    const std::vector<uint8_t> table = card_bytes(expected_layout()[PART_ID_PTB].first, 8);
    expect_entry(table, bld);
    for (uint32_t w = 0; w < 6; w++)
        EXPECT_EQ(le32(&table[28 * PART_ID_PBA + 4 * w]), 0u) << w;
}

}  // namespace
