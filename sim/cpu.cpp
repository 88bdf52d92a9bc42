#include "cpu.h"

#include <cstdio>

namespace sim {

void Cpu::record(const char* op, uint32_t addr)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s 0x%08x", op, addr);
    trace.emplace_back(buf);
}

}  // namespace sim
