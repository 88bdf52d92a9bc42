// The sector-media layout that sm_dev_init_flprog builds on a card, its
// variants by partition device, and its failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firmware/programmer/partition.h"
#include "sd_fixture.h"
#include "firmware/sdmmc/sdmmc.h"
#include "firmware/sdmmc/sm.h"

namespace {

using sim::SdCardKind;
using ::testing::IsEmpty;

// About 7.4 GiB. With every partition on the card, the last one ends exactly here: 15522816 + 1024
// = 15523840.
constexpr uint64_t kExampleSectors = 15523840;

struct Range {
    uint32_t start, count;
    bool operator==(const Range& o) const { return start == o.start && count == o.count; }
};
std::ostream& operator<<(std::ostream& os, const Range& r)
{
    return os << "{" << r.start << ", " << r.count << "}";
}

std::vector<Range> layout()
{
    std::vector<Range> out;
    for (int id = 0; id < PART_NUM; id++)
        out.push_back({G_smdev.part[id].start_sector, G_smdev.part[id].sector_count});
    return out;
}

void all_on_sector_media()
{
    for (uint32_t& dev : g_part_dev)
        dev = PART_DEV_SM;
}

// g_part_dev is global, so the constructor puts all partitions back on the card and undoes the
// switches of an earlier test. A test changes single entries after that and before it calls
// set-up.
class LayoutTest : public SdBoardTest {
protected:
    explicit LayoutTest(uint64_t sectors = kExampleSectors, SdCardKind kind = SdCardKind::sdhc, uint32_t slot = 3)
        : SdBoardTest(board_with({card_config(kind, slot, sectors * 512)}))
    {
        all_on_sector_media();
    }
};

// Partitions follow one another from sector 0, and an empty one takes the running start with count
// 0. Raw ends at 104964 + 12288 = 117252, which rounds up to 15 * 8192 = 122880 for stg. The last
// 1536 sectors go to prf and cal, leaving stg 15522304 - 122880 = 15399424. Id 16 is outside this
// chain and stays {0, 0}.
TEST_F(LayoutTest, EveryPartitionOnTheCard)
{
    ASSERT_EQ(sm_dev_init_flprog(3), 0) << console();
    const std::vector<Range> expected = {
        {0, 4},      {4, 512},        {516, 512},     {1028, 512},        {1540, 0},       {1540, 40960},   {42500, 0},
        {42500, 0},  {42500, 0},      {42500, 53248}, {95748, 9216},      {104964, 0},     {104964, 0},     {104964, 0},
        {104964, 0}, {104964, 12288}, {0, 0},         {122880, 15399424}, {15522304, 512}, {15522816, 1024}};
    EXPECT_EQ(layout(), expected);
    EXPECT_EQ(sm_is_init(), 1u);
    EXPECT_EQ(G_smdev.type, 3u);
    EXPECT_EQ(G_smdev.sector_size, 512u);
    EXPECT_EQ(G_smdev.total_sectors, kExampleSectors);
    EXPECT_EQ(sm_get_dev(), &G_smdev);
    EXPECT_THAT(console(), IsEmpty());
}

// The ranges up to raw move down by the 4 sectors of bst, but 104960 + 12288 = 117248 still rounds
// up to 122880, so stg does not move.
TEST_F(LayoutTest, WithoutBstThePartitionTableStartsTheCard)
{
    g_part_dev[PART_ID_BST] = PART_DEV_NAND;
    ASSERT_EQ(sm_dev_init_flprog(3), 0) << console();
    EXPECT_EQ((Range{G_smdev.part[0].start_sector, G_smdev.part[0].sector_count}), (Range{0, 0}));
    EXPECT_EQ((Range{G_smdev.part[1].start_sector, G_smdev.part[1].sector_count}), (Range{0, 512}));
    EXPECT_EQ((Range{G_smdev.part[2].start_sector, G_smdev.part[2].sector_count}), (Range{512, 512}));
    EXPECT_EQ((Range{G_smdev.part[15].start_sector, G_smdev.part[15].sector_count}), (Range{104960, 12288}));
    EXPECT_EQ((Range{G_smdev.part[17].start_sector, G_smdev.part[17].sector_count}), (Range{122880, 15399424}));
}

// The two are placed only as a pair; otherwise their 1536 sectors go to stg, which gets 15523840 -
// 122880 = 15400960.
TEST_F(LayoutTest, OnlyOneOfPrfAndCalGivesNeitherSectorsAndStgRunsToTheEnd)
{
    for (int off : {PART_ID_PRF, PART_ID_CAL}) {
        // Undoes the previous pass, which would otherwise leave both partitions off the card.
        all_on_sector_media();
        g_part_dev[off] = PART_DEV_NAND;
        ASSERT_EQ(sm_dev_init_flprog(3), 0) << console();
        EXPECT_EQ(G_smdev.part[PART_ID_PRF].sector_count, 0u) << off;
        EXPECT_EQ(G_smdev.part[PART_ID_CAL].sector_count, 0u) << off;
        EXPECT_EQ((Range{G_smdev.part[17].start_sector, G_smdev.part[17].sector_count}),
                  (Range{122880, kExampleSectors - 122880}))
            << off;
    }
}

TEST_F(LayoutTest, WithoutRawStgStartsAtTheNextFourMegabytes)
{
    g_part_dev[PART_ID_RAW] = PART_DEV_NAND;
    ASSERT_EQ(sm_dev_init_flprog(3), 0) << console();
    EXPECT_EQ(G_smdev.part[PART_ID_RAW].sector_count, 0u);
    EXPECT_EQ(G_smdev.part[PART_ID_STG].start_sector, 106496u);  // 104964 rounded up to 8192
}

// A negative type comes straight back as the result. The marker values in part[3] would be lost if
// set-up cleared the table first.
TEST_F(LayoutTest, NegativeTypeChangesNothing)
{
    G_smdev.part[3] = {11, 22};
    EXPECT_EQ(sm_dev_init_flprog(-1), -1);
    EXPECT_EQ(sm_dev_init_flprog(-7), -7);
    EXPECT_EQ(G_smdev.part[3].start_sector, 11u);
    EXPECT_TRUE(commands.empty());
    EXPECT_THAT(console(), IsEmpty());
}

// The refused type is still stored in G_smdev.type, so that field is no sign of a working layer;
// sm_is_init() is.
TEST_F(LayoutTest, OtherTypesFailWithTheLayersLine)
{
    for (int type : {0, 5, 12}) {
        EXPECT_EQ(sm_dev_init_flprog(type), -1);
        EXPECT_EQ(G_smdev.type, static_cast<uint32_t>(type));
        EXPECT_EQ(sm_is_init(), 0u);
    }
    EXPECT_EQ(console(), "Secotr-Media initial failure: 0\r\nSecotr-Media initial failure: 5\r\n"
                         "Secotr-Media initial failure: 12\r\n");
    EXPECT_TRUE(commands.empty());
}

// Cards that fail the layout after a working initialisation.
class SmallCardTest : public LayoutTest {
protected:
    // The fixed partitions and raw end at 117252; stg would start at 122880,
    // where prf begins.
    SmallCardTest() : LayoutTest(122880 + 1536, SdCardKind::emmc) {}
};

// The card's 124416 sectors exceed the 117252 + 1536 = 118788 that the fixed sizes need, so
// placing begins and fails at stg, whose room is 122880 - 122880 = 0. The table keeps the ranges
// placed before that.
TEST_F(SmallCardTest, NoRoomForStgFails)
{
    EXPECT_EQ(sm_dev_init_flprog(3), -1);
    EXPECT_THAT(console(), ::testing::EndsWith(" failed\r\nSecotr-Media initial failure: 3\r\n"));
    EXPECT_EQ(sm_is_init(), 0u);
    // What was laid out before the failure stays.
    EXPECT_EQ(G_smdev.total_sectors, 122880u + 1536u);
    EXPECT_EQ(G_smdev.part[PART_ID_PRI].sector_count, 40960u);
}

// Cards around the 1536 sectors that prf and cal take at the end, and one
// of a usual size. A card that cannot hold every partition of fixed size
// fails the set-up with nothing placed: no range may overlap another or
// run past the card's end.
struct CardSizeCase {
    const char* name;
    // Below 1536, total - 1536 would wrap around as an unsigned value; at 1536 it gives 0, the
    // front of the card.
    uint32_t sectors;
    bool fits;
};

// GoogleTest finds this through the argument's type and prints the case name instead of raw bytes.
void PrintTo(const CardSizeCase& c, std::ostream* os)
{
    *os << c.name;
}

// 1532 is the largest card below 1536 sectors whose CSD can state its size.
const CardSizeCase kCardSizes[] = {
    {"s1024", 1024, false}, {"s1532", 1532, false}, {"s1536", 1536, false}, {"emmc2g", 4194304, true}};

class CardSizeTest : public LayoutTest, public ::testing::WithParamInterface<CardSizeCase> {
protected:
    CardSizeTest() : LayoutTest(GetParam().sectors, SdCardKind::emmc) {}
};

// The small cards fall short of the 118788 sectors of fixed size, yet total_sectors is still set.
// On the largest card stg gets 4194304 - 1536 - 122880 = 4069888 sectors, and cal ends with the
// card.
TEST_P(CardSizeTest, TooSmallForTheFixedPartitionsPlacesNothing)
{
    const CardSizeCase& c = GetParam();
    const uint32_t total = c.sectors;
    EXPECT_EQ(sm_dev_init_flprog(3), c.fits ? 0 : -1) << console();
    EXPECT_EQ(G_smdev.total_sectors, total);
    EXPECT_EQ(sm_is_init(), c.fits ? 1u : 0u);
    if (!c.fits) {
        EXPECT_THAT(console(), ::testing::EndsWith(" failed\r\nSecotr-Media initial failure: 3\r\n"));
        EXPECT_EQ(layout(), std::vector<Range>(PART_NUM, Range{0, 0}));
        return;
    }
    EXPECT_THAT(console(), ::testing::Not(::testing::HasSubstr("Secotr-Media")));
    const std::vector<Range> got = layout();
    EXPECT_EQ(got[PART_ID_STG], (Range{122880, total - 1536 - 122880}));
    EXPECT_EQ(got[PART_ID_PRF], (Range{total - 1536, 512}));
    EXPECT_EQ(got[PART_ID_CAL], (Range{total - 1024, 1024}));
}

// These become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, CardSizeTest, ::testing::ValuesIn(kCardSizes),
                         [](const auto& info) { return std::string(info.param.name); });

