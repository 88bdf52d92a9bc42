// The target's word-at-a-time memory routines against the host's C library,
// for every pairing of alignments (offset 0 to 7 on each side) and lengths
// around the word and four-word steps. Destinations carry guard bytes that
// must stay as they were; sources end exactly where their allocation ends,
// so that the address sanitizer build sees any read past the range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "target_string.h"

namespace {

constexpr size_t kGuard = 8;
constexpr uint8_t kGuardByte = 0xa5;

const std::vector<size_t>& lengths()
{
    static const std::vector<size_t> all = [] {
        std::vector<size_t> v;
        for (size_t n = 0; n <= 40; ++n)
            v.push_back(n);
        for (size_t n : {63, 64, 65, 67, 255, 256, 257, 2048, 2051, 2112})
            v.push_back(n);
        return v;
    }();
    return all;
}

uint8_t pattern(size_t i, unsigned seed)
{
    return static_cast<uint8_t>(i * 131 + seed * 17 + (i >> 8));
}

// n bytes at offset off of an allocation that ends right behind them.
struct Source {
    Source(size_t off, size_t n, unsigned seed) : bytes(new uint8_t[off + n]), data(bytes.get() + off)
    {
        for (size_t i = 0; i < n; ++i)
            data[i] = pattern(i, seed);
    }
    std::unique_ptr<uint8_t[]> bytes;
    uint8_t* data;
};

// n bytes at offset off behind a guard, with a guard behind them.
struct Destination {
    Destination(size_t off, size_t n) : bytes(kGuard + off + n + kGuard, kGuardByte), data(&bytes[kGuard + off]), n(n)
    {
    }
    bool guards_intact() const
    {
        const size_t before = static_cast<size_t>(data - bytes.data());
        for (size_t i = 0; i < before; ++i)
            if (bytes[i] != kGuardByte)
                return false;
        for (size_t i = before + n; i < bytes.size(); ++i)
            if (bytes[i] != kGuardByte)
                return false;
        return true;
    }
    std::vector<uint8_t> bytes;
    uint8_t* data;
    size_t n;
};

int sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(TargetString, CopyAndFillEveryAlignmentAndLength)
{
    for (size_t doff = 0; doff < 8; ++doff) {
        for (size_t n : lengths()) {
            SCOPED_TRACE(testing::Message() << "dst offset " << doff << ", " << n << " bytes");
            for (size_t soff = 0; soff < 8; ++soff) {
                const Source src(soff, n, static_cast<unsigned>(soff));
                Destination dst(doff, n);
                ASSERT_EQ(target_memcpy(dst.data, src.data, n), dst.data);
                ASSERT_EQ(std::memcmp(dst.data, src.data, n), 0) << "memcpy, src offset " << soff;
                ASSERT_TRUE(dst.guards_intact()) << "memcpy, src offset " << soff;
            }
            // Values outside a byte fill with their low byte, as the C library's.
            for (int c : {0x00, 0xff, 0x5a, -1, 0x1234}) {
                Destination dst(doff, n);
                ASSERT_EQ(target_memset(dst.data, c, n), dst.data);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(dst.data[i], static_cast<uint8_t>(c)) << "memset " << c << " at " << i;
                ASSERT_TRUE(dst.guards_intact()) << "memset " << c;
            }
            Destination dst(doff, n);
            target_bzero(dst.data, n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(dst.data[i], 0) << "bzero at " << i;
            ASSERT_TRUE(dst.guards_intact()) << "bzero";
        }
    }
}

TEST(TargetString, MoveOverlappingBothWays)
{
    constexpr size_t kBuffer = 160;
    for (size_t soff = 0; soff < 24; ++soff) {
        for (size_t doff = 0; doff < 24; ++doff) {
            for (size_t n : {0, 1, 3, 4, 5, 15, 16, 17, 33, 100, 136}) {
                std::vector<uint8_t> mine(kBuffer), ref(kBuffer);
                for (size_t i = 0; i < kBuffer; ++i)
                    mine[i] = ref[i] = pattern(i, 3);
                std::memmove(&ref[doff], &ref[soff], n);
                ASSERT_EQ(target_memmove(&mine[doff], &mine[soff], n), &mine[doff]);
                ASSERT_EQ(mine, ref) << "src " << soff << ", dst " << doff << ", " << n << " bytes";
            }
        }
    }
}

// The first unequal byte decides, compared as unsigned; every pairing of
// alignments, the difference at each place of the words around it.
TEST(TargetString, CompareFindsTheFirstDifference)
{
    for (size_t aoff = 0; aoff < 8; ++aoff) {
        for (size_t boff = 0; boff < 8; ++boff) {
            for (size_t n : lengths()) {
                SCOPED_TRACE(testing::Message() << "offsets " << aoff << "/" << boff << ", " << n << " bytes");
                const Source a(aoff, n, 1);
                const Source b(boff, n, 1);
                ASSERT_EQ(target_memcmp(a.data, b.data, n), 0);
                std::vector<size_t> places;
                for (size_t i = 0; i < n; ++i)
                    if (i < 20 || i + 20 >= n || i == n / 2)
                        places.push_back(i);
                for (size_t i : places) {
                    const uint8_t keep_a = a.data[i], keep_b = b.data[i];
                    // High bit set on one side: a signed compare gets it wrong.
                    a.data[i] = 0x80;
                    b.data[i] = 0x7f;
                    if (i + 1 < n)
                        b.data[n - 1] = static_cast<uint8_t>(a.data[n - 1] + 1);  // a later difference, the other way
                    ASSERT_EQ(target_memcmp(a.data, b.data, n), 1) << "differ at " << i;
                    ASSERT_EQ(target_memcmp(b.data, a.data, n), -1) << "differ at " << i;
                    ASSERT_EQ(sign(target_memcmp(a.data, b.data, i)), 0) << "stop before " << i;
                    ASSERT_EQ(sign(target_memcmp(a.data, b.data, n)), sign(std::memcmp(a.data, b.data, n)));
                    a.data[i] = keep_a;
                    b.data[i] = keep_b;
                    b.data[n - 1] = a.data[n - 1];
                }
            }
        }
    }
}

TEST(TargetString, StringLengthAndBoundedCopy)
{
    EXPECT_EQ(target_strlen(""), 0u);
    EXPECT_EQ(target_strlen("flash"), 5u);
    struct Case {
        const char* src;
        size_t n;
    };
    for (const Case& c : {Case{"bld", 8}, Case{"bld", 3}, Case{"bld", 2}, Case{"", 4}, Case{"partition", 0}}) {
        char mine[12], ref[12];
        std::memset(mine, 'x', sizeof mine);
        std::memset(ref, 'x', sizeof ref);
        ASSERT_EQ(target_strncpy(mine, c.src, c.n), mine);
        std::strncpy(ref, c.src, c.n);
        EXPECT_EQ(0, std::memcmp(mine, ref, sizeof mine)) << c.src << ", " << c.n;
    }
}

}  // namespace
