// Bad block tables.
//
// The RAM table answers every bad-block question once a table is in use;
// the two flash copies (main "Bbt0", mirror "1tbB") are rewritten together
// whenever it changes. A copy is the complement of the RAM table in the main
// area of its block's first page(s), with the signature and version in the
// spare of page 0, so an erased page reads as an all-good table.
#include <string.h>

#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/partition.h"

const uint8_t bbt_pattern[4] = {'B', 'b', 't', '0'};
const uint8_t mirror_pattern[4] = {'1', 't', 'b', 'B'};

uint8_t bbt[BBT_SIZE];

nand_bbt_descr bbt_main_descr = {0x110, -1, 1, 13, 0, 4, BBT_SEARCH_LIMIT, bbt_pattern};
nand_bbt_descr bbt_mirror_descr = {0x110, -1, 1, 13, 0, 4, BBT_SEARCH_LIMIT, mirror_pattern};

int32_t BBT_EXIST = -1;

// This module's own staging and read-back buffers, one 2 KB page each. They
// are deliberately not the programming core's scratch buffers: a table write
// can run while a write loop still holds data there.
#define BBT_BUF_SIZE 2048u
alignas(32) static uint8_t page_data[BBT_BUF_SIZE];
alignas(32) static uint8_t check_buf[BBT_BUF_SIZE];

// Counts the table blocks that a table write turned good in RAM before
// erasing them; see write_bbt.
static uint32_t table_blocks_freed;

static const char* const bbt_write_error = "nand_bbt: Error while writing bad block table.\n";

static uint32_t bbt_code(uint32_t block)
{
    if (block >= BBT_MAX_BLOCKS)
        return BBT_CODE_GOOD;
    return (bbt[block >> 2] >> ((block & 3u) * 2)) & 3u;
}

static void bbt_set_code(uint32_t block, uint32_t code)
{
    if (block >= BBT_MAX_BLOCKS)
        return;
    const uint32_t shift = (block & 3u) * 2;
    bbt[block >> 2] = static_cast<uint8_t>((bbt[block >> 2] & ~(3u << shift)) | (code << shift));
}

// Table bytes kept in flash: the first chip's blocks, four to a byte.
static uint32_t table_bytes()
{
    const uint32_t n = flnand.blocks_per_bank / 4;
    return n > BBT_SIZE ? BBT_SIZE : n;
}

// Main-area pages that carry the table. One page holds 4 * main_size
// blocks, so only 512-byte-page chips of more than 2048 blocks need more
// than page 0 (at most four pages for 8192 blocks).
static uint32_t table_pages()
{
    if (flnand.main_size == 0)
        return 1;
    const uint32_t pages = (table_bytes() + flnand.main_size - 1) / flnand.main_size;
    return pages == 0 ? 1 : pages;
}

// The staging buffers hold the table pages and one spare area.
static bool geometry_fits()
{
    return flnand.main_size != 0 && table_pages() * flnand.main_size <= BBT_BUF_SIZE &&
           flnand.spare_size <= BBT_BUF_SIZE;
}

static void print_block_page_failure(const char* what, uint32_t block, uint32_t page)
{
    uart_putstr(what);
    uart_putdec(block);
    uart_putstr(", page ");
    uart_putdec(page);
    uart_putstr(" >\r\n");
}

int nand_isbad_bbt(uint32_t block)
{
    // Blocks past the RAM table read as code 0: good.
    switch (bbt_code(block)) {
    case BBT_CODE_GOOD:
        return NAND_BB_GOOD;
    case BBT_CODE_FACTORY:
        return NAND_BB_INITIAL;
    default:
        return NAND_BB_LATE;
    }
}

// True when an image partition's range covers the block.
static bool in_image_partition(uint32_t block)
{
    for (uint32_t id = 0; id < PART_IMAGE_NUM; id++) {
        if (block >= flnand.sblk[id] && block - flnand.sblk[id] < flnand.nblk[id])
            return true;
    }
    return false;
}

