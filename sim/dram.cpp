/*
 * Reserves the DRAM's host memory and converts host pointers back to bus addresses. The
 * constructor tries two fixed host addresses and throws if neither can be mapped, so a constructed
 * object always has a mapping for the destructor to release.
 */
#include "sim/dram.h"

#include <sys/mman.h>

#include "sim/out_of_memory.h"

namespace sim {

namespace {
void* map_at(uintptr_t where)
{
    void* p = mmap(reinterpret_cast<void*>(where), Dram::kSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    if (reinterpret_cast<uintptr_t>(p) != where) {  // kernels without FIXED_NOREPLACE
        munmap(p, Dram::kSize);
        return nullptr;
    }
    return p;
}
}  // namespace

Dram::Dram()
{
    void* p = map_at(kBusBase);
    if (!p)
        p = map_at(0x10000000u);
    if (!p)
        throw OutOfMemory("cannot map the 256 MB DRAM model at 0xc0000000 or 0x10000000");
    base_ = static_cast<uint8_t*>(p);
}

void Dram::populate(uint32_t bus, size_t len)
{
#ifdef MADV_POPULATE_WRITE
    if (!contains_bus(bus, len) || len == 0)
        return;
    const uintptr_t page = 4096;
    // Both ends widen to whole pages: 0x20 bytes starting at page offset 0xff0 cover two pages.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(at(bus)) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(at(bus)) + len + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // advice: failure is harmless
#else
    (void)bus;
    (void)len;
#endif
}

Dram::~Dram() { munmap(base_, kSize); }

uint32_t Dram::bus_of(const void* p) const
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (b < base_ || b >= base_ + kSize)
        return 0;
    // With the mapping at 0x10000000, host pointer 0x10001000 gives 0xc0001000. Results start at
    // kBusBase, so 0 stays free to mean outside.
    return kBusBase + static_cast<uint32_t>(b - base_);
}

}  // namespace sim
