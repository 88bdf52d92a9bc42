// The NAND write-and-verify loops. Both walk their block range in ascending
// order, skip factory-bad blocks, erase every usable block (also the ones
// behind the data, so a partition keeps no stale pages), program one page at
// a time, read it back with the ECC check and compare it.
//
// The last page of the data is staged with 0xff padding: the source buffer
// is an image inside the loaded program, and whatever follows it (the next
// image, the image table) must never reach the flash.
#include <string.h>

#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/bad_block.h"
#include "firmware/programmer/nand_prog.h"
#include "firmware/programmer/scratch.h"

// One stride of the largest page with its spare bytes.
#define NAND_PROG_STRIDE_MAX (2048u + 64u)

alignas(32) static uint8_t last_page[NAND_PROG_STRIDE_MAX];

// The bad block table covers the first chip only: it would call every
// block of a later chip good, so those answer by their own markers.
static int nand_prog_in_table(uint32_t block)
{
    return block < flnand.blocks_per_bank && nand_has_bbt();
}

// The blocks that hold the two table copies belong to no partition: a range
// that reaches them (the last blocks of the first chip, on a device of
// several chips) passes them by.
static bool nand_prog_table_block(uint32_t block)
{
    return static_cast<int32_t>(block) == bbt_main_descr.block || static_cast<int32_t>(block) == bbt_mirror_descr.block;
}

// Block-top test: with a table only factory-bad blocks are skipped (worn
// ones are erased and reused); without, the markers of pages 0 and 1.
// Returns the kind to report for a skipped block, or 0 to use the block.
static int nand_prog_skip_kind(uint32_t block)
{
    if (nand_prog_in_table(block)) {
        const int answer = nand_isbad_bbt(block);
        return (answer & 5) ? answer : 0;
    }
    return _nand_is_bad_block(block) == NAND_BB_INITIAL ? NAND_BB_INITIAL : 0;
}

// The kind of a block that has just failed and been marked.
static int nand_prog_failed_kind(uint32_t block)
{
    if (nand_prog_in_table(block))
        return nand_isbad_bbt(block);
    return _nand_is_bad_block(block);
}

static void nand_prog_report_step(const char* step, uint32_t block, uint32_t page)
{
    uart_putstr(step);
    uart_putdec(block);
    uart_putstr(", page ");
    uart_putdec(page);
    uart_putstr(">\r\n");
}

static void nand_prog_report_progress(flprog_progress_fn progress, uint32_t pos, uint32_t len)
{
    if (progress == nullptr)
        return;
    uint32_t percent = 100;
    if (pos < len && len / 100 != 0)
        percent = pos / (len / 100);
    progress(static_cast<int>(percent), 0);
}

// The source of one page (or stride): in place while a whole one remains,
// else the rest staged behind 0xff padding.
static const uint8_t* nand_prog_source(const uint8_t* data, uint32_t len, uint32_t pos, uint32_t stride)
{
    if (len - pos >= stride)
        return data + pos;
    memset(last_page, 0xff, stride);
    memcpy(last_page, data + pos, len - pos);
    return last_page;
}

// The page sizes of the chip table (512, 2048) fit the staging buffer and
// have free-range tables; any other device record is refused up front.
static bool nand_prog_geometry_ok(uint32_t stride, bool with_oob)
{
    if (stride == 0 || stride > NAND_PROG_STRIDE_MAX)
        return false;
    return !with_oob || flnand.main_size == 512 || flnand.main_size == 2048;
}

// Programs and verifies one page; in spare-data mode also its free spare
// bytes. Returns the text of the failed step, or nullptr.
static const char* nand_prog_page(uint32_t block, uint32_t page, const uint8_t* p, bool with_oob)
{
    const uint32_t main_size = flnand.main_size;
    if (nand_prog_pages(block, page, 1, p) < 0)
        return "program failed. <block ";
    if (nand_read_pages(block, page, 1, check_buf, 1) < 0)
        return "read failed. <block ";
    if (memcmp(p, check_buf, main_size) != 0)
        return "check failed. <block ";
    if (!with_oob)
        return nullptr;

    // Programming 0xff keeps the marker and the ECC bytes the page program
    // wrote; only the free ranges carry the image's spare bytes.
    if (nand_fill_oob(p + main_size, page_data, main_size, flnand.spare_size) < 0)
        return "fill oob failed. <block ";
    if (nand_prog_spare(block, page, 1, page_data) < 0)
        return "program spare failed. <block ";
    if (nand_read_spare(block, page, 1, check_buf) < 0)
        return "read spare failed. <block ";
    if (memcmp_oob(page_data, check_buf, main_size) != 0)
        return "oob check failed. <block ";
    return nullptr;
}

