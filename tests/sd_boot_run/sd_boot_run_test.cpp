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
constexpr int kBst = 0, kBld = 2, kIds = 20;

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

}  // namespace
