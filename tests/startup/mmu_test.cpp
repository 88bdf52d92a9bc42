// The memory map that mmu_init builds: every descriptor, the control
// register, and the map as a table walk from the translation table base
// sees it.
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "firmware/src/bld/mmu.h"

namespace {

using ::testing::ElementsAre;

class MmuTest : public BoardTest {
protected:
    void SetUp() override
    {
        // Whatever an earlier run left in the tables must not survive.
        std::memset(__pagetable_main, 0xa5, PAGETABLE_MAIN_ENTRIES * 4);
        // A stale entry reads as 0xa5a5a5a5, so one that mmu_init fails to write cannot pass for
        // the 0 expected of an unmapped address.
        std::memset(__pagetable_hv, 0xa5, PAGETABLE_HV_ENTRIES * 4);
    }

    // A table read by the walker: through the bus address, as the MMU
    // fetches descriptors.
    uint32_t descriptor(uint32_t bus)
    {
        const uint8_t* p = board.dma_to_host(bus, 4);
        // An address the board cannot resolve reads as 0, which the walk treats as a fault
        // descriptor.
        if (!p)
            return 0;
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    struct Translation {
        // A translation starts as a fault, and only a valid section or small page descriptor
        // clears it.
        bool fault = true;
        uint32_t pa = 0;
        bool cacheable = false;
        bool bufferable = false;
        uint32_t ap = 0;
        uint32_t domain = 0;
    };

    // ARMv6 walk with subpages (XP clear): sections and coarse tables of
    // small pages.
    Translation walk(uint32_t va)
    {
        Translation t;
        // The first-level table is 16 KB aligned, hence the mask, and holds one 4-byte entry per
        // megabyte: va 0xc0100000 uses entry 0xc01, at byte offset 0x3004.
        const uint32_t l1 = descriptor((board.cpu.ttb0 & 0xffffc000u) + (va >> 20) * 4);
        // Low bits 10 mark a section: the descriptor gives the top 12 address bits and va the
        // other 20.
        if ((l1 & 3u) == 2u) {
            t.fault = false;
            t.pa = (l1 & 0xfff00000u) | (va & 0x000fffffu);
            t.cacheable = (l1 >> 3) & 1u;
            t.bufferable = (l1 >> 2) & 1u;
            t.ap = (l1 >> 10) & 3u;
            t.domain = (l1 >> 5) & 0xfu;
        } else if ((l1 & 3u) == 1u) {
            t.domain = (l1 >> 5) & 0xfu;
            // Bits 19 to 12 of va pick one of 256 entries: 0xffff0c04 uses entry 0xf0, at byte
            // offset 0x3c0 of the coarse table.
            const uint32_t l2 = descriptor((l1 & 0xfffffc00u) + ((va >> 12) & 0xffu) * 4);
            if ((l2 & 3u) == 2u) {
                t.fault = false;
                t.pa = (l2 & 0xfffff000u) | (va & 0xfffu);
                t.cacheable = (l2 >> 3) & 1u;
                t.bufferable = (l2 >> 2) & 1u;
                // A small page has a permission field for each 1 KB quarter, chosen by va bits 11
                // and 10. 0xffff0c04 lies in the last quarter, so its field starts at bit 10.
                t.ap = (l2 >> (4 + 2 * ((va >> 10) & 3u))) & 3u;
            }
        }
        return t;
    }
};

TEST_F(MmuTest, FirstLevelTableMapsDevicesAndDramOneToOneAndFaultsElsewhere)
{
    mmu_init();
    // Descriptors hold 32-bit addresses, so the host pointer is cut to its low 32 bits.
    const uint32_t hv = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__pagetable_hv));
    // 0xc02 is a section with access permission 3, neither cacheable nor bufferable; 0xc0e adds
    // both of those bits.
    for (uint32_t mb = 0; mb < PAGETABLE_MAIN_ENTRIES; mb++) {
        uint32_t expected = 0;
        if (mb >= 0x600 && mb <= 0x7ff)
            expected = (mb << 20) | 0xc02u;
        else if (mb >= 0xc00 && mb <= 0xcff)
            expected = (mb << 20) | 0xc0eu;
        else if (mb == 0xfff)
            expected = hv | 1u;
        ASSERT_EQ(__pagetable_main[mb], expected) << "megabyte 0x" << std::hex << mb;
    }
    for (uint32_t page = 0; page < PAGETABLE_HV_ENTRIES; page++) {
        uint32_t expected = 0;
        // The two mapped pages differ in permissions: 0xfffe0ff2 has 3 in all four quarter fields,
        // 0xc000000e has 0 in each.
        if (page == 0xe0)
            expected = 0xfffe0ff2u;
        else if (page == 0xf0)
            expected = 0xc000000eu;
        ASSERT_EQ(__pagetable_hv[page], expected) << "page 0x" << std::hex << page;
    }
}

