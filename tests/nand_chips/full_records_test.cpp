// The seven parts whose every word is known are carried word for word.
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "firmware/nand/nand_db.h"

namespace {

// Pins seven parts' records to literal arrays of 51 words each and compares them with the
// firmware's table in two ways. One test flattens each live entry through words_of and checks it
// by position; the other reads chosen members by name. A deliberate change to one of these records
// has to be made in the array here as well.
struct FullRecord {
    const char* record;
    const nand_db_entry* entry;
    // Index i holds word i + 1: control is word 3 at index 2, and the 23 timing_ns slots fill
    // indexes 28 to 50.
    std::array<uint32_t, 51> words;  // words 1..51
};

const FullRecord kFull[] = {
    {"hy27us08121b", &hy27us08121b,
     {1, 1, 0x1200130, 0xad, 0x76, 0x0, 0x0, 512, 16, 528, 32, 2048, 1024, 4096, 2, 4096, 4, 2, 0x800, 1, 1, 3, 2, 8, 64, 8, 1, 1, 15, 15, 20, 15, 5, 5, 5, 5, 15, 10, 100, 20, 15, 10, 100, 100, 18, 10, 60, 0, 100, 50, 10}},
    {"k9f1208", &k9f1208,
     {1, 1, 0x1a00130, 0xec, 0x76, 0xa5, 0xc0, 512, 16, 528, 32, 1024, 1024, 4096, 4, 4096, 4, 4, 0x3, 1, 1, 3, 4, 8, 64, 8, 1, 1, 0, 0, 0, 20, 10, 10, 10, 10, 25, 15, 100, 20, 30, 15, 100, 10, 35, 50, 60, 0, 25, 30, 50}},
    {"hy27u1g8f2b", &hy27u1g8f2b,
     {1, 1, 0x2e00140, 0xad, 0xf1, 0x0, 0x1d, 2048, 64, 2112, 64, 1024, 1024, 1024, 1, 1024, 1, 1, 0x200, 2, 2, 2, 4, 8, 128, 8, 1, 1, 12, 12, 20, 12, 5, 5, 5, 5, 12, 10, 100, 20, 12, 10, 100, 15, 20, 10, 60, 0, 100, 30, 10}},
    {"k9wag08", &k9wag08,
     {1, 2, 0x3e00170, 0xec, 0xd3, 0x51, 0x95, 2048, 64, 2112, 64, 2048, 1024, 8192, 4, 16384, 16, 8, 0x1001, 3, 2, 3, 4, 8, 2048, 8, 2, 1, 12, 12, 20, 12, 5, 5, 5, 5, 12, 10, 100, 20, 12, 10, 100, 70, 20, 10, 60, 0, 25, 100, 10}},
    {"mt29f1g08abada", &mt29f1g08abada,
     {1, 1, 0x2e00140, 0x2c, 0xf1, 0x0, 0x95, 2048, 64, 2112, 64, 1024, 1024, 1024, 1, 1024, 1, 1, 0x1, 1, 2, 2, 4, 8, 128, 8, 1, 0, 10, 10, 15, 7, 5, 5, 5, 5, 10, 7, 100, 20, 10, 7, 100, 50, 16, 10, 60, 0, 100, 100, 10}},
    {"mt29f2g08aac", &mt29f2g08aac,
     {1, 1, 0x3000150, 0x2c, 0xda, 0x0, 0x0, 2048, 64, 2112, 64, 2048, 2048, 2048, 1, 2048, 1, 1, 0x1, 0, 2, 3, 1, 8, 256, 8, 1, 1, 25, 25, 35, 20, 10, 10, 10, 10, 25, 15, 150, 20, 25, 15, 100, 45, 30, 10, 80, 0, 20, 30, 10}},
    {"mx30lf1g08aa", &mx30lf1g08aa,
     {1, 1, 0x2e00140, 0xc2, 0xf1, 0x80, 0x1d, 2048, 64, 2112, 64, 1024, 1024, 1024, 1, 1024, 1, 1, 0x400, 0, 2, 2, 4, 8, 128, 8, 1, 1, 15, 15, 20, 5, 5, 5, 5, 5, 15, 10, 100, 20, 15, 10, 100, 0, 20, 15, 60, 0, 100, 50, 15}},
};

std::array<uint32_t, 51> words_of(const nand_db_entry& e)
{
    std::array<uint32_t, 51> w{};
    // Copies 204 bytes starting at aux1, far past that one member, so it relies on the members up
    // to timing_ns[22] being 32-bit words without gaps. A member added or resized in between
    // shifts every later word.
    std::memcpy(w.data(), &e.aux1, sizeof w);
    return w;
}

TEST(FullRecords, EveryWordAsGiven)
{
    for (const auto& f : kFull) {
        SCOPED_TRACE(f.record);
        const auto got = words_of(*f.entry);
        // A mismatch does not stop the loop, so one run reports every wrong word of every part.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], f.words[i]) << "word " << i + 1;
    }
}

// Spot checks by field name, so a word shifted in the struct cannot pass
// as a matching array.
TEST(FullRecords, FieldsLandInTheirNamedWords)
{
    EXPECT_EQ(k9wag08.control, 0x03e00170u);
    // Two chips of 8192 blocks make 16384; at 64 pages of 2048 bytes each chip is 1 GB, hence
    // size_mb 2048.
    EXPECT_EQ(k9wag08.blocks_per_bank, 8192u);
    EXPECT_EQ(k9wag08.total_blocks, 16384u);
    EXPECT_EQ(k9wag08.plane_mask, 0x1001u);
    EXPECT_EQ(k9wag08.size_mb, 2048u);
    EXPECT_EQ(k9wag08.timing_ns[15], 70u);
    EXPECT_EQ(mt29f1g08abada.ecc_enable, 0u);
    EXPECT_EQ(mt29f2g08aac.control & 0x00e00000u, 0u);
    EXPECT_EQ(mx30lf1g08aa.timing_ns[15], 0u);
    // Slots 0 and 22 are words 29 and 51, the two ends of the timing array.
    EXPECT_EQ(k9f1208.timing_ns[0], 0u);
    EXPECT_EQ(k9f1208.timing_ns[22], 50u);
    EXPECT_EQ(hy27us08121b.id_3rd, 0u);
    EXPECT_EQ(k9f1208.id_3rd, 0xa5u);
    EXPECT_EQ(k9f1208.id_4th, 0xc0u);
}

}  // namespace
