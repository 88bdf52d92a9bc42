// Range and whole-cache maintenance, seen as the CP15 operations they
// issue (the board records each one in cpu.trace).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "firmware/cache/cache.h"
#include "firmware/src/bld/armcache.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const uint32_t A = 0xc0200000u;  // a line-aligned DRAM buffer

// The tests compare text and not numbers, so expected entries are built in the form the board
// records: a name, then the address as eight zero-padded hex digits.
std::string op(const char* name, uint32_t addr)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s 0x%08x", name, addr);
    return buf;
}

// n line operations from first upward, optionally followed by the barrier.
std::vector<std::string> lines(const char* name, uint32_t first, uint32_t n, bool dsb)
{
    std::vector<std::string> t;
    // 32 is the cache line size in bytes: n = 3 from A gives A, A + 0x20 and A + 0x40, and n = 0
    // gives an empty list.
    for (uint32_t i = 0; i < n; i++)
        t.push_back(op(name, first + 32 * i));
    // One barrier follows the last line, so a barrier after each line would not match.
    if (dsb)
        t.push_back("dsb");
    return t;
}

class CacheTest : public BoardTest {
protected:
    // Buffers are named by bus address, which is also what the trace is checked against; the
    // pointer that the cache functions take is made only here.
    void* at(uint32_t bus) { return dram_ptr(bus); }
};

struct RangeCase {
    const char* what;
    std::function<void(void*, uint32_t)> fn;
    uint32_t offset;  // from A
    uint32_t len;
    // The whole trace the call should leave, in order; an empty list means that it issues nothing.
    std::vector<std::string> expected;
};

