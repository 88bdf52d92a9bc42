/*
 * Keeps one chip's contents as a map from page number to arena bytes, where a missing entry means
 * an erased page that reads all 0xff. Programming, loading and bit flips get their entry through
 * one helper, and erasing drops entries and hands their bytes back for reuse. An entry also caches
 * its sector codes, so a change to main bytes must supply new codes or mark the cached ones stale;
 * spare changes leave them alone.
 */
#include "sim/nand/nand_chip.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "sim/nand/hamming_ecc.h"
#include "sim/nand/spare_layout.h"

namespace sim {

NandChip::NandChip(const ChipModelSpec& part) : part_(part), arena_(part.main_size + part.spare_size) {}

void NandChip::forget(uint32_t first, uint32_t count)
{
    for (uint32_t page = first; page < first + count; ++page) {
        auto it = pages_.find(page);
        if (it == pages_.end())
            continue;
        arena_.give_back(it->second.raw);
        pages_.erase(it);
    }
}

NandChip::Page& NandChip::materialise(uint32_t page, bool main_follows)
{
    Page& p = pages_[page];
    // A null pointer marks an entry the lookup above has just created. Arena pieces may still hold
    // an earlier page's bytes, hence the fill with 0xff.
    if (!p.raw) {
        p.raw = arena_.take();
        const uint32_t erased_from = main_follows ? main_size() : 0;
        std::memset(p.raw + erased_from, 0xff, raw_page_size() - erased_from);
    }
    return p;
}

unsigned NandChip::program(uint32_t page, const uint8_t* main, const uint8_t* spare, const uint8_t* main_codes)
{
    // Must be asked before the page is materialised, which creates the entry and would make any
    // page look programmed.
    const bool fresh = is_erased(page);
    Page& p = materialise(page, fresh && main);
    uint8_t* raw = p.raw;
    if (main) {
        if (fresh) {
            std::memcpy(raw, main, main_size());
        } else {
            // Stored 0xf0 programmed with 0x3c leaves 0x30. A page whose spare alone was
            // programmed earlier also comes this way, its main bytes still 0xff.
            for (uint32_t i = 0; i < main_size(); ++i)
                raw[i] &= main[i];
        }
        // On an erased page the stored data are main itself, so its codes
        // hold for the reads that follow.
        p.codes_valid = fresh && main_codes;
        if (p.codes_valid)
            std::memcpy(p.codes.data(), main_codes, main_size() / kEccSectorSize * kEccCodeSize);
    }
    if (spare) {
        for (uint32_t i = 0; i < spare_size(); ++i)
            raw[main_size() + i] &= spare[i];
    }
    // Stops at 255 instead of wrapping to 0, which would look like a page not programmed since its
    // erase.
    if (p.programs < 0xff)
        ++p.programs;
    return p.programs;
}

void NandChip::erase_block(uint32_t block)
{
    forget(block * part_.pages_per_block, part_.pages_per_block);
}

const uint8_t* NandChip::stored(uint32_t page) const
{
    auto it = pages_.find(page);
    return it == pages_.end() ? nullptr : it->second.raw;
}

const uint8_t* NandChip::sector_codes(uint32_t page)
{
    auto it = pages_.find(page);
    if (it == pages_.end())
        return nullptr;
    Page& p = it->second;
    // Computed on the first request after a change. With 2048 main bytes, sectors 0 to 3 put their
    // codes at bytes 0, 3, 6 and 9.
    if (!p.codes_valid) {
        for (uint32_t s = 0; s * kEccSectorSize < main_size(); ++s) {
            const auto code = sector_hamming_code(p.raw + s * kEccSectorSize);
            std::copy(code.begin(), code.end(), p.codes.begin() + s * kEccCodeSize);
        }
        p.codes_valid = true;
    }
    return p.codes.data();
}

std::vector<uint8_t> NandChip::page(uint32_t page) const
{
    const uint8_t* raw = stored(page);
    if (!raw)
        return std::vector<uint8_t>(raw_page_size(), 0xff);
    return std::vector<uint8_t>(raw, raw + raw_page_size());
}

std::vector<uint8_t> NandChip::main(uint32_t page) const
{
    // The explicit this is needed because the parameter hides the method of the same name.
    std::vector<uint8_t> bytes = this->page(page);
    bytes.resize(main_size());
    return bytes;
}

std::vector<uint8_t> NandChip::spare(uint32_t page) const
{
    std::vector<uint8_t> bytes = this->page(page);
    return std::vector<uint8_t>(bytes.begin() + main_size(), bytes.end());
}

void NandChip::store_page(uint32_t page, const uint8_t* raw)
{
    Page& p = materialise(page);
    std::memcpy(p.raw, raw, raw_page_size());
    p.codes_valid = false;
    if (p.programs < 0xff)
        ++p.programs;
}

void NandChip::flip_bit(uint32_t page, uint32_t offset, unsigned bit)
{
    Page& p = materialise(page);
    // An erased page has just been stored as 0xff bytes, so it no longer counts as erased although
    // its program count stays 0.
    p.raw[offset] ^= static_cast<uint8_t>(1u << (bit & 7));
    if (offset < main_size())
        p.codes_valid = false;
}

unsigned NandChip::program_count(uint32_t page) const
{
    auto it = pages_.find(page);
    return it == pages_.end() ? 0 : it->second.programs;
}

void NandChip::mark_factory_bad(uint32_t block, uint32_t marker_page)
{
    factory_bad_.insert(block);
    const uint32_t page = block * part_.pages_per_block + marker_page;
    Page& p = materialise(page);
    p.raw[main_size() + marker_offset(main_size())] = 0x00;
}

void NandChip::write_dump(std::ostream& out) const
{
    const std::vector<uint8_t> erased(raw_page_size(), 0xff);
    for (uint32_t page = 0; page < pages() && out; ++page) {
        const uint8_t* raw = stored(page);
        out.write(reinterpret_cast<const char*>(raw ? raw : erased.data()), raw_page_size());
    }
}

uint32_t NandChip::read_dump(std::istream& in, std::string& error)
{
    std::vector<uint8_t> buf(raw_page_size());
    uint32_t page = 0;
    for (; page < pages(); ++page) {
        in.read(reinterpret_cast<char*>(buf.data()), raw_page_size());
        const std::streamsize got = in.gcount();
        if (got == 0)
            break;
        // With 2112-byte pages, a 5000-byte stream loads two pages, sets the error on the 776
        // bytes left and returns 2. An end exactly between pages sets none.
        if (got != static_cast<std::streamsize>(raw_page_size())) {
            error = "raw dump ends inside a page";
            break;
        }
        load_page(page, buf.data());
    }
    return page;
}

void NandChip::load_page(uint32_t page, const uint8_t* raw)
{
    // Forgetting also removes what an earlier program or load left here, program count included.
    if (std::all_of(raw, raw + raw_page_size(), [](uint8_t b) { return b == 0xff; }))
        forget(page, 1);
    else
        store_page(page, raw);
}

size_t NandChip::memory_bytes() const
{
    // Page bytes plus the map's node and bucket overhead.
    const size_t per_page = raw_page_size() + sizeof(Page) + 4 * sizeof(void*);
    return pages_.size() * per_page + pages_.bucket_count() * sizeof(void*) +
           factory_bad_.size() * 4 * sizeof(void*);
}

}  // namespace sim
