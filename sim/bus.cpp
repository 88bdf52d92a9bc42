/*
 * Routes each register access to the device whose region holds the address, and collects the
 * board's errors. Reads and writes first advance the clock, then look up the region and pass the
 * device an offset from its base. An access that finds no region is recorded as an error, and such
 * a read returns 0.
 */
#include "sim/bus.h"

#include <cstdio>

namespace sim {

std::string hex_word(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

void Bus::error(std::string what)
{
    ++error_count_;
    if (errors_.size() < kKeptErrors)
        errors_.push_back(std::move(what));
}

void Bus::unmodelled(const char* block, const char* what, uint32_t offset, unsigned size)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s: %u-bit %s at offset 0x%03x not modelled", block, size * 8, what, offset);
    error(buf);
}

void Bus::map(uint32_t base, uint32_t size, Device& device, std::string name)
{
    for (const Region& r : regions_) {
        // Unsigned differences wrap to huge values when negative, so the two tests catch either
        // region starting inside the other.
        if (base - r.base < r.size || r.base - base < size)
            overlapping_ = true;
    }
    regions_.push_back(Region{base, size, &device, std::move(name)});
    forget_hints();
}

void Bus::unmap(uint32_t base)
{
    for (auto it = regions_.begin(); it != regions_.end(); ++it) {
        if (it->base == base) {
            regions_.erase(it);
            // Erasing shifts the indices of later regions, so old hints could name the wrong one.
            forget_hints();
            return;
        }
    }
}

const Bus::Region* Bus::find(uint32_t addr) const
{
    // Pages 0x70002 and 0x60012 share slot 2, so a hint counts only after the range check below;
    // kNoHint fails the index test.
    uint32_t& hint = hints_[(addr >> 12) % kHints];
    if (hint < regions_.size() && addr - regions_[hint].base < regions_[hint].size)
        return &regions_[hint];
    for (uint32_t i = 0; i < regions_.size(); ++i) {
        const Region& r = regions_[i];
        if (addr - r.base < r.size) {
            if (!overlapping_)
                hint = i;
            return &r;
        }
    }
    return nullptr;
}

bool Bus::decodes(uint32_t addr) const { return find(addr) != nullptr; }

uint32_t Bus::read(uint32_t addr, unsigned size)
{
    clock_.advance(kAccessTime);
    const Region* r = find(addr);
    if (!r) {
        error("read" + std::to_string(size * 8) + " of unmapped address " + hex_word(addr));
        return 0;
    }
    return r->device->read(addr - r->base, size);
}

void Bus::write(uint32_t addr, uint32_t value, unsigned size)
{
    clock_.advance(kAccessTime);
    const Region* r = find(addr);
    if (!r) {
        error("write" + std::to_string(size * 8) + " of " + hex_word(value) + " to unmapped address " + hex_word(addr));
        return;
    }
    r->device->write(addr - r->base, value, size);
}

}  // namespace sim