// Highest block below the end of the first chip, within the descriptor's
// window, that is not factory bad and not the other copy's block; -1 if none.
//
// The copies placed at bring-up are known to the write loops, which pass
// over their blocks. A copy whose write failed there is placed later, while
// a table is in use, and by then the partitions may hold this run's verified
// data (on a small chip the last partition reaches the chip end). Its erase
// would destroy that data, so a late copy takes no block that an image
// partition covers, and finds no space when only such blocks are left.
static int32_t place_table(const nand_bbt_descr* td, const nand_bbt_descr* other)
{
    const bool partitions_in_use = BBT_EXIST == 1;
    int32_t n = static_cast<int32_t>(flnand.blocks_per_bank) - 1;
    for (uint32_t i = 0; i < td->search_limit && n >= 0; i++, n--) {
        if (n == other->block)
            continue;
        if (partitions_in_use && in_image_partition(static_cast<uint32_t>(n)))
            continue;
        // A worn block is fine: the erase clears its markers.
        if (_nand_is_bad_block(static_cast<uint32_t>(n)) != NAND_BB_INITIAL)
            return n;
    }
    return -1;
}

// Programs the staged table pages of a block and checks each, page by page
// as the write loops do: the read-side ECC check accepts one differing bit
// per request, so one request over several pages would refuse a table whose
// pages each carry one harmless flip of a stored code bit. Returns the text
// of the failed step with *page and *r set, or nullptr.
static const char* write_table_pages(uint32_t block, uint32_t pages, uint32_t* page, int* r)
{
    for (*page = 0; *page < pages; (*page)++) {
        const uint8_t* staged = page_data + *page * flnand.main_size;
        *r = nand_prog_pages(block, *page, 1, staged);
        if (*r < 0)
            return "program failed. <block ";
        *r = nand_read_pages(block, *page, 1, check_buf, 1);
        if (*r < 0)
            return "read failed. <block ";
        if (memcmp(staged, check_buf, flnand.main_size) != 0) {
            *r = -1;
            return "check failed. <block ";
        }
    }
    *page = 0;  // the spare steps that follow are page 0's
    return nullptr;
}

// Programs and checks the signature and version in page 0's spare. Returns
// the text of the failed step with *r set, or nullptr.
static const char* write_table_spare(const nand_bbt_descr* td, uint32_t block, int* r)
{
    memset(page_data, 0xff, flnand.spare_size);
    memcpy(page_data + td->pattern_offset, td->pattern, td->pattern_length);
    if (td->options & NAND_BBT_VERSION)
        page_data[td->version_offset] = td->version;

    *r = nand_prog_spare(block, 0, 1, page_data);
    if (*r < 0)
        return "program spare failed. <block ";
    *r = nand_read_spare(block, 0, 1, check_buf);
    if (*r < 0)
        return "read spare failed. <block ";
    // Only the free ranges count: the marker and the ECC code the page
    // program left there are not ours to compare.
    if (memcmp_oob(page_data, check_buf, flnand.main_size) != 0) {
        *r = -1;
        return "oob check failed. <block ";
    }
    return nullptr;
}

int write_bbt(nand_bbt_descr* td, nand_bbt_descr* other)
{
    if (!geometry_fits()) {
        uart_putstr(bbt_write_error);
        return -1;
    }

    int32_t placed = td->block;
    if (placed == -1) {
        placed = place_table(td, other);
        if (placed == -1) {
            uart_putstr("No space left to write bad block table\n");
            return -1;
        }
    }
    const uint32_t block = static_cast<uint32_t>(placed);

    // The block erase turns a block that the table holds as bad into a good
    // one and rewrites both tables from inside the erase. Here that would
    // nest a second table write into this one: it would overwrite this
    // module's buffers and program page 0 of this very block, which this
    // write then programs again. So the block is recorded good before the
    // erase (what the erase would have recorded), which keeps the erase from
    // touching the table, and the page is staged only after the erase.
    const uint32_t old_code = bbt_code(block);
    if (BBT_EXIST == 1 && old_code != BBT_CODE_GOOD) {
        bbt_set_code(block, BBT_CODE_GOOD);
        table_blocks_freed++;
    }

    int r = nand_erase_block(block);
    if (r < 0) {
        uart_putstr("erase failed. <block ");
        uart_putdec(block);
        uart_putstr(">\r\n");
        bbt_set_code(block, old_code | BBT_CODE_WORN);
        uart_putstr(bbt_write_error);
        return r;
    }

    const uint32_t pages = table_pages();
    const uint32_t bytes = table_bytes();
    memset(page_data, 0xff, pages * flnand.main_size);
    for (uint32_t i = 0; i < bytes; i++)
        page_data[i] = static_cast<uint8_t>(~bbt[i]);

    uint32_t page = 0;
    const char* failed = write_table_pages(block, pages, &page, &r);
    if (failed == nullptr)
        failed = write_table_spare(td, block, &r);

    if (failed != nullptr) {
        print_block_page_failure(failed, block, page);
        uart_putstr(bbt_write_error);
        return r;
    }
    td->block = placed;
    return 0;
}

