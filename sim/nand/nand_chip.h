// One NAND chip (one chip enable): its part, its pages and the physics a
// driver can trip over. Storage is sparse: a page costs memory only once it
// has been programmed, so a 4 GB part with a few written blocks stays small.
// Pages are numbered within the chip: block x pages_per_block + page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/nand/chip_catalog.h"
#include "sim/nand/page_arena.h"

namespace sim {

class NandChip {
public:
    explicit NandChip(const ChipModelSpec& part);

    const ChipModelSpec& part() const { return part_; }
    uint32_t main_size() const { return part_.main_size; }
    uint32_t spare_size() const { return part_.spare_size; }
    uint32_t raw_page_size() const { return part_.main_size + part_.spare_size; }
    uint32_t pages() const { return part_.pages_per_block * part_.blocks_per_chip; }

    // --- what the controller does to the chip ---

    // Programs one page: every stored bit becomes old AND new (a program can
    // only clear bits). main and spare may each be null (that area is left
    // as it is, as if all 0xff were programmed). main_codes, when the caller
    // has computed them, are the sector codes of main (see sector_codes).
    // Counts one partial program since the page's erase and returns the new
    // count.
    unsigned program(uint32_t page, const uint8_t* main, const uint8_t* spare, const uint8_t* main_codes = nullptr);
    // Erases a block: its pages read 0xff and their program counts restart.
    void erase_block(uint32_t block);
    // The stored main + spare bytes of a page, or null for an erased page
    // (which reads all 0xff). Valid until the page next changes.
    const uint8_t* stored(uint32_t page) const;
    // The 512-byte codes of the stored main sectors (3 bytes each, sector
    // by sector), as the controller's ECC engine computes them on a read;
    // kept per page, since pages are read far more often than they change.
    const uint8_t* sector_codes(uint32_t page);

    // --- inspection and set-up (tests, runners) ---

    std::vector<uint8_t> page(uint32_t page) const;   // main then spare bytes
    std::vector<uint8_t> main(uint32_t page) const;
    std::vector<uint8_t> spare(uint32_t page) const;
    // Replaces a page's bytes outright (main then spare, raw_page_size bytes),
    // as a factory or a dump would leave them; counts as one program.
    void store_page(uint32_t page, const uint8_t* raw);
    // A page as a dump gives it: an erased one (all 0xff) is left unstored,
    // so that a mostly empty dump costs little; any other is stored.
    void load_page(uint32_t page, const uint8_t* raw);
    // Inverts one stored bit: offset counts main then spare bytes.
    void flip_bit(uint32_t page, uint32_t offset, unsigned bit);
    unsigned program_count(uint32_t page) const;
    bool is_erased(uint32_t page) const { return pages_.find(page) == pages_.end(); }

    // Factory-bad blocks carry the marker 0x00 on page 0 or 1 and fail every
    // program and erase.
    void mark_factory_bad(uint32_t block, uint32_t marker_page);
    bool is_factory_bad(uint32_t block) const { return factory_bad_.count(block) != 0; }

    // Status of the last operation as the chip answers READ STATUS.
    bool failed = false;
    // A hung chip never signals ready again.
    bool hung = false;

    // Raw dump of the whole chip: each page's main bytes, then its spare.
    void write_dump(std::ostream& out) const;
    // Reads up to pages() pages from in; stops at the end of the stream.
    // Returns the number of whole pages read; a trailing partial page sets
    // error.
    uint32_t read_dump(std::istream& in, std::string& error);

    size_t stored_pages() const { return pages_.size(); }
    // Approximate heap bytes held by the storage.
    size_t memory_bytes() const;

private:
    struct Page {
        uint8_t* raw = nullptr;  // raw_page_size() bytes from arena_
        uint8_t programs = 0;
        bool codes_valid = false;
        std::array<uint8_t, 12> codes{};
    };
    // The stored page, erased when it was not stored before; main_follows:
    // the caller sets every main byte at once, so only the spare is erased.
    Page& materialise(uint32_t page, bool main_follows = false);

    // Drops the stored pages [first, first + count), handing their bytes back.
    void forget(uint32_t first, uint32_t count);

    ChipModelSpec part_;
    PageArena arena_;
    std::unordered_map<uint32_t, Page> pages_;
    std::unordered_set<uint32_t> factory_bad_;
};

}  // namespace sim
