#include "cpu.h"

#include <cstdio>

namespace sim {

void Cpu::record(const char* op)
{
    if (trace.size() < trace_limit)
        trace.emplace_back(op);
    else
        ++trace_dropped;
}

void Cpu::record(const char* op, uint32_t addr)
{
    if (trace.size() >= trace_limit) {
        ++trace_dropped;
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s 0x%08x", op, addr);
    trace.emplace_back(buf);
}

}  // namespace sim
