// The target's memory routines under the names of target_string.h. The
// compiler must not turn their byte loops into calls of the host's own
// routines, or the test would check those instead.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

#include "target_string.h"

#define memcpy target_memcpy
#define memmove target_memmove
#define memset target_memset
#define bzero target_bzero
#define memcmp target_memcmp
#define strlen target_strlen
#define strncpy target_strncpy

#include "firmware/lib/string.cpp"
