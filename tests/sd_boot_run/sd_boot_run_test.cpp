// The SD-boot programming run of a sector-media build: its target image
// under the emulator and the same build natively, each on a fresh board of
// the same board file (an SDHC card on the first controller for type 3, an
// eMMC on the second for type 4), with the same packed file (the sample
// boot-strap and a small bld behind the build's ARM image). Both runs must
// leave the same console, the same card, sector for sector, and the same
// result record; and what they left must be right, so that two equally
// broken runs cannot pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/board_file.h"
#include "host/emulator.h"
#include "host/native_runner.h"
#include "host/pack.h"
#include "host/run_outputs.h"
#include "sim/board.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint32_t kSlot = FLASHKILN_SM_TYPE;
static_assert(kSlot == 3 || kSlot == 4, "a sector-media build");
constexpr uint32_t kSector = 512;
// The programmer writes below this sector only: bst, ptb (table and meta
// record) and bld end at sector 1028.
constexpr uint32_t kWindowSectors = 2048;
constexpr uint32_t kBldFirstSector = 516;
constexpr uint32_t kResultRecord = 0xc1a00000u;
constexpr uint32_t kResultBytes = 88;
constexpr uint32_t kResultMagic = 0xb0329ac3u;
constexpr uint32_t kHeaderBytes = 256;
constexpr int kBst = 0, kBld = 2, kDsp = 10, kIds = 20;

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Outcome {
    std::string console;
    std::vector<std::string> errors;
    std::vector<uint8_t> record;  // the result record's bytes
    std::vector<uint8_t> window;  // the card's first kWindowSectors sectors
    size_t stored_sectors = 0;
};

Outcome outcome(sim::Board& board)
{
    Outcome o{board.uart.output(), board.errors(), {}, {}, 0};
    const uint8_t* record = board.dram.at(kResultRecord);
    o.record.assign(record, record + kResultBytes);
    if (const sim::SdCard* card = board.sdmmc.card(kSlot)) {
        o.window.resize(static_cast<size_t>(kWindowSectors) * kSector);
        for (uint32_t i = 0; i < kWindowSectors; i++)
            card->storage().read(i, o.window.data() + static_cast<size_t>(i) * kSector);
        o.stored_sectors = card->storage().stored_sectors();
    }
    return o;
}

class SdBootRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(FLASHKILN_SD_BOOT_PACKED))
            GTEST_SKIP() << "no packed sector-media sample (the ARM cross build is off)";
        packed_ = read_bytes(FLASHKILN_SD_BOOT_PACKED);
        std::string error;
        const auto config = host::parse_board(read_text(FLASHKILN_SD_BOOT_BOARD),
                                              std::filesystem::path(FLASHKILN_SD_BOOT_BOARD).parent_path(), error);
        ASSERT_TRUE(config) << error;
        config_ = *config;
    }

    static std::string read_text(const std::string& path)
    {
        const std::vector<uint8_t> b = read_bytes(path);
        return std::string(b.begin(), b.end());
    }

    std::vector<uint8_t> packed_;
    sim::BoardConfig config_;
};

TEST_F(SdBootRun, EmulatedAndNativeRunsLeaveTheSameConsoleCardAndRecord)
{
    Outcome native;
    {
        sim::Board board(config_);
        std::string error;
        ASSERT_TRUE(host::load_native_program(board, packed_, error)) << error;
        EXPECT_TRUE(host::run_native(board).stopped_on_breakpoint);
        native = outcome(board);
    }
    Outcome emulated;
    {
        sim::Board board(config_);
        host::Emulator emu(board);
        const host::EmulationResult result = emu.run(packed_);
        EXPECT_EQ(result.stop.kind, host::StopKind::breakpoint) << result.stop.detail;
        emulated = outcome(board);
    }

    EXPECT_EQ(emulated.console, native.console);
    EXPECT_THAT(native.errors, IsEmpty());
    EXPECT_THAT(emulated.errors, IsEmpty());
    EXPECT_EQ(emulated.record, native.record);
    EXPECT_EQ(emulated.stored_sectors, native.stored_sectors);
    EXPECT_TRUE(emulated.window == native.window) << "the card contents differ";

    // The record: both images programmed, nothing else embedded.
    const std::vector<uint8_t> bld = read_bytes(FLASHKILN_SAMPLE_DIR "/bst1.bin");
    ASSERT_FALSE(bld.empty());
    const uint8_t* r = native.record.data();
    EXPECT_EQ(le32(r), kResultMagic);
    EXPECT_EQ(le32(r + 4), 0u) << "fail mask";
    for (int id = 0; id < kIds; id++) {
        const uint32_t word = le32(r + 8 + 4 * id);
        if (id == kBld)
            EXPECT_EQ(word, bld.size() + kHeaderBytes);
        else if (id == kBst)
            EXPECT_TRUE(word != 0 && word >> 24 == 0) << std::hex << word;
        else
            EXPECT_EQ(word, 0u) << id;
    }
    EXPECT_THAT(native.console, HasSubstr("bld code found in firmware!"));

    // bld at its partition's first sector: the bytes, 0xff up to whole
    // words, zeros to the end of the sector; the card holds nothing
    // outside the window.
    std::vector<uint8_t> want = bld;
    want.resize((bld.size() + 7) / 8 * 8, 0xff);
    want.resize((bld.size() + kSector - 1) / kSector * kSector, 0);
    const auto at = native.window.begin() + static_cast<std::ptrdiff_t>(kBldFirstSector) * kSector;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), at)) << "bld on the card";
    size_t nonzero = 0;
    for (uint32_t i = 0; i < kWindowSectors; i++) {
        const auto* s = native.window.data() + static_cast<size_t>(i) * kSector;
        nonzero += std::any_of(s, s + kSector, [](uint8_t b) { return b != 0; }) ? 1 : 0;
    }
    EXPECT_GT(nonzero, 0u);
    EXPECT_EQ(nonzero, native.stored_sectors);
}

