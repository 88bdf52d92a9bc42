// The card's sparse storage with its raw images, and what the board makes
// of card configs it cannot build.
#include <fcntl.h>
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

// One sector of a single value. Passing filled(v).data() straight into a call works because the
// temporary lives until the call returns; keeping that pointer would not.
std::vector<uint8_t> filled(uint8_t v)
{
    return std::vector<uint8_t>(512, v);
}

TEST_F(StorageTest, A32GigabyteCardCostsMemoryOnlyForWrittenSectors)
{
    // The size is given in sectors: 32 GiB / 512 is 67108864.
    sim::SdStorage s(32 * kGiB / 512);
    const uint64_t last = s.sectors() - 1;
    s.write(0, filled(1).data());
    s.write(last, filled(2).data());
    s.write(12345678, filled(3).data());
    EXPECT_EQ(s.stored_sectors(), 3u);
    // Three sectors hold 1536 bytes of data, which leaves the rest of the 4096 for bookkeeping.
    EXPECT_LT(s.memory_bytes(), 4096u);
    std::vector<uint8_t> out(512);
    s.read(last, out.data());
    EXPECT_EQ(out, filled(2));
    s.read(last - 1, out.data());
    EXPECT_EQ(out, filled(0));
    // Zeros, written or erased, give the memory back.
    s.write(0, filled(0).data());
    // The range 12345670 to 12345769 takes in the written sector 12345678 and many that were never
    // stored. With sector 0 zeroed above, only the last sector remains.
    s.erase(12345670, 100);
    EXPECT_EQ(s.stored_sectors(), 1u);
    s.erase(0, s.sectors());
    EXPECT_EQ(s.stored_sectors(), 0u);
}

// An image file of size bytes, written by the test: the given sectors, each
// filled with its value, and holes everywhere else. False when the file
// system cannot hold a file of that size.
bool write_image_file(const std::string& path, uint64_t size, const std::vector<std::pair<uint64_t, uint8_t>>& sectors)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::error_code ec;
    // Growing the empty file makes it one large hole, so even a huge image takes little disk
    // space.
    std::filesystem::resize_file(path, size, ec);
    // Opening for both reading and writing keeps the length just set; opening for output alone
    // would truncate the file to nothing.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [n, v] : sectors) {
        const std::vector<uint8_t> bytes = filled(v);
        file.seekp(static_cast<std::streamoff>(n * 512));
        file.write(reinterpret_cast<const char*>(bytes.data()), 512);
    }
    // Both are needed: ec tells of a size the file system refused, and the stream's state of a
    // seek or write that failed on the way.
    return !ec && file.good();
}

std::string image_path(const std::string& name)
{
    // The process id keeps test runs that share the temporary directory from using each other's
    // files.
    return ::testing::TempDir() + "sd_" + name + "_" + std::to_string(getpid()) + ".img";
}

TEST_F(StorageTest, ImagesRoundTripThroughStreamsAndSparseFiles)
{
    sim::SdStorage s(64);
    s.write(1, filled(0xa1).data());
    s.write(63, filled(0xb2).data());
    std::stringstream image;
    // A stream cannot have holes, so the image is written in full: 64 * 512 bytes, with zeros for
    // the sectors not stored.
    s.write_image(image);
    const std::string bytes = image.str();
    ASSERT_EQ(bytes.size(), 64u * 512);
    EXPECT_EQ(bytes.substr(63 * 512), std::string(512, '\xb2'));
    EXPECT_EQ(bytes.substr(2 * 512, 512), std::string(512, '\0'));

    const std::string path = image_path("round_trip");
    // At 8 GiB the file must come out at its full length even though just two of its 16777216
    // sectors hold data.
    sim::SdStorage big(8 * kGiB / 512);
    big.write(7, filled(0x77).data());
    big.write(big.sectors() - 1, filled(0x99).data());
    std::string error;
    ASSERT_TRUE(big.save_image(path, error)) << error;
    EXPECT_EQ(std::filesystem::file_size(path), 8 * kGiB);
    sim::SdStorage loaded(8 * kGiB / 512);
    ASSERT_TRUE(loaded.load_image(path, error)) << error;
    std::filesystem::remove(path);
    // A count of two shows that the empty stretches were not stored as sectors of zeros.
    EXPECT_EQ(loaded.stored_sectors(), 2u);
    std::vector<uint8_t> out(512);
    loaded.read(7, out.data());
    EXPECT_EQ(out, filled(0x77));
    loaded.read(loaded.sectors() - 1, out.data());
    EXPECT_EQ(out, filled(0x99));
}

TEST_F(StorageTest, AnImageReplacesTheSectorsItCoversAndLeavesTheRest)
{
    sim::SdStorage s(64);
    // Sectors 1 and 2 lie inside the ten-sector image and must be replaced, while 40 lies beyond
    // its end and must survive.
    for (uint64_t n : {1, 2, 40})
        s.write(n, filled(0x10).data());
    // Sector 1 is a hole of the image, sector 2 zeros written out.
    const std::string path = image_path("cover");
    ASSERT_TRUE(write_image_file(path, 10 * 512, {{0, 0xc0}, {2, 0x00}, {9, 0xc9}}));
    std::string error;
    ASSERT_TRUE(s.load_image(path, error)) << error;
    std::filesystem::remove(path);
    const std::pair<uint64_t, uint8_t> expected[] = {{0, 0xc0}, {1, 0}, {2, 0}, {9, 0xc9}, {40, 0x10}};
    std::vector<uint8_t> out(512);
    for (const auto& [n, v] : expected) {
        s.read(n, out.data());
        EXPECT_EQ(out, filled(v)) << "sector " << n;
    }
    // Sectors 0, 9 and 40 are left; 1 and 2 became zeros, which take no storage.
    EXPECT_EQ(s.stored_sectors(), 3u);
}

