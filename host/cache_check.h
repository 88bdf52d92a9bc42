// The cache-coherence check of an emulated run. The emulator has no data
// cache, so a driver that forgets to clean a buffer before a DMA engine
// reads it, or to invalidate one before the CPU reads what a DMA engine
// wrote, works there and fails on the board. This model follows what a
// write-back data cache would hold, line by line, from the CPU's loads and
// stores, its cache operations and the control register, and records a
// board error when
//   - a DMA engine reads a line that is dirty in the cache (the engine would
//     read stale memory: a clean is missing),
//   - a DMA engine writes a line that is dirty in the cache (the line's
//     write-back, which may come at any moment, would overwrite what the
//     engine wrote, even if an invalidate follows: a clean is missing), or
//   - the CPU reads a line that a DMA engine wrote while the line was valid
//     in the cache (the CPU would read the stale cached copy: an invalidate
//     is missing).
// Lines are 32 bytes. Only cacheable DRAM counts: the data cache and the
// MMU on in the control register, and the page tables marking the address
// cacheable. The model is conservative where the real cache is not fixed:
// it allocates on reads and writes alike and never evicts, so a program
// passes only if it does not rely on a line having left the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/dma_observer.h"

namespace sim {
class Board;
}

namespace host {

class CacheCheck : public sim::DmaObserver {
public:
    static constexpr uint32_t kLine = 32;
    static constexpr uint32_t kControlMmu = 1u << 0;
    static constexpr uint32_t kControlDataCache = 1u << 2;

    // Reads a word of guest memory for the page-table walk.
    using ReadWord = std::function<std::optional<uint32_t>(uint32_t)>;

    // Watches board's DMA engines until destroyed.
    explicit CacheCheck(sim::Board& board);
    ~CacheCheck() override;
    CacheCheck(const CacheCheck&) = delete;
    CacheCheck& operator=(const CacheCheck&) = delete;

    // The control register as the program writes it, with the translation
    // table base in force: whether (and where) the cache now allocates.
    void control_written(uint32_t control, uint32_t ttbr0, const ReadWord& read_word);

    // The CPU's own accesses to DRAM.
    void cpu_read(uint32_t addr, unsigned size);
    void cpu_write(uint32_t addr, unsigned size);

    // Data cache operations by address (the line that holds mva) and whole.
    void clean_line(uint32_t mva);
    void invalidate_line(uint32_t mva);
    void clean_all();
    void invalidate_all();

    void dma_access(uint32_t bus, size_t len, bool writes) override;

private:
    enum : uint8_t {
        kValid = 1,
        kDirty = 2,
        kDmaWrote = 4,  // a DMA engine wrote the line while it was valid
        kListed = 8,    // in touched_
    };
    bool cacheable(uint32_t addr) const;
    uint8_t* line_of(uint32_t addr);  // nullptr outside DRAM
    void touch(uint32_t addr, uint8_t state);

    sim::Board& board_;
    bool enabled_ = false;
    // Cacheable DRAM as 1 MB flags, from the page tables (flat mapping).
    std::vector<bool> cacheable_mb_;
    std::vector<uint8_t> lines_;     // state per DRAM line
    std::vector<uint32_t> touched_;  // every line that was ever valid since the last invalidate_all
};

}  // namespace host
