#include "sim/cpu.h"

#include <cstring>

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
    // "op 0x%08x", formatted by hand: a run cleans and invalidates a buffer
    // line by line, so this is called for every 32 bytes it moves.
    static const char digits[] = "0123456789abcdef";
    const size_t len = std::strlen(op);
    std::string line(len + 11, ' ');
    std::memcpy(&line[0], op, len);
    line[len + 1] = '0';
    line[len + 2] = 'x';
    for (int i = 0; i < 8; ++i)
        line[len + 3 + i] = digits[(addr >> (28 - 4 * i)) & 0xfu];
    trace.push_back(std::move(line));
}

}  // namespace sim