// A card that keeps its data line busy after writing a sector of bld's
// second chunk (write_stuck_busy, from the board file): the run pays the
// driver's bounds once (the write's wait and the line reset), gives the
// card up, and fails the rest at once, so that it ends with its report and
// result record well within the board's hour of virtual time, where paying
// the bounds for every 16 KB chunk of a 4.5 MB dsp would not. Both runs
// agree.
TEST_F(SdBootRun, CardStuckBusyAfterAWriteEndsWithReportAndRecord)
{
    const std::string slot = std::to_string(kSlot);
    const std::string board_file = std::string("{\"boot\": \"sdmmc\", \"sd\": {\"cards\": [{\"slot\": ") + slot +
                                   (kSlot == 4 ? ", \"kind\": \"emmc\"" : ", \"kind\": \"sdhc\"") +
                                   ", \"capacity\": \"0x40000000\", \"faults\": "
                                   "[{\"kind\": \"write_stuck_busy\", \"sector\": 556}]}]}}";
    std::string error;
    const auto config = host::parse_board(board_file, ".", error);
    ASSERT_TRUE(config) << error;

    std::vector<host::PackImage> images(2);
    images[0].id = kBld;
    images[1].id = kDsp;
    for (host::PackImage& image : images) {
        const size_t len = image.id == kBld ? 200000 : 0x480000;
        std::vector<uint8_t> payload(len);
        for (size_t i = 0; i < len; i++)
            payload[i] = static_cast<uint8_t>(i * 13 + i / 509 + image.id);
        image.variants.push_back(std::move(payload));
        image.fields.ver_date = host::header_date(2026, 12, 18);
    }
    const auto packed = host::pack_program(read_bytes(FLASHKILN_SD_BOOT_PROGRAM), images, error);
    ASSERT_TRUE(packed) << error;

    Outcome native;
    sim::Picoseconds native_time = 0;
    {
        sim::Board board(*config);
        ASSERT_TRUE(host::load_native_program(board, packed->bytes, error)) << error;
        EXPECT_TRUE(host::run_native(board).stopped_on_breakpoint);
        native = outcome(board);
        native_time = board.clock.now();
    }
    Outcome emulated;
    sim::Picoseconds emulated_time = 0;
    {
        sim::Board board(*config);
        host::Emulator emu(board);
        const host::EmulationResult result = emu.run(packed->bytes);
        EXPECT_EQ(result.stop.kind, host::StopKind::breakpoint) << result.stop.detail;
        emulated = outcome(board);
        emulated_time = board.clock.now();
    }
    EXPECT_EQ(emulated.console, native.console);
    EXPECT_THAT(native.errors, IsEmpty());
    EXPECT_THAT(emulated.errors, IsEmpty());
    EXPECT_EQ(emulated.record, native.record);
    EXPECT_TRUE(emulated.window == native.window) << "the card contents differ";
    EXPECT_EQ(emulated.stored_sectors, native.stored_sectors);
    // The bounds paid once: 5 s for the write, 5 s for the line reset.
    for (const sim::Picoseconds t : {native_time, emulated_time}) {
        EXPECT_GT(t, 10 * sim::kSecond);
        EXPECT_LT(t, 60 * sim::kSecond);
    }

    // The report, and both images failed in the record: the table read
    // after each failure fails at once too.
    EXPECT_THAT(native.console, HasSubstr("sdmmc: the card keeps its data line busy, no further transfers\r\n"));
    EXPECT_THAT(native.console, HasSubstr("\r\n------ Report ------\r\nbld:\t*** FAILED! ***\r\n"
                                          "dsp:\t*** FAILED! ***\r\n"));
    EXPECT_THAT(native.console, HasSubstr("\t- Program Terminated -\r\n"));
    // Each image stops at its first failed chunk: bld's second, dsp's first.
    size_t failed_chunks = 0;
    for (size_t at = native.console.find(" ... failed in program"); at != std::string::npos;
         at = native.console.find(" ... failed in program", at + 1))
        failed_chunks++;
    EXPECT_EQ(failed_chunks, 2u);
    const uint8_t* r = native.record.data();
    EXPECT_EQ(le32(r), kResultMagic);
    EXPECT_EQ(le32(r + 8 + 4 * kBld), 0x07000000u | (200000u + kHeaderBytes));
    EXPECT_EQ(le32(r + 8 + 4 * kDsp), 0x07000000u | (0x480000u + kHeaderBytes));
    // bld's first chunk and the second up to the stuck sector are on the
    // card; nothing behind it.
    const std::vector<uint8_t>& bld = images[0].variants[0];
    const auto at = native.window.begin() + static_cast<std::ptrdiff_t>(kBldFirstSector) * kSector;
    EXPECT_TRUE(std::equal(bld.begin(), bld.begin() + 41 * kSector, at)) << "bld up to the stuck sector";
    EXPECT_EQ(native.stored_sectors, 41u);
}

}  // namespace
