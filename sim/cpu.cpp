#include "sim/cpu.h"

#include <cstring>

namespace sim {

void Cpu::keep(const char* op, uint32_t addr)
{
    // "op 0x%08x", formatted by hand: the first few thousand operations of
    // a run are all kept.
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
