/*
 * Decodes a two-level ARM translation table, fetched word by word through the caller's reader,
 * into a list of mapped regions. first_level() visits the 4096 entries in ascending virtual order
 * and hands coarse entries to coarse(); both levels send what they decode to add(), which can only
 * merge a mapping with the region added last, so that order matters. What cannot be read or
 * decoded becomes text through problem(). take() must come last, because it appends the totals of
 * what was dropped and moves the result out.
 */
#include "host/page_table_walk.h"

#include "host/hex.h"

namespace host {

namespace {

constexpr uint32_t kFirstLevelEntries = 4096;
constexpr uint32_t kCoarseEntries = 256;
// The sizes are 64-bit so that the end of a region reaching the top of the address space is
// 0x100000000 and does not wrap to 0.
constexpr uint64_t kSectionSize = 1u << 20;
constexpr uint64_t kSmallPageSize = 1u << 12;

class Walker {
public:
    explicit Walker(const ReadWord& read_word) : read_word_(read_word) {}

    void first_level(uint32_t base)
    {
        for (uint32_t i = 0; i < kFirstLevelEntries; i++) {
            const uint32_t virt = i << 20;
            const uint32_t entry_addr = base + i * 4;
            const auto desc = read_word_(entry_addr);
            // An unreadable first-level entry ends the whole walk, but the regions found before it
            // are kept.
            if (!desc) {
                problem("first-level entry for " + hex(virt) + " at " + hex(entry_addr) + " is not readable");
                return;
            }
            const uint32_t d = *desc;
            switch (d & 3u) {
            case 0:
                stray_bits(d, virt);
                break;
            case 1:
                coarse(virt, d);
                break;
            // For example 0x30000c2e gives physical base 0x30000000, attributes 0xc2e and, from
            // bits 8-5, domain 1. Bit 18 has to be tested first, since a supersection shares the
            // same type bits.
            case 2:
                if (d & (1u << 18))
                    problem("supersection at " + hex(virt) + " (" + hex(d) + ") is not decoded");
                else
                    add(virt, kSectionSize, d & 0xfff00000u, Granule::section, d & 0x000fffffu, (d >> 5) & 0xfu);
                break;
            default:
                problem("fine page table at " + hex(virt) + " (" + hex(d) + ") is not decoded");
                break;
            }
        }
    }

    PageTableWalk take()
    {
        // The region total goes through problem(), which may itself drop it and raise
        // dropped_problems_, so that counter is read second. Its own line is pushed directly, past
        // the limit, and the list can therefore end with 65 lines.
        if (dropped_regions_ > 0)
            problem(std::to_string(dropped_regions_) + " more regions are not listed");
        if (dropped_problems_ > 0)
            walk_.problems.push_back(std::to_string(dropped_problems_) + " more problems are not listed");
        return std::move(walk_);
    }

private:
    void coarse(uint32_t virt, uint32_t d)
    {
        // A coarse table has 256 entries of 4 bytes, so it is 1 KB aligned and the low ten bits of
        // the descriptor are not address.
        const uint32_t table = d & 0xfffffc00u;
        const unsigned domain = (d >> 5) & 0xfu;
        walk_.coarse_tables.push_back(CoarseTable{virt, table, domain});
        for (uint32_t j = 0; j < kCoarseEntries; j++) {
            const uint32_t page_virt = virt + (j << 12);
            const auto desc = read_word_(table + j * 4);
            // This return leaves only the current table; first_level() goes on with the next
            // megabyte.
            if (!desc) {
                problem("coarse entry for " + hex(page_virt) + " at " + hex(table + j * 4) + " is not readable");
                return;
            }
            const uint32_t p = *desc;
            switch (p & 3u) {
            case 0:
                stray_bits(p, page_virt);
                break;
            case 2:
                add(page_virt, kSmallPageSize, p & 0xfffff000u, Granule::small_page, p & 0xfffu, domain);
                break;
            default:
                problem(std::string((p & 3u) == 1 ? "large" : "extended small") + " page at " + hex(page_virt) +
                        " (" + hex(p) + ") is not decoded");
                break;
            }
        }
    }

    void stray_bits(uint32_t d, uint32_t virt)
    {
        if (d != 0)
            problem("fault entry for " + hex(virt) + " holds " + hex(d));
    }

    void add(uint32_t virt, uint64_t size, uint32_t phys, Granule g, uint32_t attributes, unsigned domain)
    {
        auto& regions = walk_.regions;
        if (!regions.empty()) {
            MappedRegion& last = regions.back();
            // Sections mapping 0x00000000 to 0x30000000 and 0x00100000 to 0x30100000 become one
            // region of 0x200000 bytes. Both sums are 64-bit, so a region that ends at 4 GB
            // physical is not joined to one starting at physical 0.
            if (last.granule == g && last.attributes == attributes && last.domain == domain &&
                last.virt + last.size == virt && last.phys + last.size == static_cast<uint64_t>(phys)) {
                last.size += size;
                return;
            }
        }
        // The limit is checked after the merge, so a full list can still grow its last region.
        if (regions.size() >= kMaxRegions) {
            ++dropped_regions_;
            return;
        }
        regions.push_back(MappedRegion{virt, size, phys, g, attributes, domain});
    }

    void problem(std::string what)
    {
        if (walk_.problems.size() < kMaxProblems)
            walk_.problems.push_back(std::move(what));
        else
            ++dropped_problems_;
    }

    // Tables that a program builds wrong (or on purpose) can describe a
    // million pages; the walk keeps what a reader can use and counts the
    // rest, so that its memory and the summary stay bounded.
    static constexpr size_t kMaxRegions = 65536;
    static constexpr size_t kMaxProblems = 64;
    uint64_t dropped_regions_ = 0;
    uint64_t dropped_problems_ = 0;

    // Held by reference: the reader has to outlive the Walker, which it does inside
    // walk_page_tables().
    const ReadWord& read_word_;
    PageTableWalk walk_;
};

}  // namespace

PageTableWalk walk_page_tables(uint32_t ttbr0, const ReadWord& read_word)
{
    Walker walker(read_word);
    walker.first_level(ttbr0 & 0xffffc000u);
    return walker.take();
}

std::string granule_name(Granule g) { return g == Granule::section ? "section" : "small_page"; }

}  // namespace host
