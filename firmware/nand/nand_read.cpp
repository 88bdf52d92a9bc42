// Page addresses and the reads built on the page read: a multi-page read
// that passes over bad blocks, and a read at a byte offset of the device.
#include <string.h>

#include "firmware/nand/nand.h"
#include "firmware/nand/nand_priv.h"
#include "firmware/nand/bbt.h"  // brings the bad-block query

// One-page bounce buffer for the partial pages of nand_read_data. The engine
// writes it behind the cache: on whole lines of its own, no neighbour's access
// during the transfer can bring a stale copy of its edges back into the cache.
alignas(32) static uint8_t buffer[2048];

uint32_t addr_from_block_page(uint32_t block, uint32_t page)
{
    const uint32_t linear = block * flnand.pages_per_block + page;
    if (flnand.main_size == 512)
        return linear << 9;
    if (flnand.main_size == 2048)
        return linear << 11;
    return 0xffffffffu;
}

// Passes over bad blocks (factory or worn) in front of a read. -1 when the
// walk leaves the device.
static int skip_bad(uint32_t* block, int* skipped)
{
    const uint32_t total = flnand.banks * flnand.blocks_per_bank;
    while (nand_is_bad_block(*block)) {
        (*block)++;
        (*skipped)++;
        if (*block >= total)
            return -1;
    }
    return 0;
}

int nand_read(uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf)
{
    const uint32_t ppb = flnand.pages_per_block;
    if (pages == 0)
        return 0;
    if (ppb == 0)
        return -1;

    uint32_t first = ppb - page;
    uint32_t full = 0;
    uint32_t rest = 0;
    if (first >= pages) {
        first = pages;
    } else {
        full = (pages - first) / ppb;
        rest = (pages - first) % ppb;
    }

    int skipped = 0;
    if (first > 0) {
        if (skip_bad(&block, &skipped) < 0 || nand_read_pages_ecc(block, page, first, buf) < 0)
            return -1;
        block++;
        buf += first * flnand.main_size;
    }
    for (uint32_t i = 0; i < full; i++) {
        if (skip_bad(&block, &skipped) < 0 || nand_read_pages_ecc(block, 0, ppb, buf) < 0)
            return -1;
        block++;
        buf += flnand.block_size;
    }
    if (rest > 0) {
        if (skip_bad(&block, &skipped) < 0 || nand_read_pages_ecc(block, 0, rest, buf) < 0)
            return -1;
    }
    return skipped;
}

// Moves (block, page) on by n pages, and on by the bad blocks a read passed.
static void advance(uint32_t* block, uint32_t* page, uint32_t n, int skipped)
{
    const uint32_t p = *page + n;
    *block += p / flnand.pages_per_block + static_cast<uint32_t>(skipped);
    *page = p % flnand.pages_per_block;
}

int nand_read_data(uint8_t* dst, uint32_t offset, uint32_t len)
{
    const uint32_t ms = flnand.main_size;
    // Nothing to address before bring-up, and no page larger than the
    // bounce buffer.
    if (flnand.block_size == 0 || ms == 0 || ms > sizeof buffer || flnand.pages_per_block == 0)
        return 0;

    uint32_t b = offset / flnand.block_size;
    const uint32_t r = offset % flnand.block_size;
    uint32_t p = r / ms;
    const uint32_t o = r % ms;

    uint32_t head = 0;
    if (o != 0)
        head = (ms - o < len) ? ms - o : len;
    const uint32_t middle = (len - head) / ms;
    const uint32_t tail = (len - head) % ms;
    uint32_t copied = 0;

    if (head > 0) {
        const int k = nand_read(b, p, 1, buffer);
        if (k < 0)
            return 0;
        memcpy(dst, buffer + o, head);
        copied = head;
        advance(&b, &p, 1, k);
    }
    if (middle > 0) {
        const int k = nand_read(b, p, middle, dst + head);
        if (k < 0)
            return static_cast<int>(copied);
        copied += middle * ms;
        advance(&b, &p, middle, k);
    }
    if (tail > 0) {
        if (nand_read(b, p, 1, buffer) < 0)
            return static_cast<int>(copied);
        memcpy(dst + copied, buffer, tail);
        copied += tail;
    }
    return static_cast<int>(copied);
}
