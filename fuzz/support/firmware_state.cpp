#include "firmware_state.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Bounds of the firmware's writable globals. The fuzz build's own sections
// (firmware_sections.ld) and, where the native link gathers the firmware's
// data into sections of its own, those; weak, so that a program linked with
// only one of the two scripts still links, and every range that exists is
// put back.
extern "C" {
extern char __fk_data_start[] __attribute__((weak)), __fk_data_end[] __attribute__((weak));
extern char __fk_bss_start[] __attribute__((weak)), __fk_bss_end[] __attribute__((weak));
extern char __flashkiln_firmware_data_start[] __attribute__((weak));
extern char __flashkiln_firmware_data_end[] __attribute__((weak));
extern char __flashkiln_firmware_bss_start[] __attribute__((weak));
extern char __flashkiln_firmware_bss_end[] __attribute__((weak));
}

namespace {

// The sections hold the sanitizer's red zones between the globals, so the
// copies bypass its checks; volatile keeps the compiler from turning the
// loops back into (checked) library calls.
__attribute__((no_sanitize("address"))) void copy_bytes(char* dst, const char* src, size_t n)
{
    volatile char* d = dst;
    for (size_t i = 0; i < n; i++)
        d[i] = src[i];
}

__attribute__((no_sanitize("address"))) void zero_bytes(char* dst, size_t n)
{
    volatile char* d = dst;
    for (size_t i = 0; i < n; i++)
        d[i] = 0;
}

size_t span(const char* start, const char* end)
{
    return start && end && end > start ? static_cast<size_t>(end - start) : 0;
}

struct Range {
    char* start;
    size_t size;
    char* copy;  // the load-time bytes of an initialised range
};

Range g_data[2];

// Taken before any firmware code has run (the first input restores first).
void take_snapshot()
{
    static bool taken = false;
    if (taken)
        return;
    taken = true;
    char* const starts[2] = {__fk_data_start, __flashkiln_firmware_data_start};
    const size_t sizes[2] = {span(__fk_data_start, __fk_data_end),
                             span(__flashkiln_firmware_data_start, __flashkiln_firmware_data_end)};
    for (int i = 0; i < 2; i++) {
        g_data[i] = Range{starts[i], sizes[i], static_cast<char*>(std::malloc(sizes[i] + 1))};
        if (!g_data[i].copy)
            std::abort();
        copy_bytes(g_data[i].copy, starts[i], sizes[i]);
    }
}

}  // namespace

void firmware_state_restore()
{
    take_snapshot();
    for (const Range& r : g_data)
        copy_bytes(r.start, r.copy, r.size);
    zero_bytes(__fk_bss_start, span(__fk_bss_start, __fk_bss_end));
    zero_bytes(__flashkiln_firmware_bss_start, span(__flashkiln_firmware_bss_start, __flashkiln_firmware_bss_end));
}
