// Model of the flash I/O glue registers (0x6000a000 and 0x6000b000 blocks).
// The programmer only clears DMA-routing bits here (0x6000b054 bits 8-9,
// 0x6000a050 bits 1 and 3) and routes the extra NAND chip enables
// (0x6000b04c bit 2); the NAND model reads the stored words. Those three
// words are storage; any other offset, and accesses narrower than a word,
// are recorded as errors.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sim/bus.h"
#include "sim/device.h"

namespace sim {

class FioGlueBlock : public Device {
public:
    FioGlueBlock(Bus& bus, const char* name, std::initializer_list<uint32_t> words)
        : bus_(bus), name_(name), words_(words)
    {
    }

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // A word as the hardware holds it (no access cost).
    uint32_t word(uint32_t offset) const { return regs_.get(offset); }

private:
    bool known(uint32_t offset, unsigned size) const;

    Bus& bus_;
    const char* name_;
    std::vector<uint32_t> words_;
    RegisterFile regs_;
};

struct FioGlue {
    explicit FioGlue(Bus& bus) : a(bus, "fio_glue_a", {0x050}), b(bus, "fio_glue_b", {0x04c, 0x054}) {}

    FioGlueBlock a;  // 0x6000a000
    FioGlueBlock b;  // 0x6000b000
};

}  // namespace sim
