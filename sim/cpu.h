// The processor state that the firmware changes through CP15 and the CPSR,
// as the native build sees it. Cache and barrier operations have no effect
// on memory here (the host has no cache to keep coherent), so they are
// recorded in a trace that tests read, e.g. {"clean_dcache_line 0xc0100000", "dsb"}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct Cpu {
    // ARM1176 after reset: MMU, caches off; low vectors; extended page
    // tables off; the should-be-one bits set.
    uint32_t control = 0x00050078u;
    uint32_t ttb0 = 0;
    uint32_t domain_access = 0;
    uint32_t icache_lockdown = 0xfffffff0u;
    // Supervisor mode with IRQ and FIQ masked, as a debugger leaves the core.
    uint32_t cpsr = 0x000001d3u;
    std::map<uint32_t, uint32_t> spsr;  // by mode
    bool stopped = false;               // breakpoint reached

    // The trace keeps the first trace_limit operations: enough for any test
    // that reads it, while a long run that polls (each pass cleans a buffer)
    // does not grow without bound. Later operations are only counted.
    static constexpr size_t trace_limit = 1u << 13;
    std::vector<std::string> trace;
    uint64_t trace_dropped = 0;
    // Inline, since a run cleans and invalidates its buffers line by line:
    // once the trace is full, an operation costs one comparison.
    void record(const char* op, uint32_t addr)
    {
        if (trace.size() < trace_limit)
            keep(op, addr);
        else
            ++trace_dropped;
    }
    void record(const char* op)
    {
        if (trace.size() < trace_limit)
            trace.emplace_back(op);
        else
            ++trace_dropped;
    }

    // Entry points of a separately loaded code layer, placed by tests.
    using Entry = std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t)>;
    std::map<uint32_t, Entry> loaded_entries;

private:
    void keep(const char* op, uint32_t addr);
};

}  // namespace sim
