// Bad-block markers and marking, and the free-range helpers.
//
// The markers of pages 0..3 are read in one spare transfer into the shared
// check_buf, so the four spare areas lie back to back there.
#include <string.h>

#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/bad_block.h"
#include "firmware/programmer/scratch.h"

const oobfree_range oobfree_512[3] = {{0, 5}, {11, 5}, {0, 0}};
const oobfree_range oobfree_2048[9] = {
    {1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}, {0, 0},
};

static uint32_t marker_offset()
{
    return flnand.main_size == 512 ? NAND_BB_MARKER_OFFSET_512 : NAND_BB_MARKER_OFFSET;
}

static const oobfree_range* oobfree_for(uint32_t page_size)
{
    if (page_size == 512)
        return oobfree_512;
    if (page_size == 2048)
        return oobfree_2048;
    return nullptr;
}

// Times the markers are read before a block whose spare will not read
// counts as factory bad.
#define NAND_BB_MARKER_READS 3u

int _nand_is_bad_block(uint32_t block)
{
    // One failed transfer proves nothing about the block, and the answer is
    // for good: the rebuilt table keeps the block factory bad, the partitions
    // behind it move over it, and the table and meta readers pass it over. So
    // a failed read is tried again; one that keeps failing still answers
    // factory bad.
    int r = -1;
    for (uint32_t i = 0; i < NAND_BB_MARKER_READS && r < 0; i++)
        r = nand_read_spare(block, 0, 4, check_buf);
    if (r < 0) {
        uart_putstr("check bad block failed >> read spare data error.\r\n");
        return NAND_BB_INITIAL;
    }
    const uint32_t off = marker_offset();
    const uint32_t spare = flnand.spare_size;
    if (check_buf[off] != 0xff || check_buf[spare + off] != 0xff)
        return NAND_BB_INITIAL;
    if (check_buf[2 * spare + off] != 0xff || check_buf[3 * spare + off] != 0xff)
        return NAND_BB_LATE;
    return NAND_BB_GOOD;
}

int nand_is_bad_block(uint32_t block)
{
    if (nand_has_bbt())
        return nand_isbad_bbt(block);
    return _nand_is_bad_block(block);
}

int nand_mark_bad_block(uint32_t block)
{
    const uint32_t off = marker_offset();
    for (uint32_t page = 2; page <= 3; page++) {
        // A marker that is already there is not programmed again: a worn
        // block that fails once more (its erase fails every time the range
        // is written) would otherwise take one more partial program of the
        // page per attempt, past what the part allows.
        if (nand_read_spare(block, page, 1, check_buf) >= 0 && check_buf[off] != 0xff)
            continue;

        // 0xff elsewhere leaves the ECC code and user bytes as they are.
        memset(check_buf, 0xff, flnand.spare_size);
        check_buf[off] = 0x00;

        int r = nand_prog_spare(block, page, 1, check_buf);
        if (r < 0) {
            uart_putstr("mark bad block failed >> write spare data error.\r\n");
            return r;
        }
        r = nand_read_spare(block, page, 1, check_buf);
        if (r < 0) {
            uart_putstr("mark bad block failed >> read spare data error.\r\n");
            return r;
        }
        if (check_buf[off] == 0xff) {
            uart_putstr("mark bad block failed >> verify failed at block ");
            uart_putdec(block);
            uart_putstr("\r\n");
            return -1;
        }
    }
    if (nand_has_bbt())
        nand_update_bbt(block, 0, 2);  // its failures are reported by the table code
    return 0;
}

int memcmp_oob(const uint8_t* a, const uint8_t* b, uint32_t page_size)
{
    const oobfree_range* r = oobfree_for(page_size);
    if (r == nullptr)
        return -1;
    int count = 0;
    for (; r->length != 0; r++) {
        if (memcmp(a + r->offset, b + r->offset, r->length) != 0)
            count++;
    }
    return count;
}

int nand_fill_oob(const uint8_t* src, uint8_t* spare, uint32_t page_size, uint32_t len)
{
    const oobfree_range* r = oobfree_for(page_size);
    if (r == nullptr)
        return -1;
    memset(spare, 0xff, len);
    // Source bytes keep their places in the range order even when len cuts a
    // range short; nothing is written at or beyond spare + len.
    uint32_t s = 0;
    for (; r->length != 0; r++) {
        for (uint32_t i = 0; i < r->length; i++, s++) {
            if (r->offset + i < len)
                spare[r->offset + i] = src[s];
        }
    }
    return 0;
}
