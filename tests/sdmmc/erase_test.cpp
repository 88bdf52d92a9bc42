// The card erase: command pairs of both card families, data addresses in
// byte and block addressing, and ranges beyond the card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sd_fixture.h"
#include "firmware/sdmmc/sdmmc.h"

namespace {

using sim::SdCardKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct EraseCase {
    const char* name;
    SdCardKind kind;
    uint32_t start;
    uint32_t count;
    uint32_t first_index;
    uint32_t first_arg;
    uint32_t last_arg;
    // The card's busy after CMD38 is over when the command completes: its
    // end is already reported when the erase starts waiting for it.
    bool busy_ends_at_once = false;
};

const EraseCase kEraseCases[] = {
    {"sd_byte_mode", SdCardKind::sd_v2, 0, 10, 32, 0, 9 * 512},
    {"sdhc_block_mode", SdCardKind::sdhc, 4096, 100, 32, 4096, 4195},
    {"mmc_byte_mode", SdCardKind::mmc, 8, 2, 35, 8 * 512, 9 * 512},
    {"emmc_block_mode", SdCardKind::emmc, 1000, 1, 35, 1000, 1000},
    {"sdhc_busy_ends_at_once", SdCardKind::sdhc, 4096, 100, 32, 4096, 4195, true},
    {"mmc_busy_ends_at_once", SdCardKind::mmc, 8, 2, 35, 8 * 512, 9 * 512, true},
};

void PrintTo(const EraseCase& c, std::ostream* os)
{
    *os << c.name;
}

sim::SdCardConfig erase_card(const EraseCase& c)
{
    sim::SdCardConfig card = card_config(c.kind, 3);
    card.erase_busy_ends_at_once = c.busy_ends_at_once;
    return card;
}

class EraseTest : public SdBoardTest, public ::testing::WithParamInterface<EraseCase> {
protected:
    EraseTest() : SdBoardTest(board_with({erase_card(GetParam())})) {}
};

TEST_P(EraseTest, RangeIsMarkedAndErased)
{
    const EraseCase& c = GetParam();
    ASSERT_EQ(sdmmc_init(3, 0), 0) << console();
    const auto data = pattern((c.count + 2) * 512, 8);
    store(3, c.start - (c.start > 0 ? 1 : 0), data);  // one sector before and after too
    commands.clear();
    const size_t mark = console().size();

    ASSERT_EQ(sdmmc_erase_sector(c.start, c.count), 0) << console();

    std::vector<std::pair<uint16_t, uint32_t>> sent;
    for (const SdCommand& cmd : commands)
        sent.emplace_back(cmd.cmd, cmd.arg);
    const uint16_t first = static_cast<uint16_t>(c.first_index << 8 | 0x1a);
    const uint16_t last = static_cast<uint16_t>((c.first_index + 1) << 8 | 0x1a);
    EXPECT_THAT(sent, ElementsAre(std::make_pair(first, c.first_arg), std::make_pair(last, c.last_arg),
                                  std::make_pair(uint16_t{0x261b}, 0u)));
    // The card erased exactly the range.
    const auto now = stored(3, c.start, c.count);
    EXPECT_EQ(now, std::vector<uint8_t>(c.count * 512, 0));
    // and nothing around it.
    const uint32_t before = c.start - (c.start > 0 ? 1 : 0);
    const size_t after = (c.start + c.count - before) * 512;
    EXPECT_EQ(stored(3, c.start + c.count, 1), std::vector<uint8_t>(data.begin() + after, data.begin() + after + 512));
    if (c.start > 0) {
        EXPECT_EQ(stored(3, before, 1), std::vector<uint8_t>(data.begin(), data.begin() + 512));
    }
    EXPECT_THAT(console().substr(mark), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cards, EraseTest, ::testing::ValuesIn(kEraseCases),
                         [](const auto& info) { return std::string(info.param.name); });

class EraseRangeTest : public SdBoardTest {
protected:
    EraseRangeTest() : SdBoardTest(board_with({card_config(SdCardKind::sdhc, 3, 1ull << 30)})) {}
};

TEST_F(EraseRangeTest, RangeBeyondTheCardIsRefusedBeforeAnyCommand)
{
    ASSERT_EQ(sdmmc_init(3, 0), 0) << console();
    commands.clear();
    ASSERT_THAT(console(), IsEmpty());
    const uint32_t sectors = sdmmc_get_total_sectors();
    struct {
        uint32_t start, count;
    } const refused[] = {{sectors - 1, 2},
                         {sectors, 1},
                         {0, sectors + 1},
                         // start + count wraps in 32 bits: still beyond the card.
                         {0xffffff00u, 0x200u}};
    for (const auto& r : refused) {
        EXPECT_EQ(sdmmc_erase_sector(r.start, r.count), -1) << r.start << " " << r.count;
    }
    EXPECT_THAT(commands, IsEmpty());
    std::string expected;
    for (int i = 0; i < 4; i++)
        expected += "sdmmc_erase_sector() wrong argument";
    EXPECT_EQ(console(), expected);
    // The last sector itself is within the card.
    EXPECT_EQ(sdmmc_erase_sector(sectors - 1, 1), 0) << console();
}

}  // namespace
