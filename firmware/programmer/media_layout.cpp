// Places the media partitions on NAND at every meta-record write: cal and
// prf at the device end below a reserve of two good blocks, raw right behind
// the image partitions, stg in the space between.
//
// Every block the layout looks at lies inside the device: the reserve scan
// stops at block 0, and a walk that would leave the device ends there and
// leaves its partition unplaced, reported like one that overlaps.
#include "firmware/programmer/media_layout.h"

#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/part_table.h"

void mp_calc_zones(uint32_t n, uint32_t mrb, uint32_t* zones, uint32_t* rb)
{
    const uint32_t z = n == 0 ? 1 : (n + MP_ZONE_BLOCKS - 1) / MP_ZONE_BLOCKS;
    const uint32_t per = n / z;
    uint32_t r = (MP_RB_PER_ZONE * per + MP_ZONE_BLOCKS - 1) / MP_ZONE_BLOCKS;
    if (r < mrb)
        r = mrb;
    *zones = z;
    *rb = r;
}

static uint32_t device_blocks()
{
    return flnand.banks * flnand.blocks_per_bank;
}

static int is_table_block(uint32_t block)
{
    return static_cast<int32_t>(block) == bbt_main_descr.block || static_cast<int32_t>(block) == bbt_mirror_descr.block;
}

int mp_block_state(uint32_t block)
{
    // The bad block table covers the first chip only; on later chips a
    // table in use would call every block good, so their own markers answer.
    if (block >= flnand.blocks_per_bank)
        return _nand_is_bad_block(block);
    return nand_is_bad_block(block);
}

int mp_walk_bad(uint32_t block)
{
    // The blocks that hold the bad block tables count as bad for a walk, so
    // that no placed partition takes them on a device of several chips.
    return is_table_block(block) || mp_block_state(block) == NAND_BB_INITIAL;
}

// The walk of check_block_alloc, bounded by the device. Returns 0, or -1 when
// the walk would pass block 0 or the last block; count holds the blocks
// counted so far either way.
static int walk(uint32_t block, uint32_t* count, int step)
{
    const uint32_t total = device_blocks();
    for (uint32_t i = 0; i < *count; i++) {
        if (block >= total)
            return -1;  // below block 0 (wrapped) or past the end
        if (mp_walk_bad(block))
            (*count)++;
        block += static_cast<uint32_t>(step);
    }
    return 0;
}

void check_block_alloc(uint32_t block, uint32_t* count, int step)
{
    if (*count == 0)
        return;
    walk(block, count, step);
}

static uint32_t blocks_for(uint32_t bytes, uint32_t block_size)
{
    return (bytes + block_size - 1) / block_size;
}

// n blocks for the nominal size plus each zone's reserve, before bad blocks.
static uint32_t reserved_count(uint32_t bytes, uint32_t mrb, uint32_t block_size)
{
    const uint32_t n = blocks_for(bytes, block_size);
    uint32_t zones;
    uint32_t rb;
    mp_calc_zones(n, mrb, &zones, &rb);
    return n + zones * rb;
}

static void record_no_fit(uint32_t id, int32_t status, uint32_t size)
{
    fw_prog_log.entry[id].status = status;
    prog_result()->part_result[id] = (static_cast<uint32_t>(FLPROG_ERR_MEDIA_SPACE) << 24) | size;
}

static void report_overlap(uint32_t k, uint32_t block_size, const char* what)
{
    uart_putstr("Need ");
    uart_putdec(k);
    uart_putstr(" more blocks (");
    uart_putdec(k * block_size);
    uart_putstr(what);
    uart_putstr("\r\n");
    uart_putstr("Warning: Partition overlapped!!");
    uart_putstr("\r\n");
}

// Cal and prf: placed from the top of the device down.
struct TopPart {
    uint32_t id;
    uint32_t size;
    uint32_t mrb;
    int32_t no_fit;     // the log status when it does not fit
    const char* label;  // the end of the overlap message
};

