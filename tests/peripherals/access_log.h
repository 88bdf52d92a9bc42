// Puts a recorder in front of mapped blocks so a test sees every access the
// firmware makes to them, in order, while the blocks still answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"

class AccessLog {
public:
    explicit AccessLog(sim::Board& board) : board_(board) {}
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;
    ~AccessLog()
    {
        for (auto& t : taps_) {
            board_.bus.unmap(t->base);
            board_.bus.map(t->base, 0x1000, *t->inner, "restored");
        }
    }

    // Records accesses to the 4 KB block at base, which device answers.
    void watch(uint32_t base, sim::Device& device)
    {
        board_.bus.unmap(base);
        taps_.push_back(std::make_unique<Tap>(this, base, &device));
        board_.bus.map(base, 0x1000, *taps_.back(), "recorded");
    }

    // "w32 0x70009018=0xfffdc1ff", "r32 0x7000a000" (reads show no value).
    const std::vector<std::string>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

    static std::string write(uint32_t addr, uint32_t value, unsigned bits = 32)
    {
        char buf[48];
        std::snprintf(buf, sizeof buf, "w%u 0x%08x=0x%08x", bits, addr, value);
        return buf;
    }
    static std::string read(uint32_t addr, unsigned bits = 32)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "r%u 0x%08x", bits, addr);
        return buf;
    }

private:
    struct Tap : sim::Device {
        Tap(AccessLog* log, uint32_t b, sim::Device* d) : owner(log), base(b), inner(d) {}
        uint32_t read(uint32_t offset, unsigned size) override
        {
            owner->entries_.push_back(AccessLog::read(base + offset, size * 8));
            return inner->read(offset, size);
        }
        void write(uint32_t offset, uint32_t value, unsigned size) override
        {
            owner->entries_.push_back(AccessLog::write(base + offset, value, size * 8));
            inner->write(offset, value, size);
        }
        AccessLog* owner;
        uint32_t base;
        sim::Device* inner;
    };

    sim::Board& board_;
    std::vector<std::unique_ptr<Tap>> taps_;
    std::vector<std::string> entries_;
};
