#include "firmware_state.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Bounds of the firmware's writable globals, which the native link gathers
// into sections of their own (cmake/native_firmware_data.ld).
extern "C" {
extern char __flashkiln_firmware_data_start[], __flashkiln_firmware_data_end[];
extern char __flashkiln_firmware_bss_start[], __flashkiln_firmware_bss_end[];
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

// The load-time bytes of the initialised globals.
char* g_data_copy = nullptr;

size_t data_size()
{
    return span(__flashkiln_firmware_data_start, __flashkiln_firmware_data_end);
}

}  // namespace

void firmware_state_snapshot()
{
    if (g_data_copy)
        return;
    g_data_copy = static_cast<char*>(std::malloc(data_size() + 1));
    if (!g_data_copy)
        std::abort();
    copy_bytes(g_data_copy, __flashkiln_firmware_data_start, data_size());
}

void firmware_state_restore()
{
    // A snapshot taken here, lazily, would hold whatever the caller had
    // already put into the globals (a loaded image table, say), and every
    // later restore would bring that back instead of the load-time state.
    if (!g_data_copy) {
        std::fputs("firmware_state_restore: no snapshot of the load-time state was taken\n", stderr);
        std::abort();
    }
    copy_bytes(__flashkiln_firmware_data_start, g_data_copy, data_size());
    zero_bytes(__flashkiln_firmware_bss_start, span(__flashkiln_firmware_bss_start, __flashkiln_firmware_bss_end));
}