// The cases sit around line edges. Offset 0x10 with length 0x40 ends at 0x50 and so touches the
// lines at 0, 0x20 and 0x40. The whole-cache switch goes by length and not by line count: 0xffff
// bytes from 0x08 reach into a 2049th line and still go line by line, while 0x10000 bytes become
// one operation.
TEST_F(CacheTest, RangeOperationsTouchExactlyTheirLines)
{
    const RangeCase cases[] = {
        // Widened: every line the range touches, one even for length 0.
        {"clean, unaligned start", clean_d_cache, 0x10, 0x40, lines("clean_dcache_line", A, 3, true)},
        {"clean, one byte at a line end", clean_d_cache, 0x1f, 1, lines("clean_dcache_line", A, 1, true)},
        {"clean, two bytes across lines", clean_d_cache, 0x1f, 2, lines("clean_dcache_line", A, 2, true)},
        {"clean_flush, length 0", clean_flush_d_cache, 0, 0, lines("clean_flush_dcache_line", A, 1, true)},
        {"clean_flush, unaligned length 0", clean_flush_d_cache, 0x24, 0, lines("clean_flush_dcache_line", A + 0x20, 1, true)},
        {"clean_flush, just below whole", clean_flush_d_cache, 0, 0xffe0, lines("clean_flush_dcache_line", A, 2047, true)},
        {"clean, 0xffff unaligned: 2049 lines", clean_d_cache, 0x08, 0xffff, lines("clean_dcache_line", A, 2049, true)},
        {"clean, whole from 64 KB", clean_d_cache, 0x10, 0x10000, {"clean_dcache", "dsb"}},
        {"clean_flush, whole from 64 KB", clean_flush_d_cache, 0, 0x10000, {"clean_flush_dcache", "dsb"}},
        {"clean_flush, huge length", clean_flush_d_cache, 0, 0xffffffffu, {"clean_flush_dcache", "dsb"}},
        // Region forms: the same lines, no barrier, no whole-cache switch.
        {"clean region", clean_d_cache_region, 0x10, 0x40, lines("clean_dcache_line", A, 3, false)},
        {"clean region, length 0", clean_d_cache_region, 0x30, 0, lines("clean_dcache_line", A + 0x20, 1, false)},
        {"clean_flush region", clean_flush_d_cache_region, 0, 0x41, lines("clean_flush_dcache_line", A, 3, false)},
        {"clean_flush region, 64 KB stays by line", clean_flush_d_cache_region, 0, 0x10000,
         lines("clean_flush_dcache_line", A, 2048, false)},
        {"clean_flush_all region",
         clean_flush_all_cache_region,
         0x04,
         0x20,
         {op("clean_flush_dcache_line", A), op("flush_icache_line", A), op("clean_flush_dcache_line", A + 0x20),
          op("flush_icache_line", A + 0x20)}},
        // Strict: len / 32 lines from an aligned address, none for 0.
        {"flush, length 0", [](void* p, uint32_t n) { flush_d_cache(p, n); }, 0, 0, {}},
        {"flush, 0x200", [](void* p, uint32_t n) { flush_d_cache(p, n); }, 0, 0x200, lines("flush_dcache_line", A, 16, false)},
        {"flush region", [](void* p, uint32_t n) { flush_d_cache_region(p, n); }, 0x40, 0x60,
         lines("flush_dcache_line", A + 0x40, 3, false)},
        {"flush i region", [](void* p, uint32_t n) { flush_i_cache_region(p, n); }, 0, 0x40,
         lines("flush_icache_line", A, 2, false)},
        {"flush all region",
         [](void* p, uint32_t n) { flush_all_cache_region(p, n); },
         0x20,
         0x40,
         {op("flush_icache_line", A + 0x20), op("flush_dcache_line", A + 0x20), op("flush_icache_line", A + 0x40),
          op("flush_dcache_line", A + 0x40)}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries pile up on the one board that all cases share, so the trace is emptied before
        // each call.
        board.cpu.trace.clear();
        c.fn(at(A + c.offset), c.len);
        // Order and count must match as well as content, so one line too many or a stray barrier
        // fails the case.
        EXPECT_THAT(board.cpu.trace, ElementsAreArray(c.expected));
    }
}

// Invalidating without cleaning drops whatever a line holds, so the strict
// operations given unaligned values leave every line alone that reaches
// outside the range: only whole lines inside it are invalidated.
TEST_F(CacheTest, StrictOperationsNeverInvalidateOutsideTheirRange)
{
    using StrictFn = void (*)(void*, uint32_t);
    const struct {
        const char* what;
        StrictFn fn;
        const char* line_op;
    } ops[] = {
        {"flush_d_cache", flush_d_cache, "flush_dcache_line"},
        {"flush_d_cache_region", flush_d_cache_region, "flush_dcache_line"},
        {"flush_i_cache_region", flush_i_cache_region, "flush_icache_line"},
    };
    // first_offset is the range start rounded up to a line, and n the number of whole lines from
    // there to the end. {0x08, 0x218} ends at 0x220; from 0x20 that leaves 0x200 bytes, or 16
    // lines. {0x04, 0x1c} rounds up to 0x20, which is already its end, so no line is left. Where n
    // is 0, first_offset plays no part.
    const struct {
        uint32_t offset, len;
        uint32_t first_offset, n;
    } ranges[] = {
        {0x10, 0x40, 0x20, 1},   // both ends inside shared lines
        {0x00, 0x3f, 0x00, 1},   // last line only partly covered
        {0x04, 0x1c, 0x00, 0},   // ends exactly at a line end, starts inside
        {0x04, 0x08, 0x00, 0},   // inside one line
        {0x08, 0x218, 0x20, 16}, // aligned end, unaligned start
        {0x1f, 0x00, 0x00, 0},
    };
    for (const auto& o : ops) {
        for (const auto& r : ranges) {
            SCOPED_TRACE(std::string(o.what) + " at +" + std::to_string(r.offset) + " len " + std::to_string(r.len));
            board.cpu.trace.clear();
            o.fn(at(A + r.offset), r.len);
            EXPECT_THAT(board.cpu.trace, ElementsAreArray(lines(o.line_op, A + r.first_offset, r.n, false)));
        }
    }
    board.cpu.trace.clear();
    // The combined form rounds inward too: between 0x10 and 0x50 only the line at 0x20 is whole,
    // and its instruction cache operation comes before the data cache one.
    flush_all_cache_region(at(A + 0x10), 0x40);
    EXPECT_THAT(board.cpu.trace, ElementsAre(op("flush_icache_line", A + 0x20), op("flush_dcache_line", A + 0x20)));
}

TEST_F(CacheTest, WholeCacheOperationsAndEnables)
{
    _clean_d_cache();
    _clean_flush_d_cache();
    _clean_flush_all_cache();
    _flush_d_cache();
    _flush_i_cache();
    _drain_write_buffer();
    // The argument leaves no mark in the trace; like the call before it, this one adds a plain
    // "dsb".
    drain_write_buffer(0x12345678);
    // Seven calls leave eight entries because _clean_flush_all_cache issues two, first for the
    // data cache and then for the instruction cache.
    EXPECT_THAT(board.cpu.trace, ElementsAre("clean_dcache", "clean_flush_dcache", "clean_flush_dcache", "flush_icache",
                                             "flush_dcache", "flush_icache", "dsb", "dsb"));

    // The expected values are relative to the starting one, so a call that disturbs an unrelated
    // control bit fails.
    const uint32_t before = board.cpu.control;
    _enable_dcache();
    EXPECT_EQ(board.cpu.control, before | 0xcu);
    _enable_icache();
    EXPECT_EQ(board.cpu.control, before | 0xcu | 0x1000u);
    _disable_dcache();
    EXPECT_EQ(board.cpu.control, (before | 0x1000u) & ~0xcu);
    _disable_icache();
    EXPECT_EQ(board.cpu.control, before & ~0x100cu);
}

struct LockCase {
    const char* what;
    uint32_t lockdown;  // register before the call
    uint32_t offset;    // from A
    uint32_t len;
    // The bit of the way that was locked (1, 2 or 4), 8 when ways 0 to 2 are all taken, or -1 when
    // the region needs more than the 128 lines of one way.
    int result;
    std::vector<std::string> expected;
    uint32_t lockdown_after;
};

// fill_mask has a zero only for the way being filled, so the prefetched lines can land nowhere
// else. final_value then locks that way and reopens those still free. With ways 0 and 1 already
// locked, way 2 is filled under 0xfffffffb and the register ends as 0xfffffff7.
std::vector<std::string> lock_trace(uint32_t fill_mask, uint32_t first, uint32_t n, uint32_t final_value)
{
    std::vector<std::string> t{op("write_icache_lockdown", fill_mask)};
    for (const std::string& s : lines("prefetch_icache_line", first, n, false))
        t.push_back(s);
    t.push_back(op("write_icache_lockdown", final_value));
    return t;
}

TEST_F(CacheTest, LockInstructionCacheRegionUsesTheLowestFreeWay)
{
    // Lines are counted with the start rounded down and the end rounded up, so 128 * 32 bytes from
    // offset 0x10 reach a 129th line and are refused. Length 0 at an aligned address covers no
    // line, but at 0x04 the end rounds up to 0x20 and gives one. A refused call leaves both the
    // trace and the register as they were.
    const LockCase cases[] = {
        {"no way locked: way 0", 0xfffffff0u, 0, 0x40, 1, lock_trace(0xfffffffeu, A, 2, 0xfffffff1u), 0xfffffff1u},
        {"ways 0, 1 locked: way 2", 0xfffffff3u, 0, 0x40, 4, lock_trace(0xfffffffbu, A, 2, 0xfffffff7u), 0xfffffff7u},
        {"way 1 locked: way 0", 0x00000002u, 0, 0x20, 1, lock_trace(0xfffffffeu, A, 1, 0xfffffff3u), 0xfffffff3u},
        {"way 3 does not count", 0xfffffff9u, 0, 0x20, 2, lock_trace(0xfffffffdu, A, 1, 0xfffffffbu), 0xfffffffbu},
        {"unaligned: both partial lines", 0xfffffff0u, 0x10, 0x20, 1, lock_trace(0xfffffffeu, A, 2, 0xfffffff1u),
         0xfffffff1u},
        {"a full way", 0xfffffff0u, 0, 128 * 32, 1, lock_trace(0xfffffffeu, A, 128, 0xfffffff1u), 0xfffffff1u},
        {"ways 0, 1, 2 locked: none free", 0xfffffff7u, 0, 0x40, 8, {}, 0xfffffff7u},
        {"129 lines", 0xfffffff0u, 0, 129 * 32, -1, {}, 0xfffffff0u},
        {"128 lines' length, unaligned: 129", 0xfffffff0u, 0x10, 128 * 32, -1, {}, 0xfffffff0u},
        {"nothing to load: the way is not written", 0xfffffff0u, 0, 0, 1, {}, 0xfffffff0u},
        {"length 0 inside a line: that line", 0xfffffff0u, 0x04, 0, 1, lock_trace(0xfffffffeu, A, 1, 0xfffffff1u),
         0xfffffff1u},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.what);
        board.cpu.trace.clear();
        // Set directly in the simulated register, so this preparation adds no trace entry.
        board.cpu.icache_lockdown = c.lockdown;
        EXPECT_EQ(lock_i_cache_region(at(A + c.offset), c.len), c.result);
        EXPECT_THAT(board.cpu.trace, ElementsAreArray(c.expected));
        EXPECT_EQ(board.cpu.icache_lockdown, c.lockdown_after);
    }
}

