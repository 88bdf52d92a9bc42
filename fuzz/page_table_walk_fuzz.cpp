// Fuzz target: the page-table walk of an emulated run, which reads whatever
// translation tables the program left in guest memory (an image a user hands
// over is untrusted, and so is every table it builds).
//
//   bytes 0-3   translation table base register 0 (little-endian)
//   the rest    guest memory: the first-level table (16 KB at the base
//               register's address) holds the input's words from its start,
//               fault entries (0) past its end; any other address reads the
//               input's word at that address modulo its length, so that
//               every coarse table lands on input bytes; addresses from
//               0xf0000000 up cannot be read
//
// The walk must return, with every region inside the 4 GB address space.
// Deterministic: a pure function of the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "firmware_run.h"
#include "host/page_table_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    uint32_t ttbr0 = 0;
    std::memcpy(&ttbr0, data, 4);
    const uint8_t* memory = data + 4;
    const size_t words = (size - 4) / 4;
    const uint32_t table = ttbr0 & 0xffffc000u;
    const host::ReadWord read = [&](uint32_t a) -> std::optional<uint32_t> {
        if (a >= 0xf0000000u)
            return std::nullopt;
        size_t word = a / 4 % words;
        if (a - table < 0x4000u) {
            word = (a - table) / 4;
            if (word >= words)
                return 0u;
        }
        uint32_t w = 0;
        std::memcpy(&w, memory + word * 4, 4);
        return w;
    };
    const host::PageTableWalk walk = host::walk_page_tables(ttbr0, read);
    for (const host::MappedRegion& r : walk.regions) {
        if (r.size == 0 || r.virt + r.size > (uint64_t(1) << 32))
            fuzz_fail("a region is empty or reaches past 4 GB");
    }
    return 0;
}
