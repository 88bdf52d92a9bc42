// The SD demo program's target image under the emulator, compared with the
// same program run natively on the same board: console and every sector of
// the card, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/board.h"
#include "demo_image.h"
#include "host/emulator.h"
#include "host/native_runner.h"
#include "sd_board.h"

namespace {

using host::Emulator;
using host::EmulatorOptions;
using host::StopKind;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The demo fills and sums a few megabytes; a runaway still ends fast.
const EmulatorOptions kSdDemoOptions{500'000'000};

struct RunOutcome {
    std::string console;
    std::vector<std::string> errors;
    std::vector<uint8_t> card_window;
    size_t stored_sectors = 0;
};

// Where the demo moves sectors: the start of stg (sector 122880) and the
// 2002 sectors behind it. Everything the card stores must lie there.
constexpr uint64_t kWindowFirst = 122880;
constexpr uint32_t kWindowSectors = 2048;

RunOutcome outcome(sim::Board& board)
{
    RunOutcome o{board.uart.output(), board.errors(), {}, 0};
    const sim::SdCard* card = board.sdmmc.card(3);
    if (card) {
        o.card_window.resize(static_cast<size_t>(kWindowSectors) * 512);
        for (uint32_t i = 0; i < kWindowSectors; i++)
            card->storage().read(kWindowFirst + i, o.card_window.data() + static_cast<size_t>(i) * 512);
        o.stored_sectors = card->storage().stored_sectors();
    }
    return o;
}

TEST(SdDemoRunTest, EmulatedAndNativeRunsLeaveTheSameConsoleAndCard)
{
    REQUIRE_DEMO_IMAGE(demo);

    RunOutcome native;
    {
        sim::Board board(sd_board());
        EXPECT_TRUE(host::run_native(board).stopped_on_breakpoint);
        native = outcome(board);
    }
    RunOutcome emulated;
    {
        sim::Board board(sd_board());
        Emulator emu(board, kSdDemoOptions);
        const auto result = emu.run(demo->bytes);
        EXPECT_EQ(result.stop.kind, StopKind::breakpoint) << result.stop.detail;
        emulated = outcome(board);
        // The emulated clock also ran for the instructions, at the 216 MHz
        // core clock, so the driver's timer waits took fewer polls; the
        // native clock counts the devices alone.
        EXPECT_EQ(board.clock.cpu_time(), result.instructions * 1000000000000ull / 216000000u);
    }

    EXPECT_EQ(emulated.console, native.console);
    EXPECT_THAT(native.errors, IsEmpty());
    EXPECT_THAT(emulated.errors, IsEmpty());
    EXPECT_EQ(emulated.stored_sectors, native.stored_sectors);
    EXPECT_TRUE(emulated.card_window == native.card_window) << "the card contents differ";

    // And what both did is right, so two equally broken runs cannot pass.
    EXPECT_THAT(native.console, StartsWith("flashkiln sd demo\r\nsm_dev_init_flprog 0\r\n"
                                           "sector_mode 1\r\n"));
    EXPECT_THAT(native.console, HasSubstr("clock 24000000\r\nis_mmc 0\r\ntotal_sectors 2097152\r\n"
                                          "bst 0 4\r\nptb 4 512\r\nbld 516 512\r\n"));
    EXPECT_THAT(native.console, HasSubstr("stg 122880 1972736\r\nprf 2095616 512\r\ncal 2096128 1024\r\n"));
    EXPECT_THAT(native.console, HasSubstr("write straddle 0\r\nread straddle 0\r\n"));
    EXPECT_THAT(native.console, HasSubstr("write run 0\r\nread tail 0\r\ntail same 1\r\n"));
    EXPECT_THAT(native.console, HasSubstr("sm write 1000 0\r\nsm read 1000 0\r\n"));
    EXPECT_THAT(native.console, HasSubstr("sm erase 0\r\nread erased 0\r\n"));
    EXPECT_THAT(native.console, HasSubstr("create_parameter 0\r\n"));
    EXPECT_THAT(native.console, EndsWith("end of sd demo\r\n"));
    // The demo wrote 3 + 1025 + 2 sectors, all in the window; the erase
    // zeroed 300 of them.
    EXPECT_EQ(native.stored_sectors, 3u + 1025u + 2u - 300u);
    size_t nonzero = 0;
    for (uint32_t i = 0; i < kWindowSectors; i++) {
        const auto* s = native.card_window.data() + static_cast<size_t>(i) * 512;
        nonzero += std::any_of(s, s + 512, [](uint8_t b) { return b != 0; }) ? 1 : 0;
    }
    EXPECT_EQ(nonzero, native.stored_sectors);
}

}  // namespace