// Each lock call here starts from the register value that the previous one left. 0x1000 bytes are
// 128 lines, a full way, so three calls use up ways 0 to 2 and the fourth gets 8.
TEST_F(CacheTest, LockedWaysFillUpAndUnlockLeavesExactlyTheMask)
{
    EXPECT_EQ(lock_i_cache_region(at(A), 0x1000), 1);
    EXPECT_EQ(lock_i_cache_region(at(A + 0x1000), 0x1000), 2);
    EXPECT_EQ(lock_i_cache_region(at(A + 0x2000), 0x1000), 4);
    EXPECT_EQ(lock_i_cache_region(at(A + 0x3000), 0x20), 8);
    EXPECT_EQ(board.cpu.icache_lockdown & 0xfu, 0x7u);

    board.cpu.trace.clear();
    // The high bits are dropped before the write: 0xfffffff5 arrives as 5.
    unlock_i_cache_ways(0xfffffff5u);
    unlock_i_cache_ways(0);
    EXPECT_THAT(board.cpu.trace, ElementsAre("write_icache_lockdown 0x00000005", "write_icache_lockdown 0x00000000"));
    // With no way locked, the search begins at way 0 again. This call follows the trace check
    // because locking adds entries of its own.
    EXPECT_EQ(lock_i_cache_region(at(A), 0x20), 1);
}

}  // namespace
