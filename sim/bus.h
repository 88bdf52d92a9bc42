// Address decoding of the device range. Each block is mapped at its base;
// an access that no block claims is recorded as an error, which fails the
// test (or run) that caused it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

// "0x%08x" of a register value or bus address, for board error messages.
std::string hex_word(uint32_t v);

class Bus {
public:
    explicit Bus(VirtualClock& clock) : clock_(clock) { forget_hints(); }

    void map(uint32_t base, uint32_t size, Device& device, std::string name);
    // Takes a mapping back out (tests that place a block only for a while).
    void unmap(uint32_t base);

    uint32_t read(uint32_t addr, unsigned size);
    void write(uint32_t addr, uint32_t value, unsigned size);

    // True when some block claims the address.
    bool decodes(uint32_t addr) const;

    // Errors are kept as text up to kKeptErrors; later ones are only
    // counted, so that a program that faults in a loop cannot grow them
    // without bound. Runs stop once kErrorLimit have been recorded.
    static constexpr size_t kKeptErrors = 64;
    static constexpr uint64_t kErrorLimit = 100000;
    void error(std::string what);
    // Records an access that a block does not model: "<block>: <size>-bit
    // <what> at offset 0x<offset> not modelled".
    void unmodelled(const char* block, const char* what, uint32_t offset, unsigned size);
    // The first kKeptErrors errors, in order.
    const std::vector<std::string>& errors() const { return errors_; }
    // Every error recorded, kept or not.
    uint64_t error_count() const { return error_count_; }
    bool error_limit_reached() const { return error_count_ >= kErrorLimit; }
    void clear_errors()
    {
        errors_.clear();
        error_count_ = 0;
    }

    // What one register access costs in virtual time (a few APB cycles).
    static constexpr Picoseconds kAccessTime = 20 * kNanosecond;

private:
    struct Region {
        uint32_t base;
        uint32_t size;
        Device* device;
        std::string name;
    };
    const Region* find(uint32_t addr) const;
    void forget_hints() { hints_.fill(kNoHint); }

    VirtualClock& clock_;
    std::vector<Region> regions_;
    // The region last found for an address, by a few bits of its 4 KB page:
    // a polling firmware alternates between a handful of blocks, and a scan
    // of every region on each access was most of what a poll cost. Only
    // used while no two regions overlap (else the first mapped must win).
    static constexpr size_t kHints = 16;
    static constexpr uint32_t kNoHint = ~0u;
    mutable std::array<uint32_t, kHints> hints_;
    bool overlapping_ = false;
    std::vector<std::string> errors_;
    uint64_t error_count_ = 0;
};

}  // namespace sim