TEST_F(MmuTest, TurnsTheMmuOnLastWithHighVectorsAndRomProtection)
{
    const uint32_t reset_control = board.cpu.control;
    mmu_init();
    const uint32_t main_table = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__pagetable_main));
    // c0 selects high vectors, c1 clears the MMU enable bit, and c2 clears S and sets R.
    const uint32_t c0 = reset_control | 0x2000u;
    const uint32_t c1 = c0 & ~1u;
    const uint32_t c2 = (c1 & ~0x100u) | 0x200u;
    auto hex = [](const char* op, uint32_t v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s 0x%08x", op, v);
        return std::string(buf);
    };
    // The table base, the TLB invalidation and the domain access must come before the write that
    // sets bit 0, because from then on memory accesses are translated through them.
    EXPECT_THAT(board.cpu.trace,
                ElementsAre(hex("write_control", c0), hex("write_control", c1), hex("write_ttb0", main_table),
                            "flush_dcache", "invalidate_dtlb", hex("write_domain_access", 1),
                            hex("write_control", c2), hex("write_control", c2 | 1u)));
    EXPECT_EQ(board.cpu.control & 0x2301u, 0x2201u);  // V, R, M set; S clear
    EXPECT_EQ(board.cpu.control & 0xcu, reset_control & 0xcu) << "the data cache is not mmu_init's business";
    // The value 1 makes domain 0 a client, whose accesses are checked against the permission bits.
    EXPECT_EQ(board.cpu.domain_access, 1u);
    EXPECT_EQ(board.cpu.ttb0 % 0x4000u, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(__pagetable_hv) % 0x400u, 0u);
}

TEST_F(MmuTest, TableWalkGivesTheProgramsMemoryMap)
{
    mmu_init();
    const struct {
        uint32_t va;
        bool fault;
        uint32_t pa;
        bool cacheable, bufferable;
        uint32_t ap;
    } cases[] = {
        {0x60001000u, false, 0x60001000u, false, false, 3},  // controller register: strongly ordered
        {0x7017ffffu, false, 0x7017ffffu, false, false, 3},
        {0xc0100000u, false, 0xc0100000u, true, true, 3},    // the image: write-back
        {0xcfffffffu, false, 0xcfffffffu, true, true, 3},
        {0xfffe0000u, false, 0xfffe0000u, false, false, 3},  // the uncached page
        {0xfffe0fffu, false, 0xfffe0fffu, false, false, 3},
        {0xffff0000u, false, 0xc0000000u, true, true, 0},    // vectors: DRAM start, read-only (R=1, S=0)
        {0xffff0c04u, false, 0xc0000c04u, true, true, 0},
        {0x00000000u, true, 0, false, false, 0},
        {0x5fffffffu, true, 0, false, false, 0},
        {0x80000000u, true, 0, false, false, 0},
        {0xbfffffffu, true, 0, false, false, 0},
        {0xd0000000u, true, 0, false, false, 0},
        {0xfee00000u, true, 0, false, false, 0},  // where a loaded clock layer would be
        {0xfff00000u, true, 0, false, false, 0},
        {0xfffe1000u, true, 0, false, false, 0},
        {0xffff1000u, true, 0, false, false, 0},
        {0xffffffffu, true, 0, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "va 0x" << std::hex << c.va);
        // The walk starts from the ttb0 that mmu_init wrote, so a correct table that was never
        // installed fails here too.
        const Translation t = walk(c.va);
        EXPECT_EQ(t.fault, c.fault);
        if (c.fault)
            continue;
        EXPECT_EQ(t.pa, c.pa);
        EXPECT_EQ(t.cacheable, c.cacheable);
        EXPECT_EQ(t.bufferable, c.bufferable);
        EXPECT_EQ(t.ap, c.ap);
        // Domain access 1 opens domain 0 alone; a descriptor in another domain would fault on the
        // processor.
        EXPECT_EQ(t.domain, 0u);
    }
}

}  // namespace
