// A memory-mapped block of the SoC as the bus sees it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace sim {

class Device {
public:
    virtual ~Device() = default;
    // offset is relative to the block's base; size is 1, 2 or 4 bytes.
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
};

// Registers the model does not interpret behave as plain storage, so that a
// read returns what the firmware last wrote (or the reset value).
class RegisterFile {
public:
    uint32_t get(uint32_t offset) const
    {
        if (direct(offset))
            return words_[offset / 4];
        auto it = regs_.find(offset);
        return it == regs_.end() ? 0 : it->second;
    }
    void set(uint32_t offset, uint32_t value)
    {
        if (direct(offset))
            words_[offset / 4] = value;
        else
            regs_[offset] = value;
    }
    // Sub-word accesses merge into the aligned word.
    uint32_t read(uint32_t offset, unsigned size) const
    {
        const uint32_t word = get(offset & ~3u);
        const unsigned shift = (offset & 3u) * 8;
        const uint32_t mask = size >= 4 ? 0xffffffffu : ((1u << (size * 8)) - 1);
        return (word >> shift) & mask;
    }
    void write(uint32_t offset, uint32_t value, unsigned size)
    {
        const uint32_t aligned = offset & ~3u;
        const unsigned shift = (offset & 3u) * 8;
        const uint32_t mask = size >= 4 ? 0xffffffffu : ((1u << (size * 8)) - 1);
        set(aligned, (get(aligned) & ~(mask << shift)) | ((value & mask) << shift));
    }

private:
    // The aligned words of a 4 KB block are kept in place, since a firmware
    // that polls reads them millions of times a run; anything else by offset.
    static constexpr uint32_t kDirectBytes = 0x1000;
    static bool direct(uint32_t offset) { return offset < kDirectBytes && (offset & 3u) == 0; }
    std::array<uint32_t, kDirectBytes / 4> words_{};
    std::map<uint32_t, uint32_t> regs_;
};

// A block whose registers are all plain storage.
class StorageDevice : public Device {
public:
    uint32_t read(uint32_t offset, unsigned size) override { return regs.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override { regs.write(offset, value, size); }
    RegisterFile regs;
};

}  // namespace sim
