// The cache check of the emulated run over SD transfers: copies of the
// driver's single-sector write and read, run once with its cache
// maintenance and once without (tests/firmware_sd_demo/
// sd_broken_transfers_main.cpp). The transfers without it are caught, one
// board error per buffer line at fault, and those with it are not; every
// transfer still moves its bytes, since the emulator itself has no cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/board.h"
#include "host/emulator.h"
#include "host/image_file.h"
#include "sd_board.h"

namespace {

using host::Emulator;
using host::EmulatorOptions;
using host::StopKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint32_t kFirstSector = 122880;  // stg on a 1 GB card
constexpr uint32_t kWordOffset = 0x40;

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

TEST(SdCacheCheckTest, TransfersWithoutTheirCacheMaintenanceAreCaught)
{
    const std::string path = FLASHKILN_SD_BROKEN_TRANSFERS_IMAGE;
    if (path.empty())
        GTEST_SKIP() << "this build has no ARM test images (no cross compiler)";
    std::string error;
    const auto image = host::read_image_file(path, host::kMaxImageSize, error);
    ASSERT_TRUE(image) << "the build should have made the image: " << error;

    sim::Board board(sd_board());
    EmulatorOptions options{500'000'000};
    options.check_cache = true;
    Emulator emu(board, options);
    const auto result = emu.run(*image);
    ASSERT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;

    // The faults, each at the line of the word the CPU wrote or read.
    EXPECT_THAT(board.errors(),
                ElementsAre(HasSubstr("a DMA engine reads line 0xc1210040, which is dirty in the data cache "
                                      "(a clean is missing)"),
                            HasSubstr("the CPU reads 0xc1230040, which a DMA engine wrote while line 0xc1230040 "
                                      "was in the data cache (an invalidate is missing)")));

    // Every step went through: the card status of each transfer is 0, and
    // each read brings back what the write before it stored.
    const std::string console = board.uart.output();
    const char* const steps[] = {
        "sm_dev_init_flprog 0x00000000\r\n",
        "write with the clean 0x00000000\r\n",
        "write without the clean 0x00000000\r\n",
        "before 0x00000000\r\nread with the invalidate 0x00000000\r\nafter 0x600dc0de\r\n",
        "before 0x00000000\r\nread without the invalidate 0x00000000\r\nafter 0xbadcafe5\r\n",
        "end of sd broken transfers\r\n",
    };
    for (const char* step : steps)
        EXPECT_THAT(console, HasSubstr(step));

    // And the card holds each write's word in its own sector.
    const sim::SdCard* stored = board.sdmmc.card(3);
    ASSERT_NE(stored, nullptr);
    const struct {
        uint32_t sector;
        uint32_t word;
    } sectors[] = {{kFirstSector, 0x600dc0de}, {kFirstSector + 1, 0xbadcafe5}};
    for (const auto& s : sectors) {
        SCOPED_TRACE(s.sector);
        uint8_t bytes[512];
        stored->storage().read(s.sector, bytes);
        EXPECT_EQ(le32(bytes + kWordOffset), s.word);
    }
}

}  // namespace