TEST_F(StorageTest, TheLargestCardLoadsFromASparseImageWithEveryDataSectorInPlace)
{
    // 2 TB, the most an SDHC/SDXC card's CSD states; reading the file whole
    // would take most of an hour, so its holes must go unread.
    const uint64_t capacity = uint64_t(2) << 40;
    // 2^41 / 512 - 1 is 4294967295, the highest sector number that still fits in 32 bits.
    const uint64_t last = capacity / 512 - 1;
    // The sectors probe neighbours at the start, a short gap, a number that needs bit 31, and the
    // very end, where a slip in offset arithmetic would move or lose data.
    const std::vector<std::pair<uint64_t, uint8_t>> data = {
        {0, 0x01}, {1, 0x02}, {8, 0x03}, {uint64_t(1) << 31, 0x04}, {last - 9, 0x05}, {last, 0x06}};
    const std::string path = image_path("largest");
    if (!write_image_file(path, capacity, data)) {
        std::filesystem::remove(path);
        GTEST_SKIP() << "the temporary directory's file system holds no 2 TB sparse file";
    }
    {
        const int fd = open(path.c_str(), O_RDONLY);
        // On a file system without hole support SEEK_HOLE answers with the end of the file, so
        // only an offset below the capacity proves a real hole. Without one, loading would read
        // all 2 TB, and the test is skipped.
        const bool holes = fd >= 0 && lseek(fd, 0, SEEK_HOLE) < static_cast<off_t>(capacity);
        if (fd >= 0)
            close(fd);
        if (!holes) {
            std::filesystem::remove(path);
            GTEST_SKIP() << "the temporary directory's file system reports no holes";
        }
    }
    sim::BoardConfig config = with_card(sim::SdCardKind::sdhc, capacity);
    config.sd.cards[0].initial_image = path;
    boot(config);
    // boot() has loaded the image by now, so the file can go before the checks, and a failing
    // check leaves nothing behind.
    std::filesystem::remove(path);
    ASSERT_EQ(card().capacity(), capacity);
    // The storage keeps only sectors that are not all zeros: these six.
    EXPECT_EQ(card().storage().stored_sectors(), data.size());
    for (const auto& [n, v] : data)
        EXPECT_EQ(stored(n), filled(v)) << "sector " << n;
}

TEST_F(StorageTest, ImagesThatDoNotFitAreRefusedWithAReasonAndNothingLoaded)
{
    const std::string dir = ::testing::TempDir();
    // Each case is tried on a card of two sectors, 1024 bytes: 1536 bytes are too many, and 700
    // bytes end 188 bytes into sector 1. The last two cases have size 0, so the test neither
    // creates nor removes their paths.
    const struct {
        std::string path;
        uint64_t size;  // made at this size unless 0
        const char* error;
    } cases[] = {
        {image_path("too_long"), 3 * 512, "larger than the card (2 sectors)"},
        {image_path("ragged"), 700, "ends inside sector 1"},
        {dir, 0, "is not a regular file"},
        {"/nonexistent/card.img", 0, "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.size) {
            // Sector 0 gets data that is not zero, so a load that stopped halfway would show in
            // the count of stored sectors below.
            ASSERT_TRUE(write_image_file(c.path, c.size, {{0, 0x5a}}));
        }
        sim::SdStorage s(2);
        std::string error;
        EXPECT_FALSE(s.load_image(c.path, error));
        EXPECT_THAT(error, HasSubstr(c.error));
        EXPECT_EQ(s.stored_sectors(), 0u);
        if (c.size)
            std::filesystem::remove(c.path);
    }
}

TEST_F(StorageTest, TheBoardLoadsAConfiguredImageIntoTheCard)
{
    const std::string path = ::testing::TempDir() + "sd_start_" + std::to_string(getpid()) + ".img";
    {
        // The inner block closes the stream, which flushes the image to disk before boot() reads
        // it.
        std::ofstream out(path, std::ios::binary);
        std::vector<char> data(3 * 512, 0);
        // Byte 5 of sector 2. The two sectors before it are zeros, so one stored sector is
        // expected in the end.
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

// One configuration with part of the message it must raise; an empty text marks a configuration
// the board accepts.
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
    // A size the card's CSD cannot state is rounded down, so the card is still built: 8 GiB + 1000
    // becomes 8 GiB, and an SD 1.x card stops at 4 GiB. The eMMC keeps its odd sector because it
    // counts in sectors. A bad fault also leaves the card in place; sector 16 * 1024 * 1024 is the
    // first one past 8 GiB, and command numbers end at 63.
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
        // The pointer is null where no card was built, including the case that asked for slot 5,
        // and that counts as capacity 0.
        sim::SdCard* built = board().sdmmc.card(3);
        EXPECT_EQ(built ? built->capacity() : 0, c.capacity) << c.error;
    }
    // With two cards for one slot the first in the list stays and the second is reported.
    sim::BoardConfig twice;
    twice.sd.cards = {card_of(sim::SdCardKind::sdhc, 0), card_of(sim::SdCardKind::sd_v1, 0)};
    boot(twice);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("two cards in slot 3")));
    EXPECT_EQ(card().kind(), sim::SdCardKind::sdhc);
}

}  // namespace
}  // namespace sd_sim
