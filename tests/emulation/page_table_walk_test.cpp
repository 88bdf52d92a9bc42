// The page-table walker on tables laid out by hand in a sparse memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "demo_image.h"
#include "host/page_table_walk.h"

namespace {

using host::CoarseTable;
using host::Granule;
using host::PageTableWalk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint32_t kTable = 0xc0110000;   // first level
constexpr uint32_t kCoarse = 0xc0114000;  // one coarse table

// Guest memory of the tables: words not set read as 0 inside the tables
// and as unreadable elsewhere.
class Tables {
public:
    void first(uint32_t megabyte, uint32_t desc) { words_[kTable + megabyte * 4] = desc; }
    void page(uint32_t index, uint32_t desc) { words_[kCoarse + index * 4] = desc; }
    PageTableWalk walk(uint32_t ttbr0 = kTable) const
    {
        return host::walk_page_tables(ttbr0, [this](uint32_t a) -> std::optional<uint32_t> {
            const bool in_tables = (a >= kTable && a < kTable + 0x4000) || (a >= kCoarse && a < kCoarse + 0x400);
            if (!in_tables)
                return std::nullopt;
            auto it = words_.find(a);
            return it == words_.end() ? 0 : it->second;
        });
    }

private:
    std::map<uint32_t, uint32_t> words_;
};

TEST(PageTableWalkTest, MergesAdjacentEntriesOnlyWhenKindAttributesAndPhysicalAddressesContinue)
{
    Tables t;
    t.first(0x600, 0x60000c02);
    t.first(0x601, 0x60100c02);  // continues the one before
    t.first(0x602, 0x60300c02);  // physical gap
    t.first(0x603, 0x60400c0e);  // other attributes
    t.first(0x604, 0x60500c0e | (3u << 5));  // other domain
    t.first(0xfff, kCoarse | 1 | (2u << 5));
    t.page(0xe0, 0xfffe0ff2);
    t.page(0xe1, 0xfffe1ff2);
    t.page(0xf0, 0xc000000e);

    const PageTableWalk w = t.walk(kTable | 0x1b);  // the walk attributes in the low bits are no address
    EXPECT_THAT(w.problems, IsEmpty());
    EXPECT_THAT(w.regions, ElementsAre(region(0x60000000, 0x200000, 0x60000000, Granule::section, 0xc02),
                                       region(0x60200000, 0x100000, 0x60300000, Granule::section, 0xc02),
                                       region(0x60300000, 0x100000, 0x60400000, Granule::section, 0xc0e),
                                       region(0x60400000, 0x100000, 0x60500000, Granule::section, 0xc6e, 3),
                                       region(0xfffe0000, 0x2000, 0xfffe0000, Granule::small_page, 0xff2, 2),
                                       region(0xffff0000, 0x1000, 0xc0000000, Granule::small_page, 0x00e, 2)));
    EXPECT_THAT(w.coarse_tables, ElementsAre(CoarseTable{0xfff00000, kCoarse, 2}));
    EXPECT_TRUE(w.regions[2].cacheable());
    EXPECT_FALSE(w.regions[0].bufferable());
}

TEST(PageTableWalkTest, DescriptorsItDoesNotDecodeAreProblemsNotGuesses)
{
    Tables t;
    t.first(0x000, 0x00000400);             // fault entry with stray bits
    t.first(0x100, 0x10040002);             // supersection
    t.first(0x200, 0x20000003);             // fine table
    t.first(0xfff, kCoarse | 1);
    t.page(0x00, 0xfff00001);               // large page
    t.page(0x01, 0xfff01003);               // extended small page
    const PageTableWalk w = t.walk();
    EXPECT_THAT(w.regions, IsEmpty());
    ASSERT_EQ(w.problems.size(), 5u);
    EXPECT_THAT(w.problems[0], HasSubstr("fault entry for 0x00000000 holds 0x00000400"));
    EXPECT_THAT(w.problems[1], HasSubstr("supersection"));
    EXPECT_THAT(w.problems[2], HasSubstr("fine page table"));
    EXPECT_THAT(w.problems[3], HasSubstr("large page at 0xfff00000"));
    EXPECT_THAT(w.problems[4], HasSubstr("extended small page at 0xfff01000"));
}

TEST(PageTableWalkTest, UnreadableTablesEndTheWalkWithAProblem)
{
    Tables t;
    t.first(0xc00, 0xc0000c0e);
    t.first(0xd00, 0x00100001);  // coarse table outside readable memory
    const PageTableWalk w = t.walk();
    EXPECT_THAT(w.regions, ElementsAre(region(0xc0000000, 0x100000, 0xc0000000, Granule::section, 0xc0e)));
    ASSERT_EQ(w.problems.size(), 1u);
    EXPECT_THAT(w.problems[0], HasSubstr("coarse entry for 0xd0000000 at 0x00100000 is not readable"));

    EXPECT_THAT(t.walk(0x00000000).problems, ElementsAre(HasSubstr("is not readable")));
}

TEST(PageTableWalkTest, TablesDescribingAMillionPiecesAreListedUpToABound)
{
    // Every megabyte through one coarse table whose pages alternate their
    // attributes: a million regions that do not merge.
    const auto pages = host::walk_page_tables(kTable, [](uint32_t a) -> std::optional<uint32_t> {
        if (a >= kTable && a < kTable + 0x4000)
            return kCoarse | 1;
        const uint32_t j = (a - kCoarse) / 4;
        return (j << 12) | 2 | ((j & 1) ? 0xc : 0);
    });
    EXPECT_EQ(pages.regions.size(), 65536u);
    EXPECT_THAT(pages.problems, ElementsAre("983040 more regions are not listed"));

    // Every entry a supersection: a problem each.
    const auto super = host::walk_page_tables(kTable, [](uint32_t) -> std::optional<uint32_t> { return 0x00040002; });
    ASSERT_EQ(super.problems.size(), 65u);
    EXPECT_THAT(super.problems[0], HasSubstr("supersection at 0x00000000"));
    EXPECT_EQ(super.problems[64], "4032 more problems are not listed");
}

}  // namespace
