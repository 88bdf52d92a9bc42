/*
 * Keeps one state byte for each 32-byte DRAM line and updates it from two sides: the CPU's
 * accesses and cache operations, and the DMA transfers that the board reports. Until
 * control_written finds the MMU and data cache on, CPU accesses mark no line, so nothing is
 * reported. After that, CPU accesses set the valid and dirty bits, dma_access tests them and
 * leaves its own mark, and a later cpu_read reports that mark. Each report clears the bit that
 * caused it, so one mistake is not repeated on every access.
 */
#include "host/cache_check.h"

#include <algorithm>

#include "sim/board.h"
#include "host/hex.h"
#include "host/page_table_walk.h"

namespace host {

namespace {
constexpr uint32_t kMegabyte = 1u << 20;
}

CacheCheck::CacheCheck(sim::Board& board)
    : board_(board), cacheable_mb_(sim::Dram::kSize / kMegabyte, false), lines_(sim::Dram::kSize / kLine, 0)
{
    board_.set_dma_observer(this);
}

CacheCheck::~CacheCheck()
{
    // The board must outlive this object, which is used here through a reference.
    board_.set_dma_observer(nullptr);
}

void CacheCheck::control_written(uint32_t control, uint32_t ttbr0, const ReadWord& read_word)
{
    enabled_ = (control & kControlMmu) && (control & kControlDataCache);
    // Only the map is rebuilt. Line states stay, so a line left dirty when the cache goes off is
    // still checked against DMA.
    std::fill(cacheable_mb_.begin(), cacheable_mb_.end(), false);
    if (!enabled_)
        return;
    // This emulator maps flat, so the walk's virtual addresses are the
    // ones the core uses; only DRAM that the tables mark cacheable counts.
    const PageTableWalk walk = walk_page_tables(ttbr0, read_word);
    for (const MappedRegion& r : walk.regions) {
        if (!r.cacheable())
            continue;
        // The 64-bit address lets a region that ends at 4 GB finish the loop instead of wrapping
        // to 0.
        for (uint64_t a = r.virt; a < uint64_t{r.virt} + r.size; a += kMegabyte) {
            const uint32_t addr = static_cast<uint32_t>(a);
            if (board_.dram.contains_bus(addr))
                cacheable_mb_[(addr - sim::Dram::kBusBase) / kMegabyte] = true;
        }
    }
}

bool CacheCheck::cacheable(uint32_t addr) const
{
    return enabled_ && board_.dram.contains_bus(addr) && cacheable_mb_[(addr - sim::Dram::kBusBase) / kMegabyte];
}

uint8_t* CacheCheck::line_of(uint32_t addr)
{
    if (!board_.dram.contains_bus(addr))
        return nullptr;
    return &lines_[(addr - sim::Dram::kBusBase) / kLine];
}

// addr must lie in DRAM, since line_of's result is not tested; callers ask cacheable() first.
// kListed keeps each line in touched_ once.
void CacheCheck::touch(uint32_t addr, uint8_t state)
{
    uint8_t* line = line_of(addr);
    if (!(*line & kListed))
        touched_.push_back((addr - sim::Dram::kBusBase) / kLine);
    *line |= state | kListed;
}

void CacheCheck::cpu_read(uint32_t addr, unsigned size)
{
    for (uint32_t a = addr & ~(kLine - 1); a < addr + size; a += kLine) {
        if (!cacheable(a))
            continue;
        uint8_t* line = line_of(a);
        if (*line & kDmaWrote) {
            board_.error("cache: the CPU reads " + hex(std::max(a, addr)) + ", which a DMA engine wrote while line " +
                         hex(a) + " was in the data cache (an invalidate is missing)");
            *line &= static_cast<uint8_t>(~kDmaWrote);
        }
        touch(a, kValid);
    }
}

void CacheCheck::cpu_write(uint32_t addr, unsigned size)
{
    for (uint32_t a = addr & ~(kLine - 1); a < addr + size; a += kLine) {
        if (cacheable(a))
            touch(a, kValid | kDirty);
    }
}

// Keeps kDmaWrote: a clean does not refresh a stale copy, so a later read is still reported.
void CacheCheck::clean_line(uint32_t mva)
{
    if (uint8_t* line = line_of(mva))
        *line &= static_cast<uint8_t>(~kDirty);
}

// kListed survives because the index stays in touched_.
void CacheCheck::invalidate_line(uint32_t mva)
{
    // Discards the line, dirty or not: what a DMA engine wrote is what the
    // next read sees.
    if (uint8_t* line = line_of(mva))
        *line &= kListed;
}

void CacheCheck::clean_all()
{
    for (uint32_t i : touched_)
        lines_[i] &= static_cast<uint8_t>(~kDirty);
}

void CacheCheck::invalidate_all()
{
    // Clears kListed too, which is right only because touched_ is emptied with it.
    for (uint32_t i : touched_)
        lines_[i] = 0;
    touched_.clear();
}

void CacheCheck::dma_access(uint32_t bus, size_t len, bool writes)
{
    if (len == 0)
        return;
    const uint64_t end = uint64_t{bus} + len;
    for (uint64_t a = bus & ~(kLine - 1); a < end; a += kLine) {
        uint8_t* line = line_of(static_cast<uint32_t>(a));
        // A line that is not valid has no cached copy to go stale or be written back.
        if (!line || !(*line & kValid))
            continue;
        if (!writes && (*line & kDirty)) {
            board_.error("cache: a DMA engine reads line " + hex(a) +
                         ", which is dirty in the data cache (a clean is missing)");
            *line &= static_cast<uint8_t>(~kDirty);
        } else if (writes) {
            // A dirty line may be written back at any moment, over what
            // the engine wrote, even when an invalidate follows.
            if (*line & kDirty) {
                board_.error("cache: a DMA engine writes line " + hex(a) +
                             ", which is dirty in the data cache (a clean is missing: its write-back would "
                             "overwrite what the engine wrote)");
                *line &= static_cast<uint8_t>(~kDirty);
            }
            *line |= kDmaWrote;
        }
    }
}

}  // namespace host