class SlotElevenTest : public LayoutTest {
protected:
    SlotElevenTest() : LayoutTest(kExampleSectors, SdCardKind::sdhc, 11) {}
};

// The slot holds a card and the console shows no driver message, yet the size stays 0 and set-up
// fails with the layer's own line.
TEST_F(SlotElevenTest, TypeElevenHasNoSizeAndFails)
{
    EXPECT_EQ(sm_dev_init_flprog(11), -1);
    EXPECT_EQ(console(), "Secotr-Media initial failure: 11\r\n");
    EXPECT_EQ(G_smdev.total_sectors, 0u);
    EXPECT_EQ(sm_is_init(), 0u);
}

class NoCardLayoutTest : public SdBoardTest {
protected:
    NoCardLayoutTest() : SdBoardTest(board_with({})) {}
};

// Only the sign of the result is checked, but the order of the output is fixed: the driver's
// message, then the layer's.
TEST_F(NoCardLayoutTest, DriverFailureIsPassedUpAfterItsMessages)
{
    const int r = sm_dev_init_flprog(4);
    EXPECT_LT(r, 0);
    EXPECT_THAT(console(), ::testing::EndsWith("sdmmc init fail\r\nSecotr-Media initial failure: 4\r\n"));
    EXPECT_EQ(sm_is_init(), 0u);
}

// Valid ids are 0 to 19; both neighbours, -1 and 20, must give null rather than a pointer outside
// part[].
TEST(SmGetPartTest, IdsOutsideThePartitionsHaveNoRecord)
{
    EXPECT_EQ(sm_get_part(-1), nullptr);
    EXPECT_EQ(sm_get_part(20), nullptr);
    EXPECT_EQ(sm_get_part(0), &G_smdev.part[0]);
    EXPECT_EQ(sm_get_part(19), &G_smdev.part[19]);
}

}  // namespace
