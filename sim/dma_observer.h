// Something that watches the memory side of the board's DMA engines, e.g.
// a data cache model that checks the program kept its buffers coherent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class DmaObserver {
public:
    virtual ~DmaObserver() = default;
    // A device is about to read (writes false) or write [bus, bus + len)
    // of memory.
    virtual void dma_access(uint32_t bus, size_t len, bool writes) = 0;
};

}  // namespace sim
