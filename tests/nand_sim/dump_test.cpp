// Raw dumps (each page's main bytes, then its spare) out of and into the
// model, the board config's NAND entries, and sparse storage.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nand_sim_fixture.h"

namespace nand_sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using DumpTest = NandSimTest;

TEST_F(DumpTest, DumpHoldsEveryPageMainThenSpareAndLoadsBackAsTheSameDevice)
{
    // A 16 MB part with 512-byte pages keeps the dump small.
    sim::BoardConfig config;
    config.nand.chip = "k9f2808";
    boot(config);
    // Size code 1 for 16 MB in bits 4 and up, and bit 8. 32768 pages need no third row cycle, and
    // 512-byte pages leave the page size bit clear.
    control = 0x00000110;
    const uint32_t raw = 528;
    // Kept outside the board's DRAM, since the comparison at the end happens after a second boot.
    std::vector<uint8_t> data(2 * 512);
    for (uint32_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i / 3);
    uint8_t* out = buffer(0, 2 * 512);
    std::memcpy(out, data.data(), data.size());
    ASSERT_EQ(page_program(page_address(7, 30, 512, 32), out, 2 * 512, true).dma_status, kDone);
    board().flash_io.mark_factory_bad(1000, 1);

    std::stringstream dump;
    board().flash_io.write_dump(dump);
    const std::string bytes = dump.str();
    ASSERT_EQ(bytes.size(), 1024u * 32 * raw);
    // Raw offset of the second page programmed: (7 * 32 + 31) * 528 = 134640. data[512] is 512 / 3
    // = 170, while the first page starts with 0, so mixed-up pages are noticed.
    const size_t at = size_t(7 * 32 + 31) * raw;
    EXPECT_EQ(static_cast<uint8_t>(bytes[at]), data[512]);
    EXPECT_EQ(static_cast<uint8_t>(bytes[at + 512 + 6]), chip().spare(7 * 32 + 31)[6]);
    // The factory marker of this 512-byte page part sits in spare byte 5, here on page 1 of block
    // 1000.
    EXPECT_EQ(static_cast<uint8_t>(bytes[size_t(1000 * 32 + 1) * raw + 512 + 5]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(bytes[size_t(7 * 32 + 29) * raw]), 0xff);

    const std::string path = ::testing::TempDir() + "nand_sim_dump.bin";
    {
        // The stream's scope ends before the boot, so the file is flushed and closed when it is
        // loaded.
        std::ofstream file(path, std::ios::binary);
        file << bytes;
    }
    config.nand.initial_dump = path;
    boot(config);
    std::remove(path.c_str());
    // Two programmed pages and the one carrying the factory marker.
    EXPECT_EQ(chip().stored_pages(), 3u);  // erased pages cost nothing
    EXPECT_EQ(chip().page(7 * 32 + 31), std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + raw));
    uint8_t* in = buffer(1, 2 * 512);
    EXPECT_EQ(page_read(page_address(7, 30, 512, 32), in, 2 * 512, true).dma_status, kDone);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 2 * 512), data);
}

TEST_F(DumpTest, ShortDumpsLeaveTheRestErasedAndBadOnesAreRefused)
{
    std::vector<char> page(2112, 0x00);
    std::string error;
    std::stringstream one(std::string(page.begin(), page.end()));
    EXPECT_TRUE(board().flash_io.read_dump(one, error)) << error;
    EXPECT_EQ(chip().stored_pages(), 1u);

    // 100 bytes end inside the first page of 2112, and read_dump must return false and give the
    // reason in error.
    std::stringstream partial(std::string(page.begin(), page.begin() + 100));
    EXPECT_FALSE(board().flash_io.read_dump(partial, error));
    EXPECT_THAT(error, HasSubstr("inside a page"));
}

// The bytes a dump file gives page n: its own copy of what the test wrote,
// no reader of the model's.
struct SparseDump {
    static constexpr uint32_t kRaw = 528;          // k9f2808: 512 + 16
    static constexpr uint32_t kPages = 32 * 1024;  // the whole 16 MB part
    static constexpr uint32_t kRunFirst = 5000;    // a run of data pages longer than one read
    static constexpr uint32_t kRunPages = 5000;
    static constexpr uint32_t kErasedPage = kRunFirst + 1234;
    // Page 7 covers file bytes 3696 to 4223, so its data starts 404 bytes into the page and runs
    // to its end.
    static constexpr uint32_t kTailOffset = 4100;  // page 7's tail: past the first 4 KB, which stays a hole

    static std::vector<uint8_t> page(uint32_t n)
    {
        std::vector<uint8_t> bytes(kRaw, 0x00);
        // Tested first because this page number, 6234, also falls in the run of 5000 to 9999; the
        // other order would fill it with data.
        if (n == kErasedPage)
            std::fill(bytes.begin(), bytes.end(), 0xff);
        else if ((n >= kRunFirst && n < kRunFirst + kRunPages) || n == kPages - 1)
            for (uint32_t i = 0; i < kRaw; ++i)
                bytes[i] = static_cast<uint8_t>(n * 7 + i / 5 + 1);
        else if (n == 7)
            for (uint32_t i = kTailOffset - 7 * kRaw; i < kRaw; ++i)
                bytes[i] = static_cast<uint8_t>(i);
        return bytes;
    }

