// The target build's memory routines (firmware/lib/string.cpp), compiled
// into this test program under names of their own so that they run beside
// the host's C library, which the test takes as the reference.
#pragma once

#include <cstddef>

extern "C" {
void* target_memcpy(void* dst, const void* src, size_t n);
void* target_memmove(void* dst, const void* src, size_t n);
void* target_memset(void* dst, int c, size_t n);
void target_bzero(void* dst, size_t n);
int target_memcmp(const void* a, const void* b, size_t n);
size_t target_strlen(const char* s);
char* target_strncpy(char* dst, const char* src, size_t n);
}
