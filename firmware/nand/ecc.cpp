#include "firmware/nand/ecc.h"

#include <string.h>

#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"

// Spare of one page, read for the check only; its own buffer so a flagged
// read never disturbs the caller's spare staging.
alignas(32) static uint8_t sbuf[64];

static uint32_t parity8(uint32_t v)
{
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1u;
}

// Column parities CP0..CP5 of x, in bits 0..5.
static uint32_t column_parities(uint32_t x)
{
    return parity8(x & 0x55u) | (parity8(x & 0xaau) << 1) | (parity8(x & 0x33u) << 2) |
           (parity8(x & 0xccu) << 3) | (parity8(x & 0x0fu) << 4) | (parity8(x & 0xf0u) << 5);
}

int hamming_calculate_ecc(const uint8_t* data, uint8_t* code)
{
    // The odd line parity LP(2k+1) is bit k of the XOR of the indices of all
    // odd-parity bytes; the even one is the total parity minus that.
    uint32_t odd_index_xor = 0;
    uint32_t total = 0;
    uint32_t x = 0;
    for (uint32_t i = 0; i < 256; i++) {
        x ^= data[i];
        if (parity8(data[i])) {
            odd_index_xor ^= i;
            total ^= 1u;
        }
    }
    uint32_t lp = 0;  // bit n = LP(n)
    for (uint32_t k = 0; k < 8; k++) {
        const uint32_t hi = (odd_index_xor >> k) & 1u;
        lp |= ((total ^ hi) << (2 * k)) | (hi << (2 * k + 1));
    }
    code[0] = static_cast<uint8_t>(~lp);
    code[1] = static_cast<uint8_t>(~(lp >> 8));
    code[2] = static_cast<uint8_t>(~(column_parities(x) << 2));  // bits 1, 0 stay 1
    return 0;
}

int hamming_calculate_ecc_512(const uint8_t* data, uint8_t* code)
{
    uint8_t a[3];
    uint8_t b[3];
    hamming_calculate_ecc(data, a);
    hamming_calculate_ecc(data + 256, b);
    const uint32_t par_a = ((a[1] >> 7) ^ (a[1] >> 6)) & 1u;
    const uint32_t par_b = ((b[1] >> 7) ^ (b[1] >> 6)) & 1u;
    code[0] = static_cast<uint8_t>(a[0] ^ b[0]);
    code[1] = static_cast<uint8_t>(a[1] ^ b[1]);
    code[2] = static_cast<uint8_t>(((a[2] ^ b[2]) & 0xfcu) | (par_b << 1) | par_a);
    return 0;
}

int bit_count(const uint8_t* buf, uint32_t n)
{
    int bits = 0;
    for (uint32_t i = 0; i < n; i++) {
        for (uint32_t v = buf[i]; v; v &= v - 1)
            bits++;
    }
    return bits;
}

void hamming_calculate_ecc_3(const uint8_t* data, uint8_t* code)
{
    const uint32_t p0 = parity8(data[0]);
    const uint32_t p1 = parity8(data[1]);
    const uint32_t p2 = parity8(data[2]);
    const uint32_t lp = (p0 ^ p2) | (p1 << 1) | ((p0 ^ p1) << 2) | (p2 << 3);
    const uint32_t cp = column_parities(static_cast<uint32_t>(data[0] ^ data[1] ^ data[2]));
    code[0] = static_cast<uint8_t>(~(lp | ((cp & 0x0fu) << 4)));
    code[1] = static_cast<uint8_t>(~(cp >> 4));  // bits 2..7 stay 1
}

int hamming_correct_data_3(uint8_t* data, const uint8_t* code_a, const uint8_t* code_b)
{
    uint8_t x[2];
    x[0] = static_cast<uint8_t>(code_a[0] ^ code_b[0]);
    x[1] = static_cast<uint8_t>(code_a[1] ^ code_b[1]);
    const int n = bit_count(x, 2);
    if (n == 0)
        return 0;
    if (n == 1)
        return 2;
    if (n == 5) {
        const uint32_t byte = 2u * ((x[0] >> 3) & 1u) + ((x[0] >> 1) & 1u);
        const uint32_t bit = 4u * ((x[1] >> 1) & 1u) + 2u * ((x[0] >> 7) & 1u) + ((x[0] >> 5) & 1u);
        // Byte number 3 cannot come from a single flipped data bit: it is a
        // multi-bit error, and there is no fourth byte to touch.
        if (byte < 3) {
            data[byte] = static_cast<uint8_t>(data[byte] ^ (1u << bit));
            return 1;
        }
    }
    uart_putstr("More than 1-bit error, the error can't be corrected!\n");
    return -1;
}

int ecc_parity_err_chk(uint32_t block, uint32_t page, uint32_t count, const uint8_t* buf)
{
    const uint32_t main_size = flnand.main_size;
    // Only the two page sizes of the chip table have a known code layout.
    if (main_size != 512u && main_size != 2048u)
        return 0;
    const uint32_t sectors = main_size / 512u;
    // Stored code of sector s: spare bytes 6..8 on a 512-byte page,
    // 16s+8..16s+10 on a 2048-byte page.
    const uint32_t code_base = main_size == 512u ? 6u : 8u;
    int total = 0;
    for (uint32_t j = 0; j < count; j++) {
        memset(sbuf, 0, sizeof sbuf);
        // A refused or failed spare read leaves sbuf zeroed or partly
        // filled; the comparison below then rejects the read by itself.
        (void)nand_read_spare(block, page + j, 1, sbuf);
        const uint8_t* data = buf + j * main_size;
        for (uint32_t s = 0; s < sectors; s++) {
            uint8_t code[3];
            hamming_calculate_ecc_512(data + 512u * s, code);
            const uint8_t* stored = sbuf + code_base + 16u * s;
            uint8_t diff[3];
            for (uint32_t i = 0; i < 3; i++)
                diff[i] = static_cast<uint8_t>(~code[i] ^ stored[i]);
            total += bit_count(diff, 3);
            if (total > 1)
                return 0;
        }
    }
    return total;
}
