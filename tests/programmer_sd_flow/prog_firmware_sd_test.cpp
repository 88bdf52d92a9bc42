// The blob-driven pass of a sector-media build on an SD/MMC boot: the
// boot-parameter record goes to sector 1 in place of the boot-strap, the
// images to their partitions' first sectors. Read back from the card model's
// storage.
#include <algorithm>
#include <cstring>

#include "flow_fixture.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/partition.h"
#include "firmware/sdmmc/sm.h"

namespace {

// One build constant serves as the card's slot in the board model and as the type handed to
// sm_dev_init_flprog, so the card under test and the device brought up always match.
constexpr uint32_t kSlot = FLASHKILN_SM_TYPE;
constexpr uint32_t kBlobAt = 0xc3000000u;

struct BlobImage {
    uint32_t id;
    uint32_t len;
};

// Every slot 0 and 2..14 holds an image; those of size-0 partitions are
// refused by the pass itself.
const BlobImage kImages[] = {{PART_ID_BST, 300},   {PART_ID_BLD, 3000}, {PART_ID_HAL, 513}, {PART_ID_PBA, 300},
                             {PART_ID_PRI, 20000}, {PART_ID_SEC, 300},  {PART_ID_BAK, 300}, {PART_ID_RMD, 300},
                             {PART_ID_ROM, 600},   {PART_ID_DSP, 700},  {PART_ID_LNX, 300}, {PART_ID_SWP, 300},
                             {PART_ID_ADD, 300},   {PART_ID_ADC, 300}};

// First sectors of the partitions that take an image (the layer's layout).
uint32_t first_sector(uint32_t id)
{
    // 0 doubles as "no image expected here". That is unambiguous because sector 0 lies in the
    // boot-strap's own area, which this pass leaves alone, so the check loop can skip on it.
    switch (id) {
    case PART_ID_BLD:
        return 516;
    case PART_ID_HAL:
        return 1028;
    case PART_ID_PRI:
        return 1540;
    case PART_ID_ROM:
        return 42500;
    case PART_ID_DSP:
        return 95748;
    default:
        return 0;
    }
}

// bytes is what prog_firmware gets; images keeps the same payloads in blob order, for comparing
// with the card afterwards.
struct Blob {
    std::vector<uint8_t> bytes;
    std::vector<TestImage> images;
};

Blob make_blob()
{
    Blob blob;
    // The first 0x100 bytes are two tables of 32 words indexed by partition id: begin offsets at
    // 0, end offsets at 0x80. Slots without an image keep zeros.
    blob.bytes.assign(0x100, 0);
    for (const BlobImage& b : kImages) {
        TestImage t;
        t.id = b.id;
        t.payload = test_payload(b.len, 40 + b.id);
        const std::vector<uint8_t> h = test_header(t);
        // Taken before the header is appended, so begin points at the header; end is read after
        // the payload and lies one past its last byte. The first image begins at 0x100. No padding
        // goes between images, so hal's 513 bytes shift all that follow.
        const uint32_t begin = static_cast<uint32_t>(blob.bytes.size());
        blob.bytes.insert(blob.bytes.end(), h.begin(), h.end());
        blob.bytes.insert(blob.bytes.end(), t.payload.begin(), t.payload.end());
        const uint32_t end = static_cast<uint32_t>(blob.bytes.size());
        // The table address is formed anew here, after the inserts, since growing the vector may
        // have moved its storage.
        std::memcpy(&blob.bytes[4 * b.id], &begin, 4);
        std::memcpy(&blob.bytes[0x80 + 4 * b.id], &end, 4);
        blob.images.push_back(t);
    }
    return blob;
}

sim::BoardConfig sd_board(std::vector<sim::SdFault> faults)
{
    sim::BoardConfig config;
    config.system_config = kStrapSd;
    sim::SdCardConfig card;
    card.slot = kSlot;
    // The model's card family follows the build: eMMC for slot 4, high-capacity SD otherwise.
    card.kind = kSlot == 4 ? sim::SdCardKind::emmc : sim::SdCardKind::sdhc;
    card.capacity = 1ull << 30;
    card.faults = std::move(faults);
    config.sd.cards.push_back(card);
    return config;
}

// written is the expected outcome of faults, not derived from them: it picks the console text, the
// bst report line and the contents of sector 1, so the two must be kept in step.
struct BootParamCase {
    const char* name;
    std::vector<sim::SdFault> faults;
    bool written;
};

class ProgFirmwareSd : public FlowTest, public ::testing::WithParamInterface<BootParamCase> {
protected:
    // Reads the model's storage directly, without the firmware's driver. The board must exist and
    // have a card in kSlot, as the pointer is not checked.
    std::vector<uint8_t> card_bytes(uint32_t sector, uint32_t count)
    {
        const sim::SdStorage& s = board->sdmmc.card(kSlot)->storage();
        std::vector<uint8_t> out(static_cast<size_t>(count) * 512);
        for (uint32_t i = 0; i < count; i++)
            s.read(sector + i, out.data() + static_cast<size_t>(i) * 512);
        return out;
    }
};

TEST_P(ProgFirmwareSd, BootParameterRecordInSectorOne)
{
    const BootParamCase& c = GetParam();
    make_board(sd_board(c.faults));
    const Blob blob = make_blob();
    // Starts non-zero because the ASSERT in the lambda leaves only the lambda: if set-up fails, r
    // stays 1 and the check below fails too.
    int r = 1;
    bring_up_and([&] {
        ASSERT_EQ(sm_dev_init_flprog(FLASHKILN_SM_TYPE), 0);
        const uint8_t* fw = put_in_dram(kBlobAt, blob.bytes);
        r = prog_firmware(fw, static_cast<uint32_t>(blob.bytes.size()));
    });
    // 0 is expected even when the record is refused; failures of single images show in the report,
    // not in the return value.
    EXPECT_EQ(r, 0);

    const std::string out = console();
    // Nothing may come between the two lines: bst is only noted when found, and its record is
    // written after the last image, adc, has been found.
    EXPECT_NE(out.find(std::string("bst code found in firmware!\r\n") + "bld code found in firmware!\r\n"),
              std::string::npos);
    EXPECT_NE(
        out.find(
            std::string("adc code found in firmware!\r\nScanning device for bad blocks\r\n"
                        "program sm boot parameters\r\n") +
            (c.written
                 ? "done\r\n\r\nprogram ok\r\n"
                 : "sdmmc_write_sector() failed (0x00000020)\r\nfailed\r\n\r\nfailed: (program image failed)!\r\n")),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("program bst"), std::string::npos);
    // pba fails in both cases because its partition has no sectors, while bld, hal and pri succeed
    // even after a failed bst.
    EXPECT_NE(out.find(std::string("\r\n------ Report ------\r\nbst:\t") + (c.written ? "success" : "*** FAILED! ***") +
                       "\r\nbld:\tsuccess\r\nhal:\tsuccess\r\npba:\t*** FAILED! ***\r\npri:\tsuccess\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("rom:\tsuccess\r\ndsp:\tsuccess\r\n"), std::string::npos) << out;

    // Sector 1: the 128-byte record and zeros to the sector's end; the
    // boot-strap itself reaches no sector.
    const std::vector<uint8_t> s1 = card_bytes(1, 1);
    std::vector<uint8_t> want(512, 0);
    if (c.written) {
        // Pairs of byte offset and word value. 516 at 0x70 is the first sector of bld, the same
        // number first_sector gives. If the card refuses the write, the whole sector must stay
        // zero.
        const uint32_t words[][2] = {{0x00, 0x90abc314u}, {0x08, 0x100}, {0x70, 516}, {0x74, 512}, {0x78, 0xc0000000u}};
        for (const auto& w : words)
            std::memcpy(&want[w[0]], &w[1], 4);
    }
    EXPECT_EQ(s1, want);
    for (uint32_t s : {0u, 2u, 3u}) {
        const std::vector<uint8_t> b = card_bytes(s, 1);
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; })) << s;
    }