int nand_prog_block_loop(const uint8_t* data, uint32_t len, uint32_t sblk, uint32_t nblk, flprog_progress_fn progress)
{
    const bool with_oob = (flnand.image_has_oob & 1u) != 0;
    const uint32_t stride = flnand.main_size + (with_oob ? flnand.spare_size : 0u);
    uint32_t pos = 0;
    bool all_written = false;

    // Counted down, so that a range at the top of the block numbers ends.
    for (uint32_t block = sblk, left = nblk; left != 0; block++, left--) {
        if (nand_prog_table_block(block))
            continue;
        const int skip = nand_prog_skip_kind(block);
        if (skip != 0) {
            output_bad_block(block, skip);
            continue;
        }
        if (nand_erase_block(block) < 0) {
            uart_putstr("erase failed. <block ");
            uart_putdec(block);
            uart_putstr(">\r\nTry next block...\r\n");
            if (nand_mark_bad_block(block) < 0)
                return FLPROG_ERR_PROG_IMG;
            continue;
        }
        if (all_written)
            continue;

        const uint32_t block_start = pos;
        const char* failed = nullptr;
        if (!nand_prog_geometry_ok(stride, with_oob)) {
            // No free-range table for this page size: the partition fails
            // rather than every block of its range being retired.
            nand_prog_report_step(with_oob ? "fill oob failed. <block " : "program failed. <block ", block, 0);
            return FLPROG_ERR_PROG_IMG;
        }
        for (uint32_t page = 0; page < flnand.pages_per_block; page++) {
            failed = nand_prog_page(block, page, nand_prog_source(data, len, pos, stride), with_oob);
            if (failed != nullptr) {
                nand_prog_report_step(failed, block, page);
                break;
            }
            pos += stride;
            if (pos >= len) {
                all_written = true;
                break;
            }
        }

        if (failed != nullptr) {
            if (nand_mark_bad_block(block) < 0)
                return FLPROG_ERR_PROG_IMG;
            output_bad_block(block, nand_prog_failed_kind(block));
            pos = block_start;  // the same data again, from the next block's first page
            all_written = false;
            continue;
        }
        nand_prog_report_progress(progress, pos, len);
    }

    if (all_written)
        return FLPROG_OK;
    uart_putstr("Not enough space for programming this partition!\r\n");
    return FLPROG_ERR_PROG_IMG;
}

int nand_prog_block_loop_ns(const uint8_t* data, uint32_t len, uint32_t sblk, uint32_t nblk,
                            flprog_progress_fn progress)
{
    const uint32_t main_size = flnand.main_size;
    uint32_t pos = 0;
    bool all_written = false;

    for (uint32_t block = sblk, left = nblk; left != 0; block++, left--) {
        if (nand_prog_table_block(block))
            continue;
        const int skip = nand_prog_skip_kind(block);
        if (skip != 0) {
            output_bad_block(block, skip);
            continue;
        }
        if (nand_erase_block(block) < 0) {
            uart_putstr("erase failed. <block ");
            uart_putdec(block);
            uart_putstr(">\r\nTry to program...\r\n");
        }
        if (all_written)
            continue;

        if (!nand_prog_geometry_ok(main_size, false)) {
            nand_prog_report_step("program failed. <block ", block, 0);
            return FLPROG_ERR_PROG_IMG;
        }
        for (uint32_t page = 0; page < flnand.pages_per_block; page++) {
            const char* failed = nand_prog_page(block, page, nand_prog_source(data, len, pos, main_size), false);
            if (failed != nullptr) {
                nand_prog_report_step(failed, block, page);
                return FLPROG_ERR_PROG_IMG;
            }
            pos += main_size;
            if (pos >= len) {
                all_written = true;
                break;
            }
        }
        nand_prog_report_progress(progress, pos, len);
    }
    return all_written ? FLPROG_OK : FLPROG_ERR_PROG_IMG;
}
