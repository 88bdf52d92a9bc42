// The board's DRAM: 256 MB at bus address 0xc0000000, held in one host
// mapping. By default the mapping sits at host address 0xc0000000 itself so
// that addresses in a debugger match the target's; where that range is taken
// (AddressSanitizer's shadow gap covers it) it sits low instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class Dram {
public:
    static constexpr uint32_t kBusBase = 0xc0000000u;
    static constexpr uint32_t kSize = 0x10000000u;

    Dram();
    ~Dram();
    Dram(const Dram&) = delete;
    Dram& operator=(const Dram&) = delete;

    uint8_t* host_base() const { return base_; }
    bool contains_bus(uint32_t bus, size_t len = 1) const
    {
        return bus >= kBusBase && len <= kSize && bus - kBusBase <= kSize - len;
    }
    // Pointer for a bus address inside DRAM (caller checks contains_bus).
    uint8_t* at(uint32_t bus) const { return base_ + (bus - kBusBase); }
    // Backs [bus, bus + len) with host memory in one go, ahead of a large
    // write (loading a program): the host then does not fault every 4 KB.
    // Only advice; nothing changes for the board.
    void populate(uint32_t bus, size_t len);
    // Bus address of a host pointer inside the mapping, or 0.
    uint32_t bus_of(const void* p) const;

private:
    uint8_t* base_ = nullptr;
};

}  // namespace sim