    for (const TestImage& t : blob.images) {
        if (first_sector(t.id) == 0)
            continue;
        const uint32_t len = static_cast<uint32_t>(t.payload.size());
        std::vector<uint8_t> payload = t.payload;
        // The order of the two resizes matters, as each fills only the bytes it adds. For hal, 513
        // bytes grow to 520 with 0xff, then to 1024 with zeros, which makes two sectors to
        // compare.
        payload.resize((len + 7) / 8 * 8, 0xff);
        payload.resize((len + 511) / 512 * 512, 0);
        EXPECT_EQ(card_bytes(first_sector(t.id), static_cast<uint32_t>(payload.size() / 512)), payload) << t.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, ProgFirmwareSd,
                         ::testing::Values(BootParamCase{"Written", {}, true},
                                           BootParamCase{"CardRefusesSectorOne", {sim::SdFault::write_fail(1)}, false}),
                         [](const ::testing::TestParamInfo<BootParamCase>& info) {
                             return std::string(info.param.name);
                         });

// A card that never came up (an empty slot), or came up too small for the
// layout (1532 sectors: below what prf and cal take alone), has no boot area
// of ours at sector 1: the boot-parameter record is reported failed without
// a command to the card's controller, the images find no sectors, and no
// sector of the card changes.
struct NoLayoutCase {
    // sectors sets the capacity and also bounds the fill and compare loops, so with 0 they never
    // touch the absent card.
    const char* name;
    uint32_t sectors;  // 0: no card
};

// Lets GoogleTest show the case's name in its messages; it is found by argument lookup, so it must
// stay in the struct's namespace.
void PrintTo(const NoLayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgFirmwareSdNoLayout : public FlowTest, public ::testing::WithParamInterface<NoLayoutCase> {};

TEST_P(ProgFirmwareSdNoLayout, NothingIsWrittenAndTheBootStrapFails)
{
    const NoLayoutCase& c = GetParam();
    sim::BoardConfig config;
    config.system_config = kStrapSd;
    if (c.sectors != 0) {
        config = sd_board({});
        config.sd.cards[0].kind = sim::SdCardKind::emmc;
        config.sd.cards[0].capacity = uint64_t{c.sectors} * 512;
    }
    make_board(config);
    std::vector<std::vector<uint8_t>> before;
    for (uint32_t i = 0; i < c.sectors; i++) {
        // Each sector gets its own payload before bring-up, so that a stray write, even one of
        // zeros, can be told from untouched data.
        before.push_back(test_payload(512, 100 + i));
        board->sdmmc.card(kSlot)->storage().write(i, before.back().data());
    }
    const Blob blob = make_blob();
    int r = 1;
    size_t seen = 0;
    bring_up_and([&] {
        // A failed set-up is the precondition here, and the pass still has to run after it.
        EXPECT_LT(sm_dev_init_flprog(FLASHKILN_SM_TYPE), 0);
        // Marks the end of the set-up's output, which may name sdmmc itself; the search for
        // "sdmmc" below must cover the programming pass alone.
        seen = console().size();
        const uint8_t* fw = put_in_dram(kBlobAt, blob.bytes);
        r = prog_firmware(fw, static_cast<uint32_t>(blob.bytes.size()));
    });
    EXPECT_EQ(r, 0);
    const std::string out = console().substr(seen);
    EXPECT_NE(out.find("Scanning device for bad blocks\r\nprogram sm boot parameters\r\nfailed\r\n"
                       "\r\nfailed: (program image failed)!\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("sdmmc"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n------ Report ------\r\nbst:\t*** FAILED! ***\r\nbld:\t*** FAILED! ***\r\n"),
              std::string::npos)
        << out;
    // Gathers the numbers of all altered sectors, so a failure shows where the writes went.
    std::vector<uint32_t> changed;
    std::vector<uint8_t> sector(512);
    for (uint32_t i = 0; i < c.sectors; i++) {
        board->sdmmc.card(kSlot)->storage().read(i, sector.data());
        if (sector != before[i])
            changed.push_back(i);
    }
    EXPECT_THAT(changed, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cards, ProgFirmwareSdNoLayout,
                         ::testing::Values(NoLayoutCase{"EmptySlot", 0},
                                           NoLayoutCase{"CardTooSmallForTheLayout", 1532}),
                         [](const ::testing::TestParamInfo<NoLayoutCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
