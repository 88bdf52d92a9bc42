#include "firmware_state.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
extern char __fk_data_start[], __fk_data_end[];
extern char __fk_bss_start[], __fk_bss_end[];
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

size_t data_size()
{
    return static_cast<size_t>(__fk_data_end - __fk_data_start);
}

// Taken before any firmware code has run (the first input restores first).
char* snapshot()
{
    static char* copy = [] {
        char* c = static_cast<char*>(std::malloc(data_size() + 1));
        if (!c)
            std::abort();
        copy_bytes(c, __fk_data_start, data_size());
        return c;
    }();
    return copy;
}

}  // namespace

void firmware_state_restore()
{
    copy_bytes(__fk_data_start, snapshot(), data_size());
    zero_bytes(__fk_bss_start, static_cast<size_t>(__fk_bss_end - __fk_bss_start));
}
