// Reads the translation tables that a program built in guest memory and
// turns them into the memory map they describe: the mapped regions with
// their attributes, in ascending virtual order. The emulator does not
// translate through the MMU, so this walk is how an emulated run's memory
// map is checked.
//
// Descriptors are read as the ARMv6 core reads them with the control
// register's XP bit clear (subpages enabled): 1 MB sections and coarse
// tables of 4 KB small pages. Kinds the firmware never builds
// (supersections, fine tables, large and extended pages) and fault entries
// with stray bits are reported as problems rather than guessed at.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class Granule { section, small_page };

struct MappedRegion {
    uint32_t virt = 0;
    uint64_t size = 0;  // bytes; a region may cover up to 4 GB
    uint32_t phys = 0;
    Granule granule = Granule::section;
    // The descriptor's bits below its base address: bits 19-0 of a section
    // (AP 11-10, domain 8-5, C 3, B 2, type 1-0), bits 11-0 of a small page
    // (AP3-AP0 11-4, C 3, B 2, type 1-0).
    uint32_t attributes = 0;
    unsigned domain = 0;  // a page's domain is its coarse entry's

    bool cacheable() const { return (attributes & 0x8u) != 0; }
    bool bufferable() const { return (attributes & 0x4u) != 0; }
    bool operator==(const MappedRegion& o) const
    {
        return virt == o.virt && size == o.size && phys == o.phys && granule == o.granule &&
               attributes == o.attributes && domain == o.domain;
    }
};

struct CoarseTable {
    uint32_t virt = 0;   // the megabyte it maps
    uint32_t table = 0;  // its address
    unsigned domain = 0;
    bool operator==(const CoarseTable& o) const { return virt == o.virt && table == o.table && domain == o.domain; }
};

struct PageTableWalk {
    // Adjacent entries of one kind, with the same attributes and
    // contiguous physical addresses, form one region.
    std::vector<MappedRegion> regions;
    std::vector<CoarseTable> coarse_tables;
    std::vector<std::string> problems;
};

// Reads one 32-bit word of guest memory, or nothing if it is not readable.
using ReadWord = std::function<std::optional<uint32_t>(uint32_t)>;

// ttbr0 is translation table base register 0 (bits 13-0 are attributes of
// the walk, not address bits).
PageTableWalk walk_page_tables(uint32_t ttbr0, const ReadWord& read_word);

std::string granule_name(Granule g);

}  // namespace host
