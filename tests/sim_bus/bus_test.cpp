// The bus's address decoding with the region it remembers for recent
// pages: changes of the map are followed at once, pages that share a memory
// slot still reach their own blocks, and of two overlapping regions the
// first mapped keeps answering.
#include <gtest/gtest.h>

#include "sim/board.h"

namespace {

// A block that answers every read with its own tag.
struct Tagged : sim::Device {
    explicit Tagged(uint32_t t) : tag(t) {}
    uint32_t read(uint32_t offset, unsigned) override { return tag + offset; }
    void write(uint32_t, uint32_t, unsigned) override {}
    uint32_t tag;
};

constexpr uint32_t kBase = 0x50000000;

TEST(BusDecode, ReadsFollowTheMapAsItChanges)
{
    sim::Board board;
    Tagged a{0xa0000}, b{0xb0000}, c{0xc0000};
    // Pages 16 x 4 KB apart share the bus's memory slot.
    const uint32_t far = kBase + 16 * 0x1000;
    board.bus.map(kBase, 0x1000, a, "a");
    board.bus.map(far, 0x1000, c, "c");
    struct Step {
        uint32_t address;
        uint32_t want;
    };
    for (const Step& s : {Step{kBase + 8, 0xa0008}, Step{far + 4, 0xc0004}, Step{kBase + 8, 0xa0008},
                          Step{far + 0xffc, 0xc0ffc}, Step{kBase + 0x1000 + 16 * 0x1000, 0}})
        EXPECT_EQ(board.bus.read(s.address, 4), s.want) << std::hex << s.address;
    EXPECT_EQ(board.errors().size(), 1u);  // the last read: nothing there

    board.bus.unmap(kBase);
    EXPECT_EQ(board.bus.read(kBase + 8, 4), 0u);  // gone, even right after a hit
    EXPECT_EQ(board.errors().size(), 2u);
    board.bus.map(kBase, 0x1000, b, "b");
    EXPECT_EQ(board.bus.read(kBase + 8, 4), 0xb0008u);
    EXPECT_EQ(board.bus.read(far + 8, 4), 0xc0008u);
}

TEST(BusDecode, OfOverlappingRegionsTheFirstMappedAnswers)
{
    sim::Board board;
    Tagged a{0xa0000}, b{0xb0000};
    // b reaches past a's end within the same page.
    board.bus.map(kBase, 0x800, a, "a");
    board.bus.map(kBase + 0x7fc, 0xc, b, "b over a's last word");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(board.bus.read(kBase + 0x804, 4), 0xb0008u);  // b alone
        EXPECT_EQ(board.bus.read(kBase + 0x7fc, 4), 0xa07fcu);  // both: a was first
    }
    board.bus.unmap(kBase);
    EXPECT_EQ(board.bus.read(kBase + 0x7fc, 4), 0xb0000u);
    EXPECT_TRUE(board.errors().empty());
}

}  // namespace
