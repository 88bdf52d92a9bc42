// A short fuzz loop over the emulator: random images and mutants of the
// demo image, each under a small instruction budget and wall-clock limit.
// Whatever an image does, the run ends in a reported stop, within its
// budget, with bounded board errors and the host program's memory intact.
// Seeded, so a failure reproduces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "sim/board.h"
#include "demo_image.h"
#include "host/emulator.h"

namespace {

using host::Emulator;
using host::EmulatorOptions;
using host::StopKind;

// Host memory that no image may reach; its address is planted in the
// images as a likely DMA or store target.
alignas(32) uint8_t g_canary[2048];

std::vector<uint8_t> random_image(std::mt19937& rng)
{
    std::uniform_int_distribution<size_t> size(1, 2048);
    std::vector<uint8_t> image(size(rng));
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(rng());
    // Now and then the canary's address, so that a DMA or store aimed at
    // the host is among the cases.
    const uint32_t canary = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_canary));
    for (size_t at = 0; at + 4 <= image.size(); at += 64)
        std::memcpy(&image[at], &canary, 4);
    return image;
}

std::vector<uint8_t> mutant(const std::vector<uint8_t>& demo, std::mt19937& rng)
{
    std::vector<uint8_t> image = demo;
    if (rng() % 2) {
        image.resize(std::uniform_int_distribution<size_t>(1, demo.size() - 1)(rng));
    } else {
        std::uniform_int_distribution<size_t> at(0, demo.size() - 1);
        for (int flips = 1 + static_cast<int>(rng() % 8); flips > 0; --flips)
            image[at(rng)] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    return image;
}

TEST(EmulatorFuzzTest, RandomAndMutatedImagesEndInAReportedStop)
{
    std::string why;
    const DemoImage* demo = demo_image(why);
    std::memset(g_canary, 0xc3, sizeof g_canary);
    std::mt19937 rng(0x5eed2026);
    EmulatorOptions limits;
    limits.instruction_budget = 2'000'000;
    limits.wall_clock_limit = std::chrono::seconds(5);

    constexpr int kImages = 160;
    int breakpoints = 0;
    for (int i = 0; i < kImages; ++i) {
        const std::vector<uint8_t> image = demo && i % 2 ? mutant(demo->bytes, rng) : random_image(rng);
        SCOPED_TRACE("image " + std::to_string(i) + " of " + std::to_string(image.size()) + " bytes");
        sim::Board board;
        Emulator emu(board, limits);
        const auto result = emu.run(image);
        EXPECT_NE(result.stop.kind, StopKind::not_started);
        EXPECT_FALSE(result.stop.detail.empty());
        EXPECT_LE(result.instructions, limits.instruction_budget);
        EXPECT_LE(board.errors().size(), sim::Bus::kKeptErrors);
        EXPECT_LE(board.bus.error_count(), sim::Bus::kErrorLimit);
        breakpoints += result.stop.kind == StopKind::breakpoint;
    }
    EXPECT_TRUE(std::all_of(std::begin(g_canary), std::end(g_canary), [](uint8_t b) { return b == 0xc3; }));
    // Most images fail; the loop is only worth its time if some run far.
    RecordProperty("breakpoints", breakpoints);
}

}  // namespace
