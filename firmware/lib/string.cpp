// The memory and string routines of the freestanding target build, with the
// standard library's behaviour. (The native build uses the host's.)
//
// The block routines move, fill and compare a word at a time wherever the
// pointers allow it (four words an iteration, which the compiler turns into
// load and store multiples); the bytes before the first aligned word and
// behind the last one go singly. Every access stays inside the caller's
// ranges.
#include <stddef.h>
#include <stdint.h>

// A word that may alias any object: these routines handle whatever type
// their caller hands them, so their word accesses must not fall under
// type-based aliasing.
typedef uint32_t __attribute__((may_alias)) any_word;

static inline bool word_aligned(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 3u) == 0;
}

extern "C" {

void* memcpy(void* dst, const void* src, size_t n)
{
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // Words only when both sides reach a word boundary together.
    if (n >= 4 && (((uintptr_t)d ^ (uintptr_t)s) & 3u) == 0) {
        for (; !word_aligned(d); --n)
            *d++ = *s++;
        any_word* dw = reinterpret_cast<any_word*>(d);
        const any_word* sw = reinterpret_cast<const any_word*>(s);
        for (; n >= 16; n -= 16, dw += 4, sw += 4) {
            const uint32_t w0 = sw[0], w1 = sw[1], w2 = sw[2], w3 = sw[3];
            dw[0] = w0;
            dw[1] = w1;
            dw[2] = w2;
            dw[3] = w3;
        }
        for (; n >= 4; n -= 4)
            *dw++ = *sw++;
        d = reinterpret_cast<uint8_t*>(dw);
        s = reinterpret_cast<const uint8_t*>(sw);
    }
    while (n--)
        *d++ = *s++;
    return dst;
}

// A forward copy reads every word before it stores over it, so it also
// serves a destination below an overlapping source.
void* memmove(void* dst, const void* src, size_t n)
{
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (d <= s || d >= s + n)
        return memcpy(dst, src, n);
    while (n--)
        d[n] = s[n];
    return dst;
}

void* memset(void* dst, int c, size_t n)
{
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t b = static_cast<uint8_t>(c);
    if (n >= 4) {
        for (; !word_aligned(d); --n)
            *d++ = b;
        const uint32_t w = 0x01010101u * b;
        any_word* dw = reinterpret_cast<any_word*>(d);
        for (; n >= 16; n -= 16, dw += 4) {
            dw[0] = w;
            dw[1] = w;
            dw[2] = w;
            dw[3] = w;
        }
        for (; n >= 4; n -= 4)
            *dw++ = w;
        d = reinterpret_cast<uint8_t*>(dw);
    }
    while (n--)
        *d++ = b;
    return dst;
}

void bzero(void* dst, size_t n)
{
    memset(dst, 0, n);
}

int memcmp(const void* a, const void* b, size_t n)
{
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    if (n >= 4 && (((uintptr_t)x ^ (uintptr_t)y) & 3u) == 0) {
        for (; !word_aligned(x); --n, ++x, ++y) {
            if (*x != *y)
                return *x < *y ? -1 : 1;
        }
        // Equal words are passed over eight at a time; the byte loop below
        // finds which byte of the first unequal word decides. The turn ends
        // in one test that folds the difference and the end of the run
        // together (the end test becomes a conditional move, not a second
        // branch): every read-back is compared here, and a turn that is one
        // straight block also costs an emulator one dispatch per 32 bytes.
        const any_word* xw = reinterpret_cast<const any_word*>(x);
        const any_word* yw = reinterpret_cast<const any_word*>(y);
        const any_word* const xstop = xw + n / 32 * 8;
        if (xw != xstop) {
            uint32_t diff;
            do {
                diff = (xw[0] ^ yw[0]) | (xw[1] ^ yw[1]) | (xw[2] ^ yw[2]) | (xw[3] ^ yw[3]) | (xw[4] ^ yw[4]) |
                       (xw[5] ^ yw[5]) | (xw[6] ^ yw[6]) | (xw[7] ^ yw[7]);
                xw += 8;
                yw += 8;
            } while ((diff | static_cast<uint32_t>(xw == xstop)) == 0);
            if (diff != 0) {
                xw -= 8;
                yw -= 8;
            }
            n -= static_cast<size_t>(reinterpret_cast<const uint8_t*>(xw) - x);
        }
        for (; n >= 4 && *xw == *yw; n -= 4)
            ++xw, ++yw;
        x = reinterpret_cast<const uint8_t*>(xw);
        y = reinterpret_cast<const uint8_t*>(yw);
    }
    for (; n; --n, ++x, ++y) {
        if (*x != *y)
            return *x < *y ? -1 : 1;
    }
    return 0;
}

size_t strlen(const char* s)
{
    const char* p = s;
    while (*p)
        ++p;
    return static_cast<size_t>(p - s);
}

char* strncpy(char* dst, const char* src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = '\0';
    return dst;
}

}  // extern "C"