// Main first; a failed main write leaves the mirror alone. When the mirror's
// write turned its own block good after the main copy was written, the main
// copy is written again so that both hold the final RAM table.
static int write_tables(bool main, bool mirror)
{
    if (main) {
        const int r = write_bbt(&bbt_main_descr, &bbt_mirror_descr);
        if (r < 0)
            return r;
    }
    if (!mirror)
        return 0;
    const uint32_t freed = table_blocks_freed;
    int r = write_bbt(&bbt_mirror_descr, &bbt_main_descr);
    if (r >= 0 && freed != table_blocks_freed)
        r = write_bbt(&bbt_main_descr, &bbt_mirror_descr);
    return r;
}

int search_bbt(nand_bbt_descr* td)
{
    // Start below the blocks at the chip end whose markers are set.
    uint32_t start = 0;
    for (uint32_t b = flnand.blocks_per_bank; b-- > 1;) {
        if (_nand_is_bad_block(b) == NAND_BB_GOOD) {
            start = b;
            break;
        }
    }

    td->block = -1;
    td->version = 0;

    int32_t n = static_cast<int32_t>(start);
    for (uint32_t i = 0; i < td->search_limit && n >= 0; i++, n--) {
        if (nand_read_spare(static_cast<uint32_t>(n), 0, 1, page_data) < 0) {
            print_block_page_failure("read spare failed. <block ", static_cast<uint32_t>(n), 0);
            return 0;
        }
        if (memcmp(page_data + td->pattern_offset, td->pattern, td->pattern_length) == 0) {
            td->block = n;
            if (td->options & NAND_BBT_VERSION)
                td->version = page_data[td->version_offset];
            return 1;
        }
    }
    return 0;
}

int read_bbt(nand_bbt_descr* td)
{
    if (td->block < 0 || !geometry_fits())
        return -1;
    const uint32_t block = static_cast<uint32_t>(td->block);
    // One page a request, as the table was checked when it was written.
    for (uint32_t page = 0; page < table_pages(); page++) {
        if (nand_read_pages(block, page, 1, page_data + page * flnand.main_size, 1) < 0) {
            print_block_page_failure("read failed. <block ", block, page);
            return -1;
        }
    }
    const uint32_t bytes = table_bytes();
    for (uint32_t i = 0; i < bytes; i++)
        bbt[i] = static_cast<uint8_t>(~page_data[i]);
    return 0;
}

static void rebuild_bbt()
{
    uart_putstr("Scanning device for bad blocks\r\n");
    memset(bbt, 0, sizeof(bbt));
    for (uint32_t b = 0; b < flnand.blocks_per_bank; b++) {
        const int answer = _nand_is_bad_block(b);
        if (answer == NAND_BB_INITIAL) {
            uart_putstr("Initial bad block found at ");
            uart_putdec(b);
            uart_putstr("\r\n");
            bbt_set_code(b, BBT_CODE_FACTORY);
        } else if (answer == NAND_BB_LATE) {
            uart_putstr("Late developed bad block found at ");
            uart_putdec(b);
            uart_putstr("\r\n");
            bbt_set_code(b, BBT_CODE_WORN);
        }
    }
}

