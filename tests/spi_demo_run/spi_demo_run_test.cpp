// The SPI and console-input demo's target image under the emulator, compared
// with the same program run natively on an identical board: a loop-back plug
// on chip select 0, a serial flash on chip select 2 and console input queued
// at power-on. Console, device time, board errors and the data on the
// devices' side must agree byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/board.h"
#include "host/emulator.h"
#include "host/image_file.h"
#include "host/native_runner.h"
#include "sim/spi/spi_flash.h"
#include "sim/spi/spi_loopback.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// What the demo reads: a command line with a rub-out, a plain line after
// stray line ends, and an eight-byte block.
const std::string kInput = std::string("flash\bh kiln\r") + "\r\nword\r" + std::string("1234\x01\xff\0z", 8);

uint8_t pattern(size_t i)
{
    return static_cast<uint8_t>(i * 7 + 3);
}

// The demo's board. Devices first, so that the board goes before them.
struct DemoBoard {
    sim::SpiLoopback loop;
    sim::SpiFlash flash;
    sim::Board board;

    static sim::BoardConfig config()
    {
        sim::BoardConfig c;
        c.uart_input = kInput;
        return c;
    }
    DemoBoard() : board(config())
    {
        // The demo needs a few milliseconds; a demo stuck in a poll ends soon.
        board.time_limit = 200 * sim::kMillisecond;
        board.spi.attach(0, &loop);
        board.spi.attach(2, &flash);
        for (size_t i = 0; i < 0x100; i++)
            flash.contents[i] = pattern(i);  // 0x100 and up stay erased
    }
};

struct Outcome {
    std::string console;
    sim::Picoseconds duration = 0;
    std::vector<std::string> errors;
    std::vector<uint8_t> flash;
    std::vector<uint16_t> loop_frames;
    size_t input_left = 0;
};

Outcome outcome_of(const DemoBoard& d)
{
    return Outcome{d.board.uart.output(), d.board.clock.now(), d.board.errors(),
                   d.flash.contents,      d.loop.driven(),     d.board.uart.input_pending()};
}

std::string hex_bytes(const std::string& s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, " %02x", c);
        out += buf;
    }
    return out;
}

TEST(SpiDemoRunTest, EmulatedAndNativeRunsAgreeOnConsoleDeviceTimeAndDeviceData)
{
    const std::string image_path = FLASHKILN_SPI_DEMO_IMAGE;
    if (image_path.empty())
        GTEST_SKIP() << "this build has no ARM images (no arm-none-eabi-g++ when configured)";
    std::string error;
    const auto image = host::read_image_file(image_path, host::kMaxImageSize, error);
    ASSERT_TRUE(image.has_value()) << "the build should have made the SPI demo image: " << error;

    Outcome native;
    {
        DemoBoard d;
        EXPECT_TRUE(host::run_native(d.board).stopped_on_breakpoint);
        native = outcome_of(d);
    }
    Outcome emulated;
    {
        DemoBoard d;
        // The instructions kept off the clock: then the emulated run reaches
        // the devices exactly as the native one, to the picosecond.
        host::EmulatorOptions device_time_only{50'000'000};
        device_time_only.cpu_time = false;
        host::Emulator emu(d.board, device_time_only);
        const auto result = emu.run(*image);
        EXPECT_EQ(result.stop.kind, host::StopKind::breakpoint) << result.stop.detail;
        emulated = outcome_of(d);
    }

    EXPECT_EQ(emulated.console, native.console);
    EXPECT_EQ(emulated.duration, native.duration);
    EXPECT_EQ(emulated.flash, native.flash);
    EXPECT_EQ(emulated.loop_frames, native.loop_frames);
    EXPECT_EQ(emulated.input_left, native.input_left);
    EXPECT_THAT(native.errors, IsEmpty());
    EXPECT_THAT(emulated.errors, IsEmpty());

    // And what the runs did is right, so two equally broken runs cannot pass.
    const std::string& out = native.console;
    EXPECT_THAT(out, StartsWith("flashkiln spi demo\r\ncommand> flash\b \bh kiln\r\n"
                                "getcmd 10\r\nline [flash kiln]\r\n"
                                "getstr 4\r\nword [word]\r\n"
                                "getblock 8\r\nblock 31 32 33 34 01 ff 00 7a\r\n"
                                "poll 0\r\nread -1\r\nwait_escape 0\r\n"));
    EXPECT_THAT(out, HasSubstr("loopback ok:" + hex_bytes("flash kiln") + " 00 00\r\n"));
    std::string flash_read = "flash read ok:";
    for (size_t a = 0x20; a < 0x20 + 36; a += 2) {
        char buf[8];
        std::snprintf(buf, sizeof buf, " %02x%02x", pattern(a), pattern(a + 1));
        flash_read += buf;
    }
    EXPECT_THAT(out, HasSubstr(flash_read + "\r\n"));
    EXPECT_THAT(out, HasSubstr("flash program 0\r\nflash read back ok:" + hex_bytes("flash kiln") + " ff ff\r\n"));
    std::string sequential = "microwire sequential ok:";
    for (size_t a = 0x10; a < 0x16; a++)
        sequential += hex_bytes(std::string(1, static_cast<char>(pattern(a))));
    EXPECT_THAT(out, HasSubstr(sequential + "\r\n"));
    std::string scattered = "microwire ok:";
    for (size_t i = 0; i < 18; i++)
        scattered += hex_bytes(std::string(1, static_cast<char>(pattern((i * 5) & 0x3f))));
    EXPECT_THAT(out, HasSubstr(scattered + "\r\n"));
    EXPECT_THAT(out, EndsWith("microwire duplex -1\r\ncs 8 -1\r\nend of spi demo\r\n"));

    // The command line landed in the flash, and went through the plug.
    const std::string line = "flash kiln";
    EXPECT_EQ(std::string(native.flash.begin() + 0x100, native.flash.begin() + 0x100 + line.size()), line);
    EXPECT_EQ(native.flash[0x100 + line.size()], 0xff);
    EXPECT_EQ(std::vector<uint16_t>(native.loop_frames.begin(), native.loop_frames.begin() + 12),
              (std::vector<uint16_t>{'f', 'l', 'a', 's', 'h', ' ', 'k', 'i', 'l', 'n', 0, 0}));
    EXPECT_EQ(native.input_left, 0u);
}

}  // namespace
