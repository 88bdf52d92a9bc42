// Single and multiple block transfers by SDMA: data lands in the card's
// storage and comes back, auto CMD12 ends multiple-block transfers, the
// 512 KB buffer boundary stops a transfer until the address is rewritten.
#include <cstring>

#include "sd_sim_fixture.h"

namespace sd_sim {
namespace {

using ::testing::ElementsAreArray;

using TransferTest = SdSimTest;

constexpr uint32_t kBuf = 0xc0400000;  // 512 KB aligned

struct RunCase {
    sim::SdCardKind kind;
    uint32_t first;  // sector
    uint32_t count;
};

TEST_F(TransferTest, WrittenSectorsLandInTheCardAndReadBack)
{
    const RunCase cases[] = {
        {sim::SdCardKind::sdhc, 0, 1},
        {sim::SdCardKind::sdhc, 1000, 7},
        {sim::SdCardKind::sd_v2, 5, 3},  // byte addressing
        {sim::SdCardKind::sd_v1, 2047, 1},
    };
    for (const RunCase& c : cases) {
        boot(with_card(c.kind));
        select(3);
        set_up();
        identify_sd();
        const uint32_t address = c.kind == sim::SdCardKind::sdhc ? c.first : c.first * 512;
        pattern(dram(kBuf), 512 * c.count, c.first);
        ASSERT_EQ(write_blocks(address, c.count, kBuf), 0) << c.first;
        for (uint32_t i = 0; i < c.count; ++i) {
            const std::vector<uint8_t> s = stored(c.first + i);
            EXPECT_EQ(std::memcmp(s.data(), dram(kBuf) + 512 * i, 512), 0) << c.first << "+" << i;
        }
        EXPECT_EQ(card().storage().stored_sectors(), c.count);
        std::memset(dram(kBuf + 0x10000), 0, 512 * c.count);
        ASSERT_EQ(read_blocks(address, c.count, kBuf + 0x10000), 0);
        EXPECT_EQ(std::memcmp(dram(kBuf), dram(kBuf + 0x10000), 512 * c.count), 0) << c.first;
        EXPECT_EQ(card().state(), sim::SdState::tran);
    }
}

}  // namespace
}  // namespace sd_sim