// Neither copy is known, or neither can be read: the markers decide.
static int rebuild_and_write()
{
    rebuild_bbt();
    bbt_main_descr.version = 1;
    bbt_mirror_descr.version = 1;
    return write_tables(true, true);
}

// A copy that cannot be read is never used: its failed load leaves the RAM
// table as it was (all good at start-up), and writing that out would call
// every bad block good. The other copy stands in for it, or, when neither
// reads, the markers rebuild the table.
int bbt_load_or_build()
{
    nand_bbt_descr* const md = &bbt_main_descr;
    nand_bbt_descr* const rd = &bbt_mirror_descr;

    if (md->block == -1 && rd->block == -1)
        return rebuild_and_write();
    if (md->block == -1) {
        if (read_bbt(rd) < 0)
            return rebuild_and_write();
        md->version = rd->version;
        return write_tables(true, false);
    }
    if (rd->block == -1) {
        if (read_bbt(md) < 0)
            return rebuild_and_write();
        rd->version = md->version;
        return write_tables(false, true);
    }
    if (read_bbt(md) >= 0) {
        if (md->version == rd->version)
            return 0;
        // The main copy wins.
        rd->version = md->version;
        return write_tables(false, true);
    }
    // The main copy cannot be read: the mirror's table, whatever the two
    // versions, is written back into it.
    if (read_bbt(rd) >= 0) {
        md->version = rd->version;
        return write_tables(true, false);
    }
    return rebuild_and_write();
}

int nand_scan_bbt()
{
    bbt_main_descr.block = -1;
    bbt_mirror_descr.block = -1;
    BBT_EXIST = 0;
    const int r = bbt_load_or_build();
    BBT_EXIST = 1;
    return r;
}

int nand_has_bbt()
{
    if (BBT_EXIST != -1)
        return BBT_EXIST;
    BBT_EXIST = 0;
    const int found_main = search_bbt(&bbt_main_descr);
    const int found_mirror = search_bbt(&bbt_mirror_descr);
    if ((found_main || found_mirror) && bbt_load_or_build() >= 0) {
        BBT_EXIST = 1;
        return 1;
    }
    return 0;
}

int nand_update_bbt(uint32_t bad, uint32_t good, uint32_t flags)
{
    bbt_main_descr.version++;
    bbt_mirror_descr.version++;

    // A block past the RAM table changes no entry; the versions and the
    // writes stay.
    if (flags & 2u) {
        bbt_set_code(bad, bbt_code(bad) | BBT_CODE_WORN);
    } else if (bad != 0) {
        bbt_set_code(bad, BBT_CODE_FACTORY);
    } else {
        bbt_set_code(good, BBT_CODE_GOOD);
    }
    return write_tables(true, true);
}

int nand_show_bbt()
{
    for (uint32_t b = 0; b < flnand.blocks_per_bank; b++) {
        if (nand_isbad_bbt(b) != NAND_BB_GOOD) {
            uart_putstr("Bad block found at ");
            uart_putdec(b);
            uart_putstr("\r\n");
        }
    }
    return 0;
}

// Erases a table block without the erase's table side effect, which would
// write the tables straight back into the blocks being cleared.
static int erase_table_block(int32_t block)
{
    const int32_t exist = BBT_EXIST;
    BBT_EXIST = 0;
    const int r = nand_erase_block(static_cast<uint32_t>(block));
    BBT_EXIST = exist;
    return r;
}

int nand_erase_bbt()
{
    search_bbt(&bbt_main_descr);
    search_bbt(&bbt_mirror_descr);
    if (bbt_main_descr.block != -1) {
        const int r = erase_table_block(bbt_main_descr.block);
        if (r < 0)
            return r;
    }
    if (bbt_mirror_descr.block != -1) {
        const int r = erase_table_block(bbt_mirror_descr.block);
        if (r < 0)
            return r;
    }
    uart_putstr("Erase BBT done!\n\r");
    return 0;
}