    // The file at its full size, data written only where page() has it.
    static void write(const std::string& path)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Writes the bytes from index from on, at the matching place in the file. Ranges skipped
        // by the seek are never written and read back as zeros.
        const auto put = [&](uint64_t at, const std::vector<uint8_t>& bytes, size_t from) {
            out.seekp(static_cast<std::streamoff>(at + from));
            out.write(reinterpret_cast<const char*>(bytes.data() + from), std::streamsize(bytes.size() - from));
        };
        put(7 * kRaw, page(7), kTailOffset - 7 * kRaw);
        for (uint32_t n = kRunFirst; n < kRunFirst + kRunPages; ++n)
            put(uint64_t(n) * kRaw, page(n), 0);
        // Writing the last page also stretches the file to 32768 * 528 bytes. Without it the file
        // would end after the run, and the pages beyond would load as erased instead of zero.
        put(uint64_t(kPages - 1) * kRaw, page(kPages - 1), 0);
    }
};

TEST_F(DumpTest, ASparseDumpFileGivesEveryPageItsBytesHolesAsZeroPagesErasedOnesUnstored)
{
    // The process id keeps test processes running at the same time from sharing a file.
    const std::string path = ::testing::TempDir() + "nand_sim_sparse_" + std::to_string(getpid()) + ".nand";
    SparseDump::write(path);
    ASSERT_EQ(std::filesystem::file_size(path), uint64_t(SparseDump::kPages) * SparseDump::kRaw);
    sim::BoardConfig config;
    config.nand.chip = "k9f2808";
    config.nand.initial_dump = path;
    boot(config);
    std::filesystem::remove(path);
    // Zeros are data to a NAND: only the erased page costs nothing.
    EXPECT_EQ(chip().stored_pages(), SparseDump::kPages - 1);
    EXPECT_TRUE(chip().is_erased(SparseDump::kErasedPage));
    uint32_t differing = 0;
    // differing++ runs only on a mismatch, so it counts them all while just the first five are
    // printed.
    for (uint32_t n = 0; n < SparseDump::kPages; ++n)
        if (chip().page(n) != SparseDump::page(n) && differing++ < 5)
            ADD_FAILURE() << "page " << n;
    EXPECT_EQ(differing, 0u);
}

TEST_F(DumpTest, DumpFilesThatDoNotFitAreRefusedWithNothingLoaded)
{
    const std::string dir = ::testing::TempDir() + "nand_sim_refused_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const uint64_t device = 32ull * 1024 * 528;  // k9f2808
    const struct {
        std::string path;
        uint64_t size;  // made at this size (sparse) unless 0
        const char* error;
    } cases[] = {
        {dir + "/ragged.nand", 3 * 528 + 100, "ends inside a page"},
        {dir + "/long.nand", device + 528, "larger than the device"},
        {dir, 0, "is not a regular file"},
        {"/nonexistent/dump.bin", 0, "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Size 0 marks paths that are used as they are: the directory itself and a file that does
        // not exist.
        if (c.size) {
            // resize_file needs an existing file, and the temporary stream has closed it by the
            // end of this statement.
            std::ofstream(c.path, std::ios::binary).put('\x01');
            std::filesystem::resize_file(c.path, c.size);
        }
        sim::BoardConfig config;
        config.nand.chip = "k9f2808";
        config.nand.initial_dump = c.path;
        boot(config);
        EXPECT_THAT(take_errors(), ElementsAre(HasSubstr(c.error)));
        // The ragged file starts with three whole pages, yet not even those may be kept.
        EXPECT_EQ(chip().stored_pages(), 0u);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(DumpTest, ConfigPicksThePartByNameOrIdAndTheChipCount)
{
    struct Case {
        const char* chip;
        uint32_t count;
        const char* part;
        unsigned chips;
        uint32_t blocks;
    };
    // A count of 0 takes the part's own number of chips, two for k9wag08, while 3 overrides it for
    // k9nbg08. The ID selects the one-chip k9k8g08.
    const Case cases[] = {
        {"", 0, "hy27u1g8f2b", 1, 1024},
        {"k9wag08", 0, "k9wag08", 2, 16384},
        {"0xecd35195", 0, "k9k8g08", 1, 8192},
        {"k9nbg08", 3, "k9nbg08", 3, 3 * 8192},
        {"hy27us08121b", 0, "hy27us08121b", 1, 4096},
    };
    for (const Case& c : cases) {
        sim::BoardConfig config;
        config.nand.chip = c.chip;
        config.nand.chip_count = c.count;
        boot(config);
        EXPECT_EQ(board().flash_io.part().name, c.part) << c.chip;
        EXPECT_EQ(board().flash_io.chip_count(), c.chips) << c.chip;
        EXPECT_EQ(board().flash_io.blocks(), c.blocks) << c.chip;
    }
    sim::BoardConfig config;
    config.nand.chip = "no-such-part";
    // An unknown name is reported, and the board still comes up with the default part.
    boot(config);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("unknown chip")));
    EXPECT_EQ(board().flash_io.part().name, "hy27u1g8f2b");
    config.nand.chip = "k9wag08";
    config.nand.chip_count = 3;
    boot(config);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("at most 2 chips")));
}

TEST_F(DumpTest, AFourGigabyteDeviceCostsOnlyTheBlocksWritten)
{
    sim::BoardConfig config;
    config.nand.chip = "k9nbg08";
    boot(config);
    control = kControl2k1g;
    uint8_t* out = buffer(0, 64 * 2048, 0x12);
    // Block 8000 is below 8192, so all three lie on chip 0 and need no extra chip enable routed.
    // 192 pages of 2112 bytes are 405504 bytes, well under the 1 MB allowed below.
    for (uint32_t block : {0u, 100u, 8000u})
        ASSERT_EQ(page_program(page_address(block, 0), out, 64 * 2048, true).dma_status, kDone);
    EXPECT_EQ(board().flash_io.device_bytes(), 4ull << 30);
    EXPECT_LT(board().flash_io.memory_bytes(), 1u << 20);
}

}  // namespace
}  // namespace nand_sim