// Places `part` below block `top` (exclusive) and above the `used` blocks,
// recording it when it lies inside the device. Returns true with *first its
// first block when it fits; else the overlap is reported and recorded.
static bool place_down(const TopPart& part, uint32_t top, uint32_t used, uint32_t block_size, uint32_t sblk[PART_NUM],
                       uint32_t nblk[PART_NUM], uint32_t* first)
{
    uint32_t count = reserved_count(part.size, part.mrb, block_size);
    const bool inside = top != 0 && walk(top - 1, &count, -1) >= 0 && count <= top;
    *first = inside ? top - count : 0;
    if (inside) {
        sblk[part.id] = *first;
        nblk[part.id] = count;
    }
    if (!inside || used > *first) {
        report_overlap(!inside ? used + count - top : used - *first, block_size, part.label);
        record_no_fit(part.id, part.no_fit, part.size);
        return false;
    }
    return true;
}

void mp_layout_media(uint32_t sblk[PART_NUM], uint32_t nblk[PART_NUM])
{
    for (uint32_t id = PART_ID_RAW; id <= PART_ID_CAL; id++) {
        sblk[id] = 0;
        nblk[id] = 0;
    }
    const uint32_t total = device_blocks();
    const uint32_t block_size = flnand.main_size * flnand.pages_per_block;
    if (total == 0 || block_size == 0)
        return;  // no NAND identified: nothing to place

    uint32_t used = 0;
    for (uint32_t id = 0; id < PART_IMAGE_NUM; id++)
        used += flnand.nblk[id];

    // Reserve: the device end down to and including the second good block.
    uint32_t scanned = 0;
    for (uint32_t good = 0; scanned < total && good < 2;) {
        if (mp_block_state(total - 1 - scanned) == NAND_BB_GOOD)
            good++;
        scanned++;
    }
    const uint32_t end = total - scanned;

    if (used >= end) {
        uart_putstr("Exceed ");
        uart_putdec(used - end);
        uart_putstr(" blocks. No space for media partition!");
        uart_putstr("\r\n");
        record_no_fit(PART_ID_CAL, FLPROG_ERR_NO_CAL, MP_CAL_SIZE);
        return;
    }

    const TopPart cal = {PART_ID_CAL, MP_CAL_SIZE, MP_CAL_MRB, FLPROG_ERR_NO_CAL, " bytes) for CAL partition."};
    uint32_t cal_first;
    if (!place_down(cal, end, used, block_size, sblk, nblk, &cal_first))
        return;

    const TopPart prf = {PART_ID_PRF, MP_PRF_SIZE, MP_PRF_MRB, FLPROG_ERR_NO_PRF, " bytes) for PRF partition."};
    uint32_t prf_first;
    if (!place_down(prf, cal_first, used, block_size, sblk, nblk, &prf_first))
        return;

    uint32_t raw_count = reserved_count(MP_RAW_SIZE, MP_RAW_MRB, block_size);
    const int raw_in = walk(used, &raw_count, +1);
    const uint32_t raw_end = used + raw_count;
    if (raw_in == 0) {
        sblk[PART_ID_RAW] = used;
        nblk[PART_ID_RAW] = raw_count;
    }
    if (raw_in < 0 || raw_end > prf_first) {
        report_overlap(raw_end - prf_first, block_size, " bytes) for RAW partition.");
        record_no_fit(PART_ID_RAW, FLPROG_ERR_NO_RAW, MP_RAW_SIZE);
        return;
    }

    if (prf_first == raw_end)
        return;  // no room for stg
    const uint32_t free_blocks = prf_first - raw_end;
    uint32_t zones;
    uint32_t rb;
    mp_calc_zones(free_blocks, MP_STG_MRB, &zones, &rb);
    const uint32_t stg_count = free_blocks - prf_first % zones;
    if (zones * rb < stg_count) {
        sblk[PART_ID_STG] = raw_end;
        nblk[PART_ID_STG] = stg_count;
    }
}
