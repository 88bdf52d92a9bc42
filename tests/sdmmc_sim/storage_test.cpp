// The card's sparse storage with its raw images, and what the board makes
// of card configs it cannot build.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sd_sim_fixture.h"

namespace sd_sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using StorageTest = SdSimTest;

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

std::vector<uint8_t> filled(uint8_t v)
{
    return std::vector<uint8_t>(512, v);
}

TEST_F(StorageTest, A32GigabyteCardCostsMemoryOnlyForWrittenSectors)
{
    sim::SdStorage s(32 * kGiB / 512);
    const uint64_t last = s.sectors() - 1;
    s.write(0, filled(1).data());
    s.write(last, filled(2).data());
    s.write(12345678, filled(3).data());
    EXPECT_EQ(s.stored_sectors(), 3u);
    EXPECT_LT(s.memory_bytes(), 4096u);
    std::vector<uint8_t> out(512);
    s.read(last, out.data());
    EXPECT_EQ(out, filled(2));
    s.read(last - 1, out.data());
    EXPECT_EQ(out, filled(0));
    // Zeros, written or erased, give the memory back.
    s.write(0, filled(0).data());
    s.erase(12345670, 100);
    EXPECT_EQ(s.stored_sectors(), 1u);
    s.erase(0, s.sectors());
    EXPECT_EQ(s.stored_sectors(), 0u);
}

TEST_F(StorageTest, ImagesRoundTripThroughStreamsAndSparseFiles)
{
    sim::SdStorage s(64);
    s.write(1, filled(0xa1).data());
    s.write(63, filled(0xb2).data());
    std::stringstream image;
    s.write_image(image);
    EXPECT_EQ(image.str().size(), 64u * 512);
    sim::SdStorage copy(64);
    std::string error;
    ASSERT_TRUE(copy.read_image(image, error)) << error;
    EXPECT_EQ(copy.stored_sectors(), 2u);
    std::vector<uint8_t> out(512);
    copy.read(63, out.data());
    EXPECT_EQ(out, filled(0xb2));

    const std::string path = ::testing::TempDir() + "sd_image_" + std::to_string(getpid()) + ".img";
    sim::SdStorage big(8 * kGiB / 512);
    big.write(7, filled(0x77).data());
    big.write(big.sectors() - 1, filled(0x99).data());
    ASSERT_TRUE(big.save_image(path, error)) << error;
    EXPECT_EQ(std::filesystem::file_size(path), 8 * kGiB);
    sim::SdStorage loaded(8 * kGiB / 512);
    // Loading reads the whole file; check the sectors through a short copy
    // of its head instead of 8 GB here.
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> head(16 * 512);
        in.read(head.data(), head.size());
        std::stringstream part(std::string(head.begin(), head.end()));
        ASSERT_TRUE(loaded.read_image(part, error)) << error;
    }
    loaded.read(7, out.data());
    EXPECT_EQ(out, filled(0x77));
    EXPECT_EQ(loaded.stored_sectors(), 1u);
    std::filesystem::remove(path);
}

TEST_F(StorageTest, ImagesThatDoNotFitAreRefusedWithAReason)
{
    sim::SdStorage s(2);
    std::string error;
    std::stringstream too_long(std::string(3 * 512, 'x'));
    EXPECT_FALSE(s.read_image(too_long, error));
    EXPECT_THAT(error, HasSubstr("larger than the card"));
    std::stringstream ragged(std::string(700, 'x'));
    error.clear();
    EXPECT_FALSE(s.read_image(ragged, error));
    EXPECT_THAT(error, HasSubstr("inside sector 1"));
    EXPECT_FALSE(s.load_image("/nonexistent/card.img", error));
}

TEST_F(StorageTest, TheBoardLoadsAConfiguredImageIntoTheCard)
{
    const std::string path = ::testing::TempDir() + "sd_start_" + std::to_string(getpid()) + ".img";
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> data(3 * 512, 0);
        data[2 * 512 + 5] = 0x42;
        out.write(data.data(), data.size());
    }
    sim::BoardConfig config = with_card(sim::SdCardKind::sdhc);
    config.sd.cards[0].initial_image = path;
    boot(config);
    EXPECT_EQ(stored(2)[5], 0x42);
    EXPECT_EQ(card().storage().stored_sectors(), 1u);
    std::filesystem::remove(path);
}

struct ConfigCase {
    sim::SdCardConfig card;
    const char* error;
    uint64_t capacity;  // of the card the board builds, 0: none
};

sim::SdCardConfig card_of(sim::SdCardKind kind, uint64_t capacity, uint32_t slot = 3,
                          std::vector<sim::SdFault> faults = {})
{
    sim::SdCardConfig c;
    c.kind = kind;
    c.capacity = capacity;
    c.slot = slot;
    c.faults = std::move(faults);
    return c;
}

TEST_F(StorageTest, CardConfigsTheBoardCannotBuildAreBoardErrors)
{
    const ConfigCase cases[] = {
        {card_of(sim::SdCardKind::sdhc, 0, 5), "slot 5 does not exist", 0},
        {card_of(sim::SdCardKind::sdhc, 8 * kGiB + 1000), "cannot state", 8 * kGiB},
        {card_of(sim::SdCardKind::sd_v1, 8 * kGiB), "cannot state", 4 * kGiB},
        {card_of(sim::SdCardKind::mmc, 100), "too small", 0},
        {card_of(sim::SdCardKind::emmc, 4 * kGiB + 512), "", 4 * kGiB + 512},
        {card_of(sim::SdCardKind::sdhc, 0, 3, {sim::SdFault::read_crc(16 * 1024 * 1024)}), "outside the card",
         8 * kGiB},
        {card_of(sim::SdCardKind::sdhc, 0, 3, {sim::SdFault::no_response(64)}), "no command 64", 8 * kGiB},
    };
    for (const ConfigCase& c : cases) {
        sim::BoardConfig config;
        config.sd.cards.push_back(c.card);
        boot(config);
        if (*c.error) {
            EXPECT_THAT(take_errors(), ElementsAre(HasSubstr(c.error)));
        }
        sim::SdCard* built = board().sdmmc.card(3);
        EXPECT_EQ(built ? built->capacity() : 0, c.capacity) << c.error;
    }
    sim::BoardConfig twice;
    twice.sd.cards = {card_of(sim::SdCardKind::sdhc, 0), card_of(sim::SdCardKind::sd_v1, 0)};
    boot(twice);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("two cards in slot 3")));
    EXPECT_EQ(card().kind(), sim::SdCardKind::sdhc);
}

}  // namespace
}  // namespace sd_sim
